// A plain reduction of a sparse step: every row in a dense accumulator, reduced one entry at a
// time with exact arithmetic, then the new pivots brought to reduced echelon form.  Slow and
// simple; it serves the pipeline until the optimised reduction replaces it.

#include <velmora/SparseMatrix.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace F4 {
namespace {

// Puts the rows of a step into reduced echelon form over one of three fields, with NaiveArithmetic
// supplying the field operations. reduceStep first validates the reducers and rows, then scatters
// each row into the accumulator and clears it from left to right, using the given reducers below
// nbPivots and the pivots found so far above it. A row that survives is scaled to a leading 1 and
// becomes a pivot for the rows after it, so rows are taken strictly in sequence. Once all are in,
// the pivots are reduced against each other and written out sparse.
template <class Field>
struct NaiveArithmetic;

template <>
struct NaiveArithmetic<PrimeField> {
    using C = std::uint32_t;
    std::uint64_t p;
    explicit NaiveArithmetic(const PrimeField& f) : p(f.modulo) {}
    C mul(C a, C b) const { return C(std::uint64_t(a) * b % p); }
    // p is 64 bits wide, so p - b is taken before adding and nothing wraps; operands must already
    // be below p. With p = 7, 2 - 5 gives 2 + 2 = 4.
    C sub(C a, C b) const { return a >= b ? C(a - b) : C(a + (p - b)); }
    // Fermat's little theorem: a^(p-2) by repeated squaring, which needs a prime p and a nonzero
    // a. For p = 7 and a = 3, e = 5 gives r = 3, then 3 * 4 mod 7 = 5, and 3 * 5 = 15 = 1 mod 7.
    C inv(C a) const {
        std::uint64_t r = 1, x = a, e = p - 2;
        for (; e; e >>= 1, x = x * x % p)
            if (e & 1) r = r * x % p;
        return C(r);
    }
};

template <>
struct NaiveArithmetic<BinaryExtensionField> {
    using C = std::uint64_t;
    BinaryExtensionField f;
    explicit NaiveArithmetic(const BinaryExtensionField& field) : f(field) {}
    C mul(C a, C b) const {
        C r = 0;
        // Horner's scheme over the bits of b, highest first. r stays below 2^degree, so after a
        // shift a single xor with the modulus suffices, provided the modulus includes its top
        // term. With degree 2 and modulus 7, 2 * 3 goes r = 2, then 4 ^ 7 = 3, then 3 ^ 2 = 1.
        for (int i = f.degree - 1; i >= 0; --i) {
            r <<= 1;
            if ((r >> f.degree) & 1) r ^= f.modulus;
            if ((b >> i) & 1) r ^= a;
        }
        return r;
    }
    C sub(C a, C b) const { return a ^ b; }
    C inv(C a) const {
        // a^(2^n - 2)
        C r = 1, x = a;
        // Multiplies a^2, a^4, ..., a^(2^(n-1)), whose exponents add up to 2^n - 2; for n = 3 that
        // is 2 + 4 = 6.
        for (int i = 1; i < f.degree; ++i) {
            x = mul(x, x);
            r = mul(r, x);
        }
        return r;
    }
};

template <>
struct NaiveArithmetic<BinaryField> {
    using C = std::uint8_t;
    explicit NaiveArithmetic(const BinaryField&) {}
    C mul(C a, C b) const { return C(a & b); }
    C sub(C a, C b) const { return C(a ^ b); }
    C inv(C a) const { return a; }
};

// Strictly increasing columns rule out duplicates and make columns[0] the leading one, which
// reduceStep relies on; the width bound keeps its accumulator accesses in range.
template <typename C>
void checkRow(const SparseRowView<C>& row, std::uint32_t width, const char* what, std::size_t index) {
    if (row.size == 0) throw std::invalid_argument(std::string(what) + " " + std::to_string(index) + " is empty");
    for (std::uint32_t k = 0; k < row.size; ++k) {
        if (row.columns[k] >= width || (k > 0 && row.columns[k] <= row.columns[k - 1]))
            throw std::invalid_argument(std::string(what) + " " + std::to_string(index) +
                                        ": columns out of order or beyond the width");
    }
}

}  // namespace

template <class Field>
SparseRowSet<typename FieldTraits<Field>::Coefficient> reduceStep(
    const SparseStep<typename FieldTraits<Field>::Coefficient>& step, const Field& field, int) {
    using C = typename FieldTraits<Field>::Coefficient;
    constexpr bool binary = std::is_same<Field, BinaryField>::value;
    const NaiveArithmetic<Field> arith(field);
    const std::uint32_t width = step.width;
    if (step.reducers.size() != step.nbPivots || step.nbPivots > width)
        throw std::invalid_argument("reducer count differs from the pivot count");
    for (std::size_t i = 0; i < step.reducers.size(); ++i) {
        checkRow(step.reducers[i], width, "reducer", i);
        // Lets the elimination find the reducer of column c as reducers[c]. It also counts on a
        // leading coefficient of 1.
        if (step.reducers[i].columns[0] != i)
            throw std::invalid_argument("reducer " + std::to_string(i) + " does not lead in its own column");
    }
    for (std::size_t i = 0; i < step.rows.size(); ++i) checkRow(step.rows[i], width, "row", i);

    // Binary rows never have their coefficient array read: a listed column means 1.
    auto coefficient = [](const C* c, std::uint32_t k) -> C { return binary ? C(1) : c[k]; };
    // New pivots by leading column, stored dense from their leading column on.
    std::vector<std::vector<C>> pivot(width);
    std::vector<char> hasPivot(width, 0);
    std::vector<C> acc(width);
    std::vector<std::uint32_t> leads;
    for (const SparseRowView<C>& row : step.rows) {
        std::fill(acc.begin(), acc.end(), C(0));
        for (std::uint32_t k = 0; k < row.size; ++k) acc[row.columns[k]] = coefficient(row.coefficients, k);
        std::uint32_t lead = width;
        // One pass is enough, since a row leading in column c changes nothing to the left of c.
        for (std::uint32_t c = 0; c < width; ++c) {
            if (acc[c] == 0) continue;
            // A copy, because the first subtraction below sets acc[c] itself to 0.
            const C factor = acc[c];
            if (c < step.nbPivots) {
                const SparseRowView<C>& r = step.reducers[c];
                for (std::uint32_t k = 0; k < r.size; ++k)
                    acc[r.columns[k]] = arith.sub(acc[r.columns[k]], arith.mul(factor, coefficient(r.coefficients, k)));
            } else if (hasPivot[c]) {
                const std::vector<C>& p = pivot[c];
                for (std::uint32_t d = c; d < width; ++d)
                    if (p[d - c] != 0) acc[d] = arith.sub(acc[d], arith.mul(factor, p[d - c]));
            } else {
                // Every reducer column is cleared by now, but columns after lead may still hold
                // entries where other new pivots lead; the back substitution removes those.
                lead = c;
                break;
            }
        }
        // The row reduced to zero: it depends on the earlier ones and adds no pivot.
        if (lead == width) continue;
        const C scale = arith.inv(acc[lead]);
        std::vector<C> stored(width - lead);
        for (std::uint32_t d = lead; d < width; ++d) stored[d - lead] = arith.mul(acc[d], scale);
        pivot[lead] = std::move(stored);
        hasPivot[lead] = 1;
        leads.push_back(lead);
    }
    std::sort(leads.begin(), leads.end());
    // Back substitution, from the last leading column up: every later pivot is already reduced.
    for (std::size_t i = leads.size(); i-- > 0;) {
        std::vector<C>& p = pivot[leads[i]];
        const std::uint32_t lead = leads[i];
        for (std::size_t j = i + 1; j < leads.size(); ++j) {
            const std::uint32_t c = leads[j];
            // q is already zero in the other later leading columns, so subtracting it leaves the
            // factors still to be read unchanged.
            const C factor = p[c - lead];
            if (factor == 0) continue;
            const std::vector<C>& q = pivot[c];
            for (std::uint32_t d = c; d < width; ++d)
                if (q[d - c] != 0) p[d - lead] = arith.sub(p[d - lead], arith.mul(factor, q[d - c]));
        }
    }
    SparseRowSet<C> result;
    for (std::uint32_t lead : leads) {
        const std::vector<C>& p = pivot[lead];
        for (std::uint32_t d = lead; d < width; ++d) {
            if (p[d - lead] == 0) continue;
            result.columns.push_back(d);
            if (!binary) result.coefficients.push_back(p[d - lead]);
        }
        // Marks the end of this row in columns; over the binary field coefficients stays empty.
        result.offsets.push_back(result.columns.size());
    }
    return result;
}

template SparseRowSet<std::uint32_t> reduceStep<PrimeField>(const SparseStep<std::uint32_t>&, const PrimeField&, int);
template SparseRowSet<std::uint8_t> reduceStep<BinaryField>(const SparseStep<std::uint8_t>&, const BinaryField&, int);
template SparseRowSet<std::uint64_t> reduceStep<BinaryExtensionField>(const SparseStep<std::uint64_t>&,
                                                                      const BinaryExtensionField&, int);

}  // namespace F4
