// Symbolic preprocessing: the rows of the pairs of lowest degree, then a reducer for every
// monomial of the step that a basis element's leading monomial divides, until no new
// monomial appears.  The first row with a given leading monomial is that monomial's reducer;
// the others are the rows to reduce.

#include <velmora/F4Context.h>

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include <velmora/MemoryBudget.h>

#include "WorkerPool.h"

namespace F4 {
namespace {

// Appends the monomials of multiplier * polynomial of every row of rows[first, rows.size())
// to the step's terms, in order, and marks the new ones.  A row of the previous step (the
// same multiple of the same polynomial, frequent when several steps have one degree) is
// copied instead of multiplied again.  The products that the table holds are looked up on
// ctx.nbThread threads (the table is only read); those it lacks are inserted afterwards on
// the calling thread, in order, so the table and the terms are the same at every thread count.
template <class Field>
void appendTerms(F4Context<Field>& ctx, SymbolicStep& step, std::vector<StepRow>& rows, std::size_t first) {
    MonomialTable& table = ctx.table;
    const std::size_t start = step.terms.size();
    std::size_t total = start;
    for (std::size_t r = first; r < rows.size(); ++r) {
        rows[r].begin = total;
        total += ctx.polynomials[rows[r].polynomial].monomials.size();
    }
    if (total > step.terms.capacity()) checkAllocation(2 * total * sizeof(MonomialTable::Id));
    step.terms.resize(total);
    const std::size_t count = rows.size() - first;
    std::vector<std::uint8_t> missed(count, 0);  // rows with a product the table lacks
    // Below the cut-off the calling thread alone is faster than waking the others.
    const int threads = total - start >= sparseReductionTuning().parallelTerms ? ctx.nbThread : 1;
    std::vector<PerThread<std::vector<std::uint8_t>>> scratch(std::size_t(std::max(threads, 1)));
    for (auto& buffer : scratch) buffer.value.assign(std::size_t(table.nbVariable()) + 64, 0);
    parallelFor(threads, 0, count, [&](int thread, std::size_t i) {
        const StepRow& row = rows[first + i];
        const std::vector<MonomialTable::Id>& monomials = ctx.polynomials[row.polynomial].monomials;
        MonomialTable::Id* out = &step.terms[row.begin];
        if (table.degree(row.multiplier) == 0) {
            std::copy(monomials.begin(), monomials.end(), out);
            return;
        }
        const auto again = ctx.previousRows.find(std::uint64_t(row.polynomial) << 32 | row.multiplier);
        if (again != ctx.previousRows.end()) {
            const MonomialTable::Id* terms = &ctx.previousTerms[again->second];
            std::copy(terms, terms + monomials.size(), out);
            return;
        }
        std::uint8_t* e = scratch[std::size_t(thread)].value.data();
        bool miss = false;
        for (std::size_t k = 0; k < monomials.size(); ++k) {
            out[k] = table.findProduct(row.multiplier, monomials[k], e);
            miss |= out[k] == MonomialTable::NONE;
        }
        missed[i] = miss;
    });
    for (std::size_t i = 0; i < count; ++i) {
        if (!missed[i]) continue;
        const StepRow& row = rows[first + i];
        const std::vector<MonomialTable::Id>& monomials = ctx.polynomials[row.polynomial].monomials;
        MonomialTable::Id* out = &step.terms[row.begin];
        for (std::size_t k = 0; k < monomials.size(); ++k)
            if (out[k] == MonomialTable::NONE) out[k] = table.product(row.multiplier, monomials[k]);
    }
    ctx.growMarks();
    for (std::size_t k = start; k < total; ++k) {
        const MonomialTable::Id m = step.terms[k];
        if (ctx.seen[m] == ctx.stamp) continue;
        ctx.seen[m] = ctx.stamp;
        step.otherMonomials.push_back(m);
    }
}

}  // namespace

template <class Field>
void selectPairs(F4Context<Field>& ctx, SymbolicStep& step) {
    MonomialTable& table = ctx.table;
    ++ctx.stamp;
    ctx.growMarks();
    auto first = ctx.pairs.begin();
    std::vector<SparsePair> selected = std::move(first->second);
    step.degree = first->first;
    ctx.pairs.erase(first);
    ctx.nbPairs -= selected.size();
    step.selectedPairs = selected.size();

    std::unordered_set<std::uint64_t> rows;
    rows.reserve(2 * selected.size());
    for (const SparsePair& p : selected) {
        for (std::uint32_t g : {p.i, p.j}) {
            const MonomialTable::Id u = table.quotient(p.lcm, ctx.polynomials[g].lead());
            if (!rows.insert(std::uint64_t(g) << 32 | u).second) continue;
            StepRow row{g, u, p.lcm, 0};
            ctx.growMarks();
            if (ctx.pivot[p.lcm] != ctx.stamp) {
                ctx.pivot[p.lcm] = ctx.stamp;
                step.reducers.push_back(row);
            } else {
                step.rows.push_back(row);
            }
        }
    }
    appendTerms(ctx, step, step.reducers, 0);
    appendTerms(ctx, step, step.rows, 0);
    step.pairRows = step.reducers.size() + step.rows.size();
    step.pairMonomials = step.otherMonomials.size();
}

template <class Field>
void symbolicPreprocessing(F4Context<Field>& ctx, SymbolicStep& step, bool excludeLeads) {
    MonomialTable& table = ctx.table;
    const std::uint32_t blocked = ctx.stamp | 0x80000000u;
    if (excludeLeads)
        for (const StepRow& row : step.rows) ctx.pivot[row.lead] = blocked;
    const std::size_t nbBasis = ctx.basis.size();
    // The monomials are taken in waves: the divisors of a wave (every monomial found so far)
    // are searched on several threads, the wave's reducers are added in order, and their
    // monomials make the next wave.  One monomial at a time would visit the same monomials in
    // the same order and add the same reducers.
    std::vector<std::uint32_t> divisor;
    for (std::size_t next = 0; next < step.otherMonomials.size();) {
        const std::size_t end = step.otherMonomials.size();
        divisor.assign(end - next, std::uint32_t(nbBasis));
        const int threads = (end - next) * nbBasis >= sparseReductionTuning().parallelDivisorTests ? ctx.nbThread : 1;
        parallelFor(threads, next, end, [&](int, std::size_t i) {
            const MonomialTable::Id m = step.otherMonomials[i];
            if (ctx.pivot[m] == ctx.stamp || ctx.pivot[m] == blocked) return;
            const std::uint64_t maskM = table.mask(m);
            // Of the divisors, the one with the fewest terms (the newest of those): its multiple
            // brings the fewest new monomials into the step.
            std::size_t best = nbBasis, bestSize = 0;
            for (std::size_t k = nbBasis; k-- > 0;) {
                const MonomialTable::Id lead = ctx.basisLead[k];
                if ((table.mask(lead) & ~maskM) != 0 || !table.divides(lead, m)) continue;
                const std::size_t size = ctx.polynomials[ctx.basis[k]].monomials.size();
                if (best == nbBasis || size < bestSize) best = k, bestSize = size;
            }
            divisor[i - next] = std::uint32_t(best);
        });
        const std::size_t firstReducer = step.reducers.size();
        for (std::size_t i = next; i < end; ++i) {
            const std::size_t best = divisor[i - next];
            if (best == nbBasis) continue;
            const MonomialTable::Id m = step.otherMonomials[i];
            ctx.pivot[m] = ctx.stamp;
            step.reducers.push_back(StepRow{ctx.basis[best], table.quotient(m, ctx.basisLead[best]), m, 0});
        }
        appendTerms(ctx, step, step.reducers, firstReducer);
        next = end;
    }
    if (excludeLeads)
        for (const StepRow& row : step.rows) ctx.pivot[row.lead] = 0;
}

template <class Field>
void rememberRows(F4Context<Field>& ctx, SymbolicStep& step) {
    ctx.previousRows.clear();
    for (const std::vector<StepRow>* rows : {&step.reducers, &step.rows})
        for (const StepRow& row : *rows) ctx.previousRows.emplace(std::uint64_t(row.polynomial) << 32 | row.multiplier, row.begin);
    ctx.previousTerms.swap(step.terms);
}

template void rememberRows<PrimeField>(F4Context<PrimeField>&, SymbolicStep&);
template void rememberRows<BinaryField>(F4Context<BinaryField>&, SymbolicStep&);
template void rememberRows<BinaryExtensionField>(F4Context<BinaryExtensionField>&, SymbolicStep&);
template void selectPairs<PrimeField>(F4Context<PrimeField>&, SymbolicStep&);
template void selectPairs<BinaryField>(F4Context<BinaryField>&, SymbolicStep&);
template void selectPairs<BinaryExtensionField>(F4Context<BinaryExtensionField>&, SymbolicStep&);
template void symbolicPreprocessing<PrimeField>(F4Context<PrimeField>&, SymbolicStep&, bool);
template void symbolicPreprocessing<BinaryField>(F4Context<BinaryField>&, SymbolicStep&, bool);
template void symbolicPreprocessing<BinaryExtensionField>(F4Context<BinaryExtensionField>&, SymbolicStep&, bool);

}  // namespace F4
