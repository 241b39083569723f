// Pair update with the Gebauer-Moeller criteria: a new basis element h removes the queued pairs
// that the chain criterion makes superfluous, adds its own pairs with the basis elements except
// those whose lcm is a multiple of another new pair's lcm or whose leading monomials are
// coprime, and drops the basis elements whose leading monomial it divides.

#include <velmora/F4Context.h>

#include <algorithm>

#include <emmintrin.h>

#include "WorkerPool.h"

namespace F4 {
namespace {

// The sum of the two 64-bit lanes of v (the sums of absolute differences of the degree).
inline int horizontalSum(__m128i v) {
    return int(_mm_cvtsi128_si64(v) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}

}  // namespace

template <class Field>
void updatePairs(F4Context<Field>& ctx, std::uint32_t h) {
    MonomialTable& table = ctx.table;
    const int n = table.nbVariable();
    const MonomialTable::Id lh = ctx.polynomials[h].lead();
    const std::uint8_t* eh = table.exponents(lh);

    // Chain criterion: (i, j) goes when LM(h) divides lcm(i, j) and neither lcm(i, h) nor
    // lcm(j, h) equals it (those pairs, or their replacements, stay to stand for it): some
    // variable where LM(h) is below the lcm has LM(i) below it too, and some such variable has
    // LM(j) below it.  Every queued pair is tested for every new element, so the exponents are
    // compared 16 at a time (the table's vectors are readable so; the bytes after the last
    // exponent are left out).
    const std::uint64_t maskH = table.mask(lh);
    const std::size_t chunks = std::max<std::size_t>(1, (std::size_t(n) + 15) / 16);
    const std::uint32_t lastPiece = n % 16 == 0 ? 0xFFFFu : (1u << (n % 16)) - 1;
    auto superfluous = [&](const SparsePair& p) {
        if ((maskH & ~table.mask(p.lcm)) != 0) return false;
        const std::uint8_t* l = table.exponents(p.lcm);
        const std::uint8_t* ei = table.exponents(ctx.polynomials[p.i].lead());
        const std::uint8_t* ej = table.exponents(ctx.polynomials[p.j].lead());
        // Bits of the bytes where a is at least b.
        auto atLeast = [](__m128i a, __m128i b) {
            return std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(a, b), a)));
        };
        std::uint32_t differsI = 0, differsJ = 0;
        for (std::size_t c = 0; c < chunks; ++c) {
            const std::uint32_t bits = c + 1 < chunks ? 0xFFFFu : lastPiece;
            const __m128i vl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 16 * c));
            const __m128i vh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(eh + 16 * c));
            if ((atLeast(vl, vh) & bits) != bits) return false;  // LM(h) does not divide the lcm
            const std::uint32_t below = ~atLeast(vh, vl) & bits;
            differsI |= below & ~atLeast(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ei + 16 * c)), vl);
            differsJ |= below & ~atLeast(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ej + 16 * c)), vl);
        }
        return differsI != 0 && differsJ != 0;
    };
    // A large degree's pairs are tested on several threads (the tests only read), one per
    // pairsPerThread of them, and then removed in order as on one thread.  A test takes a few
    // nanoseconds (the masks reject most pairs): a smaller share does not pay for the threads.
    // Only pairs of at least two degrees above LM(h) can go.  LM(h) divides an lcm of its own
    // degree only when it equals it, and then lcm(i, h) equals it too.  An lcm L = LM(h) v of one
    // degree more (v a variable) has lcm(i, h) equal to L or to LM(h); the pair goes only when
    // both lcm(i, h) and lcm(j, h) are LM(h), but then LM(i) and LM(j), and so L, divide LM(h).
    // (Many inputs with one leading monomial queue that many pairs of that lcm, which were
    // tested against every input after them: 32 000 linear equations in 3 variables led by x0
    // took 3.1 s, all of it here.)
    std::vector<std::uint8_t> drop;
    for (auto it = ctx.pairs.upper_bound(table.degree(lh) + 1); it != ctx.pairs.end();) {
        std::vector<SparsePair>& bucket = it->second;
        std::size_t kept = 0;
        const int threads = threadsPer(bucket.size(), sparseReductionTuning().pairsPerThread, ctx.nbThread);
        if (threads > 1) {
            drop.assign(bucket.size(), 0);
            parallelFor(threads, 0, (bucket.size() + 255) / 256, [&](int, std::size_t chunk) {
                for (std::size_t q = chunk * 256; q < bucket.size() && q < (chunk + 1) * 256; ++q)
                    drop[q] = superfluous(bucket[q]);
            });
            for (std::size_t q = 0; q < bucket.size(); ++q)
                if (!drop[q]) bucket[kept++] = bucket[q];
        } else {
            for (const SparsePair& p : bucket)
                if (!superfluous(p)) bucket[kept++] = p;
        }
        ctx.nbPairs -= bucket.size() - kept;
        bucket.resize(kept);
        if (bucket.empty()) it = ctx.pairs.erase(it);
        else ++it;
    }

    // The new pairs (g, h), their lcms kept as exponent vectors until they are known to stay.
    // The mask of an lcm is the union of the two masks (a bit is an exponent threshold).
    const std::size_t nb = ctx.basis.size();
    const std::size_t stride = 16 * chunks;
    // Scratch of the context, kept from call to call: no allocation per new element.
    PairScratch& scratch = ctx.pairScratch;
    std::vector<std::uint8_t>& lcm = scratch.lcm;
    std::vector<int>& degree = scratch.degree;
    std::vector<std::uint64_t>& mask = scratch.mask;
    std::vector<char>& coprime = scratch.coprime;
    std::vector<std::uint32_t>& order = scratch.order;
    std::vector<std::uint8_t>& own = scratch.own;
    own.assign(stride, 0);
    std::copy(eh, eh + n, own.begin());
    scratch.leadExponents.resize(nb * stride);
    scratch.leadIds.resize(nb, MonomialTable::NONE);
    scratch.leadMask.resize(nb);
    for (std::size_t k = 0; k < nb; ++k) {
        if (scratch.leadIds[k] == ctx.basisLead[k]) continue;
        std::uint8_t* slot = &scratch.leadExponents[k * stride];
        std::fill(slot, slot + stride, std::uint8_t(0));
        const std::uint8_t* e = table.exponents(ctx.basisLead[k]);
        std::copy(e, e + n, slot);
        scratch.leadIds[k] = ctx.basisLead[k];
        scratch.leadMask[k] = table.mask(ctx.basisLead[k]);
    }
    lcm.resize(nb * stride);
    degree.resize(nb);
    mask.resize(nb);
    coprime.resize(nb);
    order.resize(nb);
    const int degreeH = table.degree(lh);
    const __m128i zero = _mm_setzero_si128();
    for (std::size_t k = 0; k < nb; ++k) {
        const std::uint8_t* g = &scratch.leadExponents[k * stride];
        std::uint8_t* l = &lcm[k * stride];
        __m128i sumLcm = zero, sumG = zero;
        for (std::size_t c = 0; c < stride; c += 16) {
            const __m128i vg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + c));
            const __m128i v = _mm_max_epu8(vg, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&own[c])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(l + c), v);
            sumLcm = _mm_add_epi64(sumLcm, _mm_sad_epu8(v, zero));
            sumG = _mm_add_epi64(sumG, _mm_sad_epu8(vg, zero));
        }
        degree[k] = horizontalSum(sumLcm);
        mask[k] = scratch.leadMask[k] | maskH;
        coprime[k] = degree[k] == horizontalSum(sumG) + degreeH;
        order[k] = std::uint32_t(k);
    }
    auto divides = [&](std::size_t a, std::size_t b) {
        if ((mask[a] & ~mask[b]) != 0 || degree[a] > degree[b]) return false;
        const std::uint8_t* la = &lcm[a * stride];
        const std::uint8_t* lb = &lcm[b * stride];
        for (std::size_t c = 0; c < stride; c += 16) {
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lb + c));
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(la + c));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(va, vb), vb)) != 0xFFFF) return false;
        }
        return true;
    };
    // A pair goes when another pair's lcm divides its own strictly; of pairs with equal lcms
    // only the one of the newest basis element stays, and none when one of them is coprime;
    // coprime pairs themselves never stay but count as divisors.  (A pair whose divisor went
    // has that divisor's divisor too, so the lcms that stay are the minimal ones.)  The pairs
    // in order of degree, each degree in basis order (a counting sort): a pair is divided by a
    // minimal lcm of lower degree (it goes) or equals one of its own degree (it joins that
    // lcm's group, whose newest member it now is), or its lcm is a new minimal one.
    int low = 0, high = -1;
    for (std::size_t k = 0; k < nb; ++k) {
        if (k == 0 || degree[k] < low) low = degree[k];
        if (k == 0 || degree[k] > high) high = degree[k];
    }
    std::vector<std::uint32_t>& start = scratch.start;
    start.assign(std::size_t(high - low + 2), 0);
    for (std::size_t k = 0; k < nb; ++k) ++start[std::size_t(degree[k] - low + 1)];
    for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (std::size_t k = 0; k < nb; ++k) order[start[std::size_t(degree[k] - low)]++] = std::uint32_t(k);
    std::vector<PairScratch::Group>& minimal = scratch.minimal;
    minimal.clear();
    for (std::uint32_t a : order) {
        PairScratch::Group* found = nullptr;
        for (PairScratch::Group& g : minimal)
            if (divides(g.lcm, a)) {
                found = &g;
                break;
            }
        if (!found) {
            minimal.push_back(PairScratch::Group{a, a, coprime[a] != 0});
        } else if (degree[found->lcm] == degree[a]) {
            found->newest = a;
            found->coprime |= coprime[a] != 0;
        }
    }
    std::vector<std::uint32_t>& added = scratch.added;
    added.clear();
    for (const PairScratch::Group& g : minimal)
        if (!g.coprime) added.push_back(g.newest);
    std::sort(added.begin(), added.end());
    for (std::uint32_t k : added) {
        const std::uint32_t g = ctx.basis[k];
        const MonomialTable::Id id = table.insert(&lcm[std::size_t(k) * stride]);
        ctx.pairs[degree[k]].push_back(SparsePair{id, g < h ? g : h, g < h ? h : g});
        ++ctx.nbPairs;
    }

    // h joins; the elements whose leading monomial it divides leave.  An input with the same
    // leading monomial as an element takes that element's place, so the basis keeps the order
    // in which its leading monomials first appeared.
    std::size_t kept = 0;
    bool placed = false;
    // The births follow the elements; one replaced in its place keeps its birth (the epoch
    // changes instead), so that they keep increasing along the basis.
    for (std::size_t k = 0; k < nb; ++k) {
        if (!placed && ctx.basisLead[k] == lh) {
            ctx.basis[kept] = h;
            ctx.basisLead[kept] = lh;
            ctx.basisBirth[kept] = ctx.basisBirth[k];
            ++kept;
            placed = true;
            ++ctx.stats.purged;
            continue;
        }
        if (table.divides(lh, ctx.basisLead[k])) {
            ++ctx.stats.purged;
            continue;
        }
        ctx.basis[kept] = ctx.basis[k];
        ctx.basisLead[kept] = ctx.basisLead[k];
        ctx.basisBirth[kept] = ctx.basisBirth[k];
        ++kept;
    }
    if (placed) ++ctx.basisEpoch;
    ctx.basis.resize(kept);
    ctx.basisLead.resize(kept);
    ctx.basisBirth.resize(kept);
    if (!placed) {
        ctx.basis.push_back(h);
        ctx.basisLead.push_back(lh);
        ctx.basisBirth.push_back(++ctx.births);
    }
    if (table.degree(lh) == 0) ctx.unit = true;
}

template void updatePairs<PrimeField>(F4Context<PrimeField>&, std::uint32_t);
template void updatePairs<BinaryField>(F4Context<BinaryField>&, std::uint32_t);
template void updatePairs<BinaryExtensionField>(F4Context<BinaryExtensionField>&, std::uint32_t);

}  // namespace F4
