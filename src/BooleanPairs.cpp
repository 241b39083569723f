// Pair queue and Gebauer-Moeller update of the Boolean engine.

#include <velmora/BooleanIdeal.h>
#include <velmora/BooleanWorkers.h>

#include <algorithm>
#include <cstdint>

#include "BooleanMonomialIndex.h"

namespace F4 {

void BooleanIdeal::queue(const Pair& p) {
    const std::size_t d = std::size_t(degreeOf(p));
    if (_byDegree.size() <= d) _byDegree.resize(d + 1);
    _byDegree[d].push_back(p);
    ++_queued;
}

std::vector<BooleanIdeal::Pair> BooleanIdeal::takeLowestDegree(int& degree) {
    for (std::size_t d = 0; d < _byDegree.size(); ++d) {
        if (_byDegree[d].empty()) continue;
        degree = int(d);
        std::vector<Pair> taken;
        taken.swap(_byDegree[d]);
        _queued -= std::int64_t(taken.size());
        return taken;
    }
    degree = 0;
    return {};
}

namespace {

// A possible pair (g, h) of a new element h, g one of the elements before it.
struct Candidate {
    BooleanMonomial lcm;
    int element;
    bool coprime;
};

}  // namespace

// The new pairs (g, h) of h with the elements g before it, given as candidates in the order of
// the basis.  Criterion M drops (g, h) when some lcm(g', h) divides lcm(g, h) properly; among
// the rest with one lcm, criterion F keeps one (the first element's), and none when one of them
// has coprime leading monomials (the product criterion).
static void regularPairs(int h, std::vector<Candidate>& candidates, std::vector<BooleanIdeal::Pair>& out) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return booleanDegree(a.lcm) < booleanDegree(b.lcm) || (booleanDegree(a.lcm) == booleanDegree(b.lcm) && a.lcm < b.lcm);
    });
    // Distinct lcms, increasing degree; an lcm survives M when no distinct lcm of lower degree
    // divides it.
    std::vector<BooleanMonomial> kept;
    for (std::size_t i = 0; i < candidates.size();) {
        std::size_t j = i;
        bool coprime = false;
        while (j < candidates.size() && candidates[j].lcm == candidates[i].lcm) coprime |= candidates[j++].coprime;
        const BooleanMonomial l = candidates[i].lcm;
        bool divided = false;
        for (BooleanMonomial k : kept)
            if (booleanDivides(k, l)) {
                divided = true;
                break;
            }
        // Every distinct lcm takes part in criterion M, kept or not: a pair dropped by F or
        // the product criterion still stands for its lcm.
        if (!divided && !coprime) out.push_back(BooleanIdeal::Pair{l, candidates[i].element, h, BooleanIdeal::PairKind::Regular, h});
        if (!divided) kept.push_back(l);
        i = j;
    }
}

void BooleanIdeal::insert(int first) {
    const int last = int(_polys.size());
    if (last <= first) return;
    const int fresh = last - first;
    // Every element that is active at some insertion, in the order of the basis: the active
    // ones, then the new ones.  An element leaves the basis at the first new element inserted
    // after it whose leading monomial divides its own: removedAt (last when none).  The basis
    // that new element h sees is then every element before it with removedAt >= h, in this
    // order, which is what inserting the new elements one at a time gives; so each new
    // element's pairs are found on their own, in parallel, and queued in the order of the
    // elements.
    const std::size_t old = _active.size();
    std::vector<int> element(_active);
    std::vector<BooleanMonomial> lead(_activeLm);
    BooleanMonomialIndex newLeading(std::size_t(fresh) * 2);
    for (int h = first; h < last; ++h) {
        element.push_back(h);
        lead.push_back(lm(h));
        newLeading.insert(lm(h), h);
    }
    const std::size_t total = element.size();
    std::vector<int> removedAt(total, last);
    constexpr std::int64_t CHUNK = 256, PARALLEL_WORK = std::int64_t(1) << 16;
    auto chunks = [&](std::size_t n) { return std::int64_t((n + CHUNK - 1) / CHUNK); };
    _workers->run(chunks(total), booleanTeamForWork(std::int64_t(total) * 32, PARALLEL_WORK, _threads),
                  [&](std::int64_t chunk, int) {
                      const std::size_t q1 = std::min(total, std::size_t(chunk + 1) * CHUNK);
                      for (std::size_t q = std::size_t(chunk) * CHUNK; q < q1; ++q) {
                          const int after = q < old ? first : element[q] + 1;
                          const BooleanMonomial l = lead[q];
                          int at = last;
                          // The new leading monomials dividing l: among its divisors when
                          // there are fewer of those than new elements after it.
                          if (booleanDegree(l) < 20 && (std::int64_t(1) << booleanDegree(l)) < std::int64_t(last - after)) {
                              for (BooleanMonomial sub = l;; sub = (sub - 1) & l) {
                                  const int h = newLeading.find(sub);
                                  if (h >= after && h < at) at = h;
                                  if (sub == 0) break;
                              }
                          } else {
                              for (int h = after; h < last && at == last; ++h)
                                  if (booleanDivides(lm(h), l)) at = h;
                          }
                          removedAt[q] = at;
                      }
                  });
    std::vector<std::vector<Pair>> pairs(static_cast<std::size_t>(fresh));
    _workers->run(fresh, booleanTeamForWork(std::int64_t(fresh) * std::int64_t(total), PARALLEL_WORK, _threads),
                  [&](std::int64_t k, int) {
                      const int h = first + int(k);
                      const BooleanMonomial lh = lm(h);
                      std::vector<Candidate> candidates;
                      candidates.reserve(old + std::size_t(k));
                      for (std::size_t q = 0; q < old + std::size_t(k); ++q)
                          if (removedAt[q] >= h) candidates.push_back({lead[q] | lh, element[q], (lead[q] & lh) == 0});
                      regularPairs(h, candidates, pairs[std::size_t(k)]);
                  });
    for (int h = first; h < last; ++h) {
        for (const Pair& p : pairs[std::size_t(h - first)]) queue(p);
        // Field pairs of h: xi*h for every variable xi of LM(h), unless every term holds xi
        // (then xi*h = h).
        const BooleanPolynomial& p = _polys[std::size_t(h)];
        BooleanMonomial common = ~BooleanMonomial(0);
        for (BooleanMonomial t : p) common &= t;
        for (BooleanMonomial rest = lm(h) & ~common; rest; rest &= rest - 1)
            queue(Pair{lm(h), h, __builtin_ctzll(rest), PairKind::Field, h});
    }
    _active.clear();
    _activeLm.clear();
    for (std::size_t q = 0; q < total; ++q)
        if (removedAt[q] == last) {
            _active.push_back(element[q]);
            _activeLm.push_back(lead[q]);
        }
}

void BooleanIdeal::applyCriterionB(int first) {
    const int last = int(_polys.size());
    if (first >= last) return;
    // Drop the pair (a, b) for a new element h when LM(h) divides its lcm and neither lcm(a, h)
    // nor lcm(b, h) is its lcm.  A field pair (g, xi) has the lcm LM(g)*xi with xi squared:
    // LM(h) divides it when it divides LM(g); lcm(g, h) is LM(g), never the pair's;
    // lcm(xi^2+xi, h) is the pair's exactly when LM(h) or LM(h)*xi is LM(g).  The new leading
    // monomials are distinct; those dividing an lcm are found among its divisors when there
    // are fewer of those than new elements.
    BooleanMonomialIndex index(std::size_t(last - first));
    int lowest = 64;
    for (int j = first; j < last; ++j) {
        index.insert(lm(j), j);
        lowest = std::min(lowest, booleanDegree(lm(j)));
    }
    auto drops = [&](const Pair& p, int j) {
        const BooleanMonomial lh = lm(j);
        switch (p.kind) {
            case PairKind::Regular:
                return (lm(p.first) | lh) != p.lcm && (lm(p.second) | lh) != p.lcm;
            case PairKind::Field:
                return lh != p.lcm && (lh | booleanVariable(p.second)) != p.lcm;
            case PairKind::Input:
                return false;
        }
        return false;
    };
    auto dropped = [&](const Pair& p) {
        if (p.kind == PairKind::Input) return false;
        const int from = std::max(first, p.creator + 1);
        if (from >= last) return false;
        const BooleanMonomial l = p.lcm;
        const int d = booleanDegree(l);
        if (d < 20 && (std::int64_t(1) << d) < std::int64_t(last - from)) {
            for (BooleanMonomial sub = l;; sub = (sub - 1) & l) {
                const int j = index.find(sub);
                if (j >= from && drops(p, j)) return true;
                if (sub == 0) break;
            }
            return false;
        }
        for (int j = from; j < last; ++j)
            if (booleanDivides(lm(j), l) && drops(p, j)) return true;
        return false;
    };
    std::vector<char> drop;
    for (std::size_t d = std::size_t(lowest); d < _byDegree.size(); ++d) {
        std::vector<Pair>& pairs = _byDegree[d];
        drop.assign(pairs.size(), 0);
        // A pair costs up to 2^d lookups or a pass over the new elements.
        const std::int64_t count = std::int64_t(pairs.size());
        const std::int64_t cost = std::min(std::int64_t(1) << std::min(int(d), 20), std::int64_t(last - first));
        constexpr std::int64_t CHUNK = 1024, PARALLEL_WORK = std::int64_t(1) << 18;
        _workers->run((count + CHUNK - 1) / CHUNK, booleanTeamForWork(count * cost, PARALLEL_WORK, _threads), [&](std::int64_t chunk, int) {
            const std::int64_t i1 = std::min(count, (chunk + 1) * CHUNK);
            for (std::int64_t i = chunk * CHUNK; i < i1; ++i) drop[std::size_t(i)] = dropped(pairs[std::size_t(i)]);
        });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < pairs.size(); ++i)
            if (!drop[i]) pairs[kept++] = pairs[i];
        _queued -= std::int64_t(pairs.size() - kept);
        pairs.resize(kept);
    }
}

}  // namespace F4
