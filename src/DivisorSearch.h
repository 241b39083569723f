#ifndef VELMORA_DIVISOR_SEARCH_H
#define VELMORA_DIVISOR_SEARCH_H

// The reducer of a monomial: the basis element whose leading monomial divides it with the
// fewest terms (the newest of those), so that its multiple brings the fewest new monomials into
// the step.  The symbolic preprocessing and the reduction of one-row steps choose alike, so
// that both reduce a row by the same multiples.

#include <velmora/F4Context.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <smmintrin.h>

namespace F4 {

// The positions k in [from, to) with mask[k] & ~m == 0, newest (largest) first, into out;
// returns how many.  Four masks per round, two to an SSE register: few fit, so a round is
// a handful of instructions and a well-predicted branch.
inline std::size_t fittingMasks(const std::uint64_t* mask, std::size_t from, std::size_t to, std::uint64_t m,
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

// The search of one step.  Constructing it readies the leading monomials' masks and the
// step's epoch; find() may then run on several threads at once for distinct monomials.
// The search is remembered by monomial id, in the context's divisorBest, stepEpoch and
// stepBirths (see there).
template <class Field>
class DivisorSearch {
public:
    // remember false (the final inter-reduction, which changes positions without a new epoch):
    // every search starts afresh and none is remembered.
    DivisorSearch(F4Context<Field>& ctx, bool remember)
        : _ctx(ctx), _remember(remember), _nbBasis(ctx.basis.size()), _birth(ctx.basisBirth.data()) {
        // The leading monomials' masks side by side: the search reads them for every monomial
        // of the step, and the mask alone rejects most of the basis.
        std::vector<std::uint64_t>& leadMask = ctx.leadMask;
        leadMask.resize(_nbBasis);
        for (std::size_t k = 0; k < _nbBasis; ++k) leadMask[k] = ctx.table.mask(ctx.basisLead[k]);
        if (!remember) ++ctx.basisEpoch;
        if (ctx.stepEpoch.size() <= ctx.stamp) {
            ctx.stepEpoch.resize(ctx.stamp + 1, 0);
            ctx.stepBirths.resize(ctx.stamp + 1, 0);
        }
        ctx.stepEpoch[ctx.stamp] = remember ? ctx.basisEpoch : 0;
        ctx.stepBirths[ctx.stamp] = ctx.births;
    }

    std::size_t basisSize() const { return _nbBasis; }

    // The basis position of the best divisor of m (basisSize(): none), `before` being m's mark
    // before this step; records the finding for later steps.  fit holds basisSize() + 1 entries.
    std::size_t find(MonomialTable::Id m, std::uint32_t before, std::uint32_t* fit) const {
        F4Context<Field>& ctx = _ctx;
        // Positions from `from` on are searched; below it the remembered divisor stands (at
        // position `kept`, nbBasis: none).
        std::size_t from = 0, best = _nbBasis, bestSize = 0, kept = _nbBasis;
        const std::uint32_t was = ctx.divisorBest[m];
        if (_remember && was != F4Context<Field>::UNKNOWN && ctx.stepEpoch[before] == ctx.basisEpoch) {
            kept = was == F4Context<Field>::NONE ? _nbBasis : positionOf(was);
            if (was == F4Context<Field>::NONE || kept < _nbBasis) from = bornAfter(ctx.stepBirths[before]);
        }
        const std::size_t count = fittingMasks(ctx.leadMask.data(), from, _nbBasis, ctx.table.mask(m), fit);
        // Of the divisors, the one with the fewest terms (the newest of those).
        for (std::size_t c = 0; c < count; ++c) {
            const std::size_t k = fit[c];
            if (!ctx.table.divides(ctx.basisLead[k], m)) continue;
            const std::size_t size = sizeAt(k);
            if (best == _nbBasis || size < bestSize) best = k, bestSize = size;
        }
        // Those born since are newer: on a tie in size they win.
        if (kept < _nbBasis && (best == _nbBasis || sizeAt(kept) < bestSize)) best = kept, bestSize = sizeAt(kept);
        ctx.divisorBest[m] = !_remember ? F4Context<Field>::UNKNOWN
                             : best < _nbBasis ? _birth[best] : F4Context<Field>::NONE;
        return best;
    }

private:
    // The first position of an element born after `last`, and the position of the element born
    // `b` (nbBasis when it left).
    std::size_t bornAfter(std::uint32_t last) const {
        return std::size_t(std::upper_bound(_birth, _birth + _nbBasis, last) - _birth);
    }
    std::size_t positionOf(std::uint32_t b) const {
        const std::size_t k = std::size_t(std::lower_bound(_birth, _birth + _nbBasis, b) - _birth);
        return k < _nbBasis && _birth[k] == b ? k : _nbBasis;
    }
    std::size_t sizeAt(std::size_t k) const { return _ctx.polynomials[_ctx.basis[k]].monomials.size(); }

    F4Context<Field>& _ctx;
    bool _remember;
    std::size_t _nbBasis;
    const std::uint32_t* _birth;
};

}  // namespace F4

#endif
