// Pair update with the Gebauer-Moeller criteria: a new basis element h removes the queued pairs
// that the chain criterion makes superfluous, adds its own pairs with the basis elements except
// those whose lcm is a multiple of another new pair's lcm or whose leading monomials are
// coprime, and drops the basis elements whose leading monomial it divides.

#include <velmora/F4Context.h>

#include <cstring>

#include "WorkerPool.h"

namespace F4 {

template <class Field>
void updatePairs(F4Context<Field>& ctx, std::uint32_t h) {
    MonomialTable& table = ctx.table;
    const int n = table.nbVariable();
    const MonomialTable::Id lh = ctx.polynomials[h].lead();
    const std::uint8_t* eh = table.exponents(lh);

    // Chain criterion: (i, j) goes when LM(h) divides lcm(i, j) and neither lcm(i, h) nor
    // lcm(j, h) equals it (those pairs, or their replacements, stay to stand for it).
    auto superfluous = [&](const SparsePair& p) {
        if (!table.divides(lh, p.lcm)) return false;
        const std::uint8_t* l = table.exponents(p.lcm);
        const std::uint8_t* ei = table.exponents(ctx.polynomials[p.i].lead());
        const std::uint8_t* ej = table.exponents(ctx.polynomials[p.j].lead());
        bool differsI = false, differsJ = false;
        for (int v = 0; v < n; ++v) {
            if (eh[v] < l[v]) {
                differsI |= ei[v] < l[v];
                differsJ |= ej[v] < l[v];
            }
        }
        return differsI && differsJ;
    };
    // Large queues and bases are tested on several threads (the tests only read), the pairs
    // then removed and added in order as on one thread.
    const int threads = ctx.nbPairs + ctx.basis.size() * ctx.basis.size() / 64 >= sparseReductionTuning().parallelPairs
                            ? ctx.nbThread : 1;
    std::vector<std::uint8_t> drop;
    for (auto it = ctx.pairs.begin(); it != ctx.pairs.end();) {
        std::vector<SparsePair>& bucket = it->second;
        std::size_t kept = 0;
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
    const std::size_t nb = ctx.basis.size();
    const std::size_t stride = std::size_t(n > 0 ? n : 1);
    std::vector<std::uint8_t> lcm(nb * stride);
    std::vector<int> degree(nb);
    std::vector<std::uint64_t> mask(nb);
    std::vector<char> coprime(nb), keep(nb, 0);
    for (std::size_t k = 0; k < nb; ++k) {
        const MonomialTable::Id lg = ctx.basisLead[k];
        degree[k] = table.lcmExponents(lg, lh, &lcm[k * stride]);
        mask[k] = table.maskOf(&lcm[k * stride]);
        coprime[k] = degree[k] == table.degree(lg) + table.degree(lh);
    }
    auto divides = [&](std::size_t a, std::size_t b) {
        if ((mask[a] & ~mask[b]) != 0 || degree[a] > degree[b]) return false;
        const std::uint8_t* la = &lcm[a * stride];
        const std::uint8_t* lb = &lcm[b * stride];
        for (int v = 0; v < n; ++v)
            if (la[v] > lb[v]) return false;
        return true;
    };
    // A pair stays when its leading monomials are coprime or when no other pair still waiting
    // or already kept has an lcm dividing its own; of equal lcms the last one stays, and none
    // when one of them is coprime.
    // First whether a later pair's lcm divides (independent tests, on several threads for a
    // large basis), then, in order, whether a kept earlier one does.
    std::vector<char> later(nb, 0);
    parallelFor(threads, 0, (nb + 63) / 64, [&](int, std::size_t chunk) {
        for (std::size_t a = chunk * 64; a < nb && a < (chunk + 1) * 64; ++a) {
            if (coprime[a]) continue;
            for (std::size_t b = a + 1; b < nb; ++b)
                if (divides(b, a)) {
                    later[a] = 1;
                    break;
                }
        }
    });
    for (std::size_t a = 0; a < nb; ++a) {
        if (coprime[a]) {
            keep[a] = 1;
            continue;
        }
        bool stays = !later[a];
        for (std::size_t b = 0; b < a && stays; ++b)
            if (keep[b] && divides(b, a)) stays = false;
        keep[a] = stays;
    }
    for (std::size_t k = 0; k < nb; ++k) {
        if (!keep[k] || coprime[k]) continue;
        const std::uint32_t g = ctx.basis[k];
        const MonomialTable::Id id = table.insert(&lcm[k * stride]);
        ctx.pairs[degree[k]].push_back(SparsePair{id, g < h ? g : h, g < h ? h : g});
        ++ctx.nbPairs;
    }

    // h joins; the elements whose leading monomial it divides leave.  An input with the same
    // leading monomial as an element takes that element's place, so the basis keeps the order
    // in which its leading monomials first appeared.
    std::size_t kept = 0;
    bool placed = false;
    for (std::size_t k = 0; k < nb; ++k) {
        if (!placed && ctx.basisLead[k] == lh) {
            ctx.basis[kept] = h;
            ctx.basisLead[kept] = lh;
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
        ++kept;
    }
    ctx.basis.resize(kept);
    ctx.basisLead.resize(kept);
    if (!placed) {
        ctx.basis.push_back(h);
        ctx.basisLead.push_back(lh);
    }
    if (table.degree(lh) == 0) ctx.unit = true;
}

template void updatePairs<PrimeField>(F4Context<PrimeField>&, std::uint32_t);
template void updatePairs<BinaryField>(F4Context<BinaryField>&, std::uint32_t);
template void updatePairs<BinaryExtensionField>(F4Context<BinaryExtensionField>&, std::uint32_t);

}  // namespace F4
