// Symbolic preprocessing: the rows of the pairs of lowest degree, then a reducer for every
// monomial of the step that a basis element's leading monomial divides, until no new
// monomial appears.  The first row with a given leading monomial is that monomial's reducer;
// the others are the rows to reduce.

#include <velmora/F4Context.h>

#include <algorithm>
#include <unordered_set>

#include <smmintrin.h>

#include <velmora/MemoryBudget.h>

namespace F4 {
namespace {

constexpr std::size_t NOT_FOUND = ~std::size_t(0);

inline std::size_t slotOfRow(std::uint64_t key, std::size_t mask) {
    key ^= key >> 31;
    key *= 0x9E3779B97F4A7C15ull;
    return std::size_t(key >> 20) & mask;
}

// The offset of a row of the previous step in previousTerms, or NOT_FOUND.
template <class Field>
std::size_t previousRow(const F4Context<Field>& ctx, std::uint64_t key) {
    if (ctx.previousKeys.empty()) return NOT_FOUND;
    const std::size_t mask = ctx.previousKeys.size() - 1;
    for (std::size_t s = slotOfRow(key, mask);; s = (s + 1) & mask) {
        if (ctx.previousKeys[s] == key) return ctx.previousOffsets[s];
        if (ctx.previousKeys[s] == F4Context<Field>::EMPTY) return NOT_FOUND;
    }
}

// Appends the monomials of multiplier * polynomial to the step's terms and marks the new ones.
// A row of the previous step (the same multiple of the same polynomial, frequent when several
// steps have one degree) is copied instead of multiplied again.
template <class Field>
void appendTerms(F4Context<Field>& ctx, SymbolicStep& step, StepRow& row) {
    MonomialTable& table = ctx.table;
    row.begin = step.terms.size();
    const std::vector<MonomialTable::Id>& monomials = ctx.polynomials[row.polynomial].monomials;
    const bool unit = table.degree(row.multiplier) == 0;
    if (step.terms.size() + monomials.size() > step.terms.capacity())
        checkAllocation(2 * (step.terms.size() + monomials.size()) * sizeof(MonomialTable::Id));
    const std::size_t again = previousRow(ctx, std::uint64_t(row.polynomial) << 32 | row.multiplier);
    if (again != NOT_FOUND) {
        const MonomialTable::Id* terms = &ctx.previousTerms[again];
        step.terms.insert(step.terms.end(), terms, terms + monomials.size());
    } else {
        if (unit) {
            step.terms.insert(step.terms.end(), monomials.begin(), monomials.end());
        } else {
            // The products go in one push_back each, as before the batch: growing the array
            // by whole rows raised the peak memory (eco-12: 78 MB instead of 69 MB).
            ctx.products.resize(monomials.size());
            table.products(row.multiplier, monomials.data(), monomials.size(), ctx.products.data());
            for (MonomialTable::Id m : ctx.products) step.terms.push_back(m);
        }
    }
    ctx.growMarks();
    for (std::size_t k = row.begin; k < step.terms.size(); ++k) {
        const MonomialTable::Id m = step.terms[k];
        const std::uint32_t before = ctx.seen[m];
        if (before == ctx.stamp) continue;
        ctx.seen[m] = ctx.stamp;
        step.otherMonomials.push_back(m);
        step.lastSeen.push_back(before);
    }
}

// The positions k in [from, to) with mask[k] & ~m == 0, newest (largest) first, into out;
// returns how many.  Four masks per round, two to an SSE register: few fit, so a round is
// a handful of instructions and a well-predicted branch.
std::size_t fittingMasks(const std::uint64_t* mask, std::size_t from, std::size_t to, std::uint64_t m,
                         std::uint32_t* out) {
    std::size_t count = 0, k = to;
    const __m128i outside = _mm_set1_epi64x(static_cast<long long>(~m));
    const __m128i zero = _mm_setzero_si128();
    auto fits = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + at));
        return _mm_movemask_pd(_mm_castsi128_pd(_mm_cmpeq_epi64(_mm_and_si128(v, outside), zero)));
    };
    while (k >= from + 4) {
        k -= 4;
        const int bits = fits(k) | fits(k + 2) << 2;
        if (bits == 0) continue;
        for (int b = 3; b >= 0; --b)
            if ((bits >> b) & 1) out[count++] = std::uint32_t(k + std::size_t(b));
    }
    while (k > from) {
        --k;
        if ((mask[k] & ~m) == 0) out[count++] = std::uint32_t(k);
    }
    return count;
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
                ctx.divisorBest[p.lcm] = F4Context<Field>::UNKNOWN;  // no search in this step
                step.reducers.push_back(row);
            } else {
                step.rows.push_back(row);
            }
        }
    }
    for (StepRow& row : step.reducers) appendTerms(ctx, step, row);
    for (StepRow& row : step.rows) appendTerms(ctx, step, row);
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
    // The leading monomials' masks side by side: the search below reads them for every
    // monomial of the step, and the mask alone rejects most of the basis.
    std::vector<std::uint64_t>& leadMask = ctx.leadMask;
    leadMask.resize(nbBasis);
    for (std::size_t k = 0; k < nbBasis; ++k) leadMask[k] = table.mask(ctx.basisLead[k]);
    std::vector<std::uint32_t>& candidates = ctx.candidates;
    candidates.resize(nbBasis + 1);
    // The final inter-reduction changes positions without a new epoch; it searches afresh.
    const bool remember = !excludeLeads;
    if (!remember) ++ctx.basisEpoch;
    if (ctx.stepEpoch.size() <= ctx.stamp) {
        ctx.stepEpoch.resize(ctx.stamp + 1, 0);
        ctx.stepBasisLength.resize(ctx.stamp + 1, 0);
    }
    ctx.stepEpoch[ctx.stamp] = remember ? ctx.basisEpoch : 0;
    ctx.stepBasisLength[ctx.stamp] = std::uint32_t(nbBasis);
    auto sizeAt = [&ctx](std::size_t k) { return ctx.polynomials[ctx.basis[k]].monomials.size(); };
    for (std::size_t next = 0; next < step.otherMonomials.size(); ++next) {
        const MonomialTable::Id m = step.otherMonomials[next];
        if (ctx.pivot[m] == ctx.stamp || ctx.pivot[m] == blocked) continue;
        const std::uint64_t maskM = table.mask(m);
        // Positions from `from` on are searched; below it the remembered divisor stands.
        std::size_t from = 0, best = nbBasis, bestSize = 0;
        const std::uint32_t before = next < step.lastSeen.size() ? step.lastSeen[next] : 0;
        if (remember && ctx.divisorBest[m] != F4Context<Field>::UNKNOWN && ctx.stepEpoch[before] == ctx.basisEpoch)
            from = ctx.stepBasisLength[before];
        const std::size_t count = fittingMasks(leadMask.data(), from, nbBasis, maskM, candidates.data());
        // Of the divisors, the one with the fewest terms (the newest of those): its multiple
        // brings the fewest new monomials into the step.
        for (std::size_t c = 0; c < count; ++c) {
            const std::size_t k = candidates[c];
            if (!table.divides(ctx.basisLead[k], m)) continue;
            const std::size_t size = sizeAt(k);
            if (best == nbBasis || size < bestSize) best = k, bestSize = size;
        }
        if (from > 0 && ctx.divisorBest[m] != F4Context<Field>::NONE) {
            const std::size_t old = ctx.divisorBest[m];
            if (best == nbBasis || sizeAt(old) < bestSize) best = old, bestSize = sizeAt(old);
        }
        ctx.divisorBest[m] = !remember ? F4Context<Field>::UNKNOWN
                             : best < nbBasis ? std::uint32_t(best) : F4Context<Field>::NONE;
        if (best < nbBasis) {
            const MonomialTable::Id lead = ctx.basisLead[best];
            ctx.pivot[m] = ctx.stamp;
            step.reducers.push_back(StepRow{ctx.basis[best], table.quotient(m, lead), m, 0});
            appendTerms(ctx, step, step.reducers.back());
        }
    }
    if (excludeLeads)
        for (const StepRow& row : step.rows) ctx.pivot[row.lead] = 0;
}

template <class Field>
void rememberRows(F4Context<Field>& ctx, SymbolicStep& step) {
    std::size_t size = 16;
    while (size < 2 * (step.reducers.size() + step.rows.size())) size *= 2;
    ctx.previousKeys.assign(size, F4Context<Field>::EMPTY);
    ctx.previousOffsets.assign(size, 0);
    const std::size_t mask = size - 1;
    for (const std::vector<StepRow>* rows : {&step.reducers, &step.rows})
        for (const StepRow& row : *rows) {
            const std::uint64_t key = std::uint64_t(row.polynomial) << 32 | row.multiplier;
            std::size_t s = slotOfRow(key, mask);
            while (ctx.previousKeys[s] != F4Context<Field>::EMPTY && ctx.previousKeys[s] != key) s = (s + 1) & mask;
            if (ctx.previousKeys[s] == key) continue;  // the first of equal rows, as before
            ctx.previousKeys[s] = key;
            ctx.previousOffsets[s] = row.begin;
        }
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
