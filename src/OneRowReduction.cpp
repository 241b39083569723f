// A step with one row to reduce, reduced without its matrix.  The symbolic preprocessing
// brings in a reducer for every monomial that the row's reducers could produce; the row then
// meets only those whose monomial is still there when the reduction reaches it.  Where many
// terms cancel (over GF(2) half of the coincidences do), most of those reducers are built for
// nothing: a system of three variables and degree 123 had one-row steps of up to 135 000
// reducers of which the row met 3-25 %.  Here the row's terms wait in a heap, largest first;
// the largest is taken off by its reducer, found then as the symbolic preprocessing would
// have found it, and the reducer's other terms go into the heap.  Each monomial comes up once
// (everything added to the heap is smaller than what was taken), and the row is taken off the
// same multiples, in the same order, as in the matrix: the remainder is the same.

#include <velmora/F4Context.h>

#include <queue>
#include <string>
#include <type_traits>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include <velmora/ChineseRemainder.h>
#include <velmora/ElementGF2Extension.h>

#include "DivisorSearch.h"

namespace F4 {
namespace {

template <class Field>
struct Arithmetic;

template <>
struct Arithmetic<PrimeField> {
    using C = std::uint32_t;
    std::uint64_t p;
    explicit Arithmetic(const PrimeField& field) : p(field.modulo) {}
    static C coefficient(const SparsePolynomial<C>& g, std::size_t k) { return g.coefficients[k]; }
    C multiply(C a, C b) const { return C(std::uint64_t(a) * b % p); }
    C subtractProduct(C a, C v, C c) const {
        const std::uint64_t product = std::uint64_t(v) * c % p;
        return C(a >= product ? a - product : a + p - product);
    }
    C inverse(C a) const { return inverseModulo(a, std::uint32_t(p)); }
};

template <>
struct Arithmetic<BinaryField> {
    using C = std::uint8_t;  // always 1; the polynomials hold no coefficients
    explicit Arithmetic(const BinaryField&) {}
    static C coefficient(const SparsePolynomial<C>&, std::size_t) { return 1; }
    static C multiply(C a, C b) { return C(a & b); }
    static C subtractProduct(C a, C v, C c) { return C(a ^ (v & c)); }
    static C inverse(C a) { return a; }
};

template <>
struct Arithmetic<BinaryExtensionField> {
    using C = std::uint64_t;
    std::uint64_t modulus;
    int degree;
    explicit Arithmetic(const BinaryExtensionField& field) : modulus(field.modulus), degree(field.degree) {}
    static C coefficient(const SparsePolynomial<C>& g, std::size_t k) { return g.coefficients[k]; }
    C multiply(C a, C b) const { return mulModGF2Polynomial(a, b, modulus); }
    C subtractProduct(C a, C v, C c) const { return a ^ multiply(v, c); }
    // a^(2^degree - 2), checked.
    C inverse(C a) const {
        C result = 1, base = a;
        for (std::uint64_t e = (std::uint64_t(1) << degree) - 2; e > 0; e >>= 1) {
            if (e & 1) result = multiply(result, base);
            base = multiply(base, base);
        }
        if (multiply(result, a) != 1)
            throw std::invalid_argument("reduceStep: the defining polynomial is not irreducible");
        return result;
    }
};

}  // namespace

template <class Field>
void reduceOneRow(F4Context<Field>& ctx, SymbolicStep& step, StepMatrix<typename FieldTraits<Field>::Coefficient>& matrix,
                  SparseRowSet<typename FieldTraits<Field>::Coefficient>& result, OneRowFigures& figures) {
    using C = typename FieldTraits<Field>::Coefficient;
    if (step.rows.size() != 1) throw std::logic_error("reduceOneRow: a step of " + std::to_string(step.rows.size()) + " rows");
    MonomialTable& table = ctx.table;
    const Arithmetic<Field> field(ctx.field);
    const std::uint32_t stamp = ctx.stamp;
    const DivisorSearch<Field> search(ctx, true);
    std::vector<std::uint32_t> fit(search.basisSize() + 1);
    std::vector<std::uint8_t> scratch(table.scratchBytes());
    auto grow = [&] {
        ctx.growMarks();
        if (ctx.oneRowMark.size() < ctx.seen.size()) {
            ctx.oneRowMark.resize(ctx.seen.size(), 0);
            ctx.oneRowCoefficient.resize(ctx.seen.size());
        }
    };
    grow();
    // The monomials of the pair rows are the step's already (selectPairs marked them); the
    // others are marked as they come.  ctx.column, which only the matrix construction reads,
    // holds each one's mark from before the step, for the divisor search.
    for (std::size_t i = 0; i < step.otherMonomials.size(); ++i) ctx.column[step.otherMonomials[i]] = step.lastSeen[i];
    std::unordered_map<MonomialTable::Id, const StepRow*> pairReducer;  // by leading monomial
    for (const StepRow& r : step.reducers) pairReducer.emplace(r.lead, &r);

    const bool exact = table.orderKeyExact();
    struct Entry {
        MonomialTable::OrderKey key;
        MonomialTable::Id m;
    };
    auto smaller = [&](const Entry& a, const Entry& b) {
        if (a.key != b.key) return a.key < b.key;
        return !exact && table.greater(b.m, a.m);
    };
    std::priority_queue<Entry, std::vector<Entry>, decltype(smaller)> heap(smaller);
    // coefficient[m] -= v * c, m entering the heap with -v * c when it is not there.
    auto takeOff = [&](MonomialTable::Id m, C v, C c) {
        if (ctx.oneRowMark[m] == stamp) {
            ctx.oneRowCoefficient[m] = field.subtractProduct(ctx.oneRowCoefficient[m], v, c);
            return;
        }
        if (ctx.seen[m] != stamp) {
            ctx.column[m] = ctx.seen[m];
            ctx.seen[m] = stamp;
        }
        ctx.oneRowMark[m] = stamp;
        ctx.oneRowCoefficient[m] = field.subtractProduct(C(0), v, c);
        heap.push(Entry{table.orderKey(m), m});
        ++figures.monomials;
    };
    const StepRow& row = step.rows[0];
    {
        const SparsePolynomial<C>& g = ctx.polynomials[row.polynomial];
        const C minusOne = field.subtractProduct(C(0), C(1), C(1));
        for (std::size_t k = 0; k < g.monomials.size(); ++k)
            takeOff(step.terms[row.begin + k], minusOne, Arithmetic<Field>::coefficient(g, k));
        figures.entries += g.monomials.size();
    }
    std::vector<MonomialTable::Id> products;
    std::vector<MonomialTable::Id> remainder;
    std::vector<C> values;
    while (!heap.empty()) {
        const MonomialTable::Id m = heap.top().m;
        heap.pop();
        const C v = ctx.oneRowCoefficient[m];
        if (v == C(0)) continue;
        const MonomialTable::Id* terms;
        const SparsePolynomial<C>* g;
        if (const auto found = pairReducer.find(m); found != pairReducer.end()) {
            g = &ctx.polynomials[found->second->polynomial];
            terms = &step.terms[found->second->begin];
        } else {
            const std::size_t best = search.find(m, ctx.column[m], fit.data());
            if (best == search.basisSize()) {
                remainder.push_back(m);
                values.push_back(v);
                continue;
            }
            g = &ctx.polynomials[ctx.basis[best]];
            const MonomialTable::Id u = table.quotient(m, ctx.basisLead[best]);
            products.resize(g->monomials.size());
            if (table.findProducts(u, g->monomials.data(), products.data(), products.size(), scratch.data()))
                for (std::size_t k = 0; k < products.size(); ++k)
                    if (products[k] == MonomialTable::NONE) products[k] = table.product(u, g->monomials[k]);
            grow();
            terms = products.data();
        }
        // The reducer is monic: its leading term takes m off exactly.
        for (std::size_t k = 1; k < g->monomials.size(); ++k) takeOff(terms[k], v, Arithmetic<Field>::coefficient(*g, k));
        ++figures.reducers;
        figures.entries += g->monomials.size();
    }

    matrix.columnMonomial = std::move(remainder);
    result = SparseRowSet<C>();
    if (values.empty()) return;
    const C inverse = field.inverse(values[0]);
    for (std::uint32_t k = 0; k < values.size(); ++k) {
        result.columns.push_back(k);
        if (!std::is_same<Field, BinaryField>::value) result.coefficients.push_back(field.multiply(values[k], inverse));
    }
    result.offsets.push_back(values.size());
}

template void reduceOneRow<PrimeField>(F4Context<PrimeField>&, SymbolicStep&, StepMatrix<std::uint32_t>&,
                                       SparseRowSet<std::uint32_t>&, OneRowFigures&);
template void reduceOneRow<BinaryField>(F4Context<BinaryField>&, SymbolicStep&, StepMatrix<std::uint8_t>&,
                                        SparseRowSet<std::uint8_t>&, OneRowFigures&);
template void reduceOneRow<BinaryExtensionField>(F4Context<BinaryExtensionField>&, SymbolicStep&,
                                                 StepMatrix<std::uint64_t>&, SparseRowSet<std::uint64_t>&,
                                                 OneRowFigures&);

}  // namespace F4
