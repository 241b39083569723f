#include <velmora/MonomialTable.h>

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

#include <velmora/MemoryBudget.h>

#include "WorkerPool.h"

namespace F4 {

MonomialTable::MonomialTable(int nbVariable) : _n(nbVariable) {
    // Fixed seeds: the ids of a computation, and so its results, never depend on the run.
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    for (int i = 0; i < _n; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        _weight.push_back(state | 1);
    }
    // Up to 64 variables share the 64 bits evenly; a variable with several bits gets the
    // thresholds 0, 1, 2, ... (exponent > threshold).  Beyond 64 variables the first 64 get one bit.
    const int bits = _n == 0 ? 0 : (_n <= 64 ? 64 / _n : 1);
    for (int i = 0; i < _n && i < 64; ++i)
        for (int k = 0; k < bits; ++k) {
            _bitVariable.push_back(std::uint16_t(i));
            _bitThreshold.push_back(std::uint8_t(k));
        }
    _slots.assign(1024, Slot{0, 0});
    _slotMask = _slots.size() - 1;
    _exponents.assign(PADDING, 0);
    _chunks = (_n + 15) / 16;
    const int last = _n - 16 * (_chunks - 1);  // 1..16 bytes
    _lastChunkBits = _chunks == 0 ? 0 : (last == 16 ? 0xFFFFu : (1u << last) - 1);
    _scratch.assign(scratchBytes(), 0);
}

std::uint64_t MonomialTable::maskOf(const std::uint8_t* e) const {
    std::uint64_t m = 0;
    for (std::size_t b = 0; b < _bitVariable.size(); ++b)
        if (e[_bitVariable[b]] > _bitThreshold[b]) m |= std::uint64_t(1) << b;
    return m;
}

namespace {
// The hash is linear in the exponents, so nearby monomials have structured hashes: mix every
// bit into the low ones before they choose the slot.
inline std::size_t slotOf(std::uint64_t hash) {
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 33;
    return std::size_t(hash);
}
}  // namespace

void MonomialTable::grow() {
    checkAllocation(_slots.size() * 2 * sizeof(Slot) + _hash.capacity() * (sizeof(std::uint64_t) * 2 + 4 + std::size_t(_n)));
    _slots.assign(_slots.size() * 2, Slot{0, 0});
    _slotMask = _slots.size() - 1;
    for (Id id = 0; id < Id(_hash.size()); ++id) {
        std::size_t s = slotOf(_hash[id]) & _slotMask;
        while (_slots[s].id != 0) s = (s + 1) & _slotMask;
        _slots[s] = Slot{id + 1, std::uint32_t(_hash[id] >> 32)};
    }
}

template <bool WIDE>
std::size_t MonomialTable::locate(const std::uint8_t* e, std::uint64_t hash) const {
    std::size_t s = slotOf(hash) & _slotMask;
    const std::uint32_t check = std::uint32_t(hash >> 32);
    for (;;) {
        const Slot slot = _slots[s];
        if (slot.id == 0) return s;
        if (slot.check == check) {
            const std::uint8_t* f = exponents(slot.id - 1);
            if (WIDE ? sameWide(f, e) : std::equal(e, e + _n, f)) return s;
        }
        s = (s + 1) & _slotMask;
    }
}

bool MonomialTable::sameWide(const std::uint8_t* f, const std::uint8_t* e) const {
    for (int c = 0; c < _chunks; ++c) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 16 * c));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 16 * c));
        const std::uint32_t bits = c + 1 < _chunks ? 0xFFFFu : _lastChunkBits;
        if ((std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & bits) != bits) return false;
    }
    return true;
}

MonomialTable::Id MonomialTable::find(const std::uint8_t* e, std::uint64_t hash, int degree) {
    return place(locate<false>(e, hash), e, hash, degree);
}

MonomialTable::Id MonomialTable::place(std::size_t s, const std::uint8_t* e, std::uint64_t hash, int degree) {
    if (_slots[s].id != 0) return _slots[s].id - 1;
    return insertAt(s, e, hash, degree, maskOf(e));
}

MonomialTable::Id MonomialTable::insertAt(std::size_t s, const std::uint8_t* e, std::uint64_t hash, int degree,
                                          std::uint64_t mask) {
    const std::uint32_t check = std::uint32_t(hash >> 32);
    if (_hash.size() > 0xFFFFFFF0ULL) throw std::overflow_error("monomial table: more than 2^32 monomials");
    const Id id = Id(_hash.size());
    _slots[s] = Slot{id + 1, check};
    _exponents.insert(_exponents.end() - PADDING, e, e + _n);
    _degree.push_back(degree);
    _mask.push_back(mask);
    _hash.push_back(hash);
    if (2 * _hash.size() > _slots.size()) grow();
    return id;
}

MonomialTable::Id MonomialTable::insert(const std::uint8_t* e) {
    std::uint64_t hash = 0;
    int degree = 0;
    for (int i = 0; i < _n; ++i) {
        hash += _weight[std::size_t(i)] * e[i];
        degree += e[i];
    }
    return find(e, hash, degree);
}

bool MonomialTable::addWide(const std::uint8_t* ea, const std::uint8_t* eb, std::uint8_t* out) const {
    // An exponent past 255 is where the wrapping sum and the saturating one differ.  The
    // bytes after the last exponent are another monomial's or padding: they are added too and
    // ignored.
    for (int c = 0; c < _chunks; ++c) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ea + 16 * c));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(eb + 16 * c));
        const __m128i sum = _mm_add_epi8(x, y);
        const std::uint32_t bits = c + 1 < _chunks ? 0xFFFFu : _lastChunkBits;
        if ((std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(sum, _mm_adds_epu8(x, y)))) & bits) != bits) return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * c), sum);
    }
    return true;
}

MonomialTable::Id MonomialTable::product(Id a, Id b) {
    const std::uint8_t* ea = exponents(a);
    const std::uint8_t* eb = exponents(b);
    std::uint8_t* out = _scratch.data();
    if (!addWide(ea, eb, out))
        for (int i = 0; i < _n; ++i)
            if (ea[i] + eb[i] > MAX_EXPONENT)
                throw std::overflow_error("monomial product: exponent of variable " + std::to_string(i) + " above " +
                                          std::to_string(MAX_EXPONENT));
    const int degree = _degree[a] + _degree[b];
    if (degree > MAX_DEGREE)
        throw std::overflow_error("monomial degree " + std::to_string(degree) + " above " +
                                  std::to_string(MAX_DEGREE));
    const std::uint64_t hash = _hash[a] + _hash[b];
    return place(locate<true>(out, hash), out, hash, degree);
}

MonomialTable::Id MonomialTable::findProduct(Id a, Id b, std::uint8_t* out) const {
    if (!addWide(exponents(a), exponents(b), out) || _degree[a] + _degree[b] > MAX_DEGREE) return NONE;
    const Slot slot = _slots[locate<true>(out, _hash[a] + _hash[b])];
    return slot.id == 0 ? NONE : slot.id - 1;
}

bool MonomialTable::findProducts(Id a, const Id* b, Id* out, std::size_t count, std::uint8_t* scratch) const {
    constexpr std::size_t far = 16, near = 8, next = 3;
    const std::uint64_t hashA = _hash[a];
    bool missed = false;
    for (std::size_t k = 0; k < count; ++k) {
        if (k + far < count) {
            __builtin_prefetch(&_hash[b[k + far]]);
            __builtin_prefetch(exponents(b[k + far]));
            __builtin_prefetch(&_degree[b[k + far]]);
        }
        if (k + near < count) __builtin_prefetch(&_slots[slotOf(hashA + _hash[b[k + near]]) & _slotMask]);
        if (k + next < count) {
            const Slot slot = _slots[slotOf(hashA + _hash[b[k + next]]) & _slotMask];
            if (slot.id != 0) __builtin_prefetch(exponents(slot.id - 1));
        }
        out[k] = findProduct(a, b[k], scratch);
        missed |= out[k] == NONE;
    }
    return missed;
}

void MonomialTable::products(const Id* a, const Id* b, Id* out, std::size_t count) {
    // Three stages: far ahead, the factors' hashes and exponents; nearer, the slot where the
    // product's hash points (the hashes are in the cache by then); just ahead, the monomial
    // that slot holds, which locate compares.  Prefetches are hints only: a slot that moves when
    // the table grows costs a miss, nothing more.
    constexpr std::size_t far = 16, near = 8, next = 2;
    for (std::size_t k = 0; k < count; ++k) {
        if (k + far < count) {
            __builtin_prefetch(&_hash[b[k + far]]);
            __builtin_prefetch(exponents(b[k + far]));
            __builtin_prefetch(&_degree[b[k + far]]);
        }
        if (k + near < count)
            __builtin_prefetch(&_slots[slotOf(_hash[a[k + near]] + _hash[b[k + near]]) & _slotMask]);
        if (k + next < count) {
            const Slot slot = _slots[slotOf(_hash[a[k + next]] + _hash[b[k + next]]) & _slotMask];
            if (slot.id != 0) __builtin_prefetch(exponents(slot.id - 1));
        }
        out[k] = product(a[k], b[k]);
    }
}

namespace {

// The distinct products of one part of a batch, in the order of their first places there: a
// hash table of their exponent vectors (16-byte pieces), small enough for the caches when the
// products repeat.
struct DistinctProducts {
    std::size_t stride = 0;
    std::vector<std::uint64_t> hash;
    std::vector<std::uint32_t> first;      // the first place of each
    std::vector<std::uint8_t> exponents;   // stride bytes each
    std::vector<std::uint32_t> slots;      // index + 1, 0 for an empty slot
    std::vector<std::uint32_t> which;      // for each place of the part, its product's index
    std::vector<std::uint32_t> global;     // for each product, its index among the batch's

    const std::uint8_t* at(std::size_t d) const { return &exponents[d * stride]; }
    // The index of the product with these exponents (stride bytes; `same` compares the
    // exponents alone, not the bytes after them), added at `place` when new.
    template <class Same>
    std::uint32_t find(std::uint64_t h, const std::uint8_t* e, std::uint32_t place, Same same) {
        if (2 * (hash.size() + 1) > slots.size()) grow();
        const std::size_t mask = slots.size() - 1;
        for (std::size_t s = slotOf(h) & mask;; s = (s + 1) & mask) {
            const std::uint32_t k = slots[s];
            if (k == 0) {
                slots[s] = std::uint32_t(hash.size() + 1);
                hash.push_back(h);
                first.push_back(place);
                exponents.insert(exponents.end(), e, e + stride);
                return std::uint32_t(hash.size() - 1);
            }
            if (hash[k - 1] == h && same(at(k - 1), e)) return k - 1;
        }
    }
    void grow() {
        slots.assign(std::max<std::size_t>(1024, 2 * slots.size()), 0);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t d = 0; d < hash.size(); ++d) {
            std::size_t s = slotOf(hash[d]) & mask;
            while (slots[s] != 0) s = (s + 1) & mask;
            slots[s] = std::uint32_t(d + 1);
        }
    }
};

}  // namespace

void MonomialTable::products(const Id* a, const Id* b, Id* out, std::size_t count, int threads) {
    // Fewer products than this are faster on the calling thread alone.  (From 4 096 on, eco-13
    // at 8 threads gained nothing and fourvar-4 over GF(2^8) at 15 lost 3 ms of 140.)
    constexpr std::size_t smallest = std::size_t(1) << 15;
    if (threads <= 1 || count < smallest || count > 0xFFFFFFF0u) {
        products(a, b, out, count);
        return;
    }
    // Each thread finds the distinct products of its part of the batch; the calling thread
    // merges the parts in order (a product's first place is in the first part that has it)
    // and makes the distinct products in the order of their first places, as one product at
    // a time would; then each part writes the ids.
    const std::size_t parts = std::size_t(threads);
    const std::size_t stride = std::size_t(_chunks) * 16;
    checkAllocation(count * sizeof(std::uint32_t));
    std::vector<PerThread<DistinctProducts>> part(parts);
    std::atomic<bool> beyond{false};
    auto same = [this](const std::uint8_t* x, const std::uint8_t* y) { return sameWide(x, y); };
    parallelFor(threads, 0, parts, [&](int, std::size_t q) {
        DistinctProducts& d = part[q].value;
        d.stride = stride;
        const std::size_t begin = count * q / parts, end = count * (q + 1) / parts;
        d.which.resize(end - begin);
        std::vector<std::uint8_t> e(scratchBytes());
        for (std::size_t k = begin; k < end; ++k) {
            if (!addWide(exponents(a[k]), exponents(b[k]), e.data()) || _degree[a[k]] + _degree[b[k]] > MAX_DEGREE) {
                beyond.store(true, std::memory_order_relaxed);
                return;
            }
            d.which[k - begin] = d.find(_hash[a[k]] + _hash[b[k]], e.data(), std::uint32_t(k), same);
        }
    });
    if (beyond.load()) {
        products(a, b, out, count);  // raises where one product at a time does
        return;
    }
    DistinctProducts merged;
    merged.stride = stride;
    for (PerThread<DistinctProducts>& q : part) {
        DistinctProducts& d = q.value;
        d.global.resize(d.hash.size());
        for (std::size_t k = 0; k < d.hash.size(); ++k) d.global[k] = merged.find(d.hash[k], d.at(k), d.first[k], same);
    }
    // The distinct products are made in the order of their first places, as one product at a
    // time would make them, from the exponents and hashes the parts found; their degrees and
    // masks (a loop over the mask's bits) are computed on the threads first.
    const std::size_t distinct = merged.hash.size();
    std::vector<std::int32_t> degree(distinct);
    std::vector<std::uint64_t> mask(distinct);
    parallelFor(threads, 0, parts, [&](int, std::size_t q) {
        for (std::size_t k = distinct * q / parts; k < distinct * (q + 1) / parts; ++k) {
            degree[k] = _degree[a[merged.first[k]]] + _degree[b[merged.first[k]]];
            mask[k] = maskOf(merged.at(k));
        }
    });
    std::vector<Id> made(distinct);
    constexpr std::size_t ahead = 8;
    for (std::size_t k = 0; k < distinct; ++k) {
        if (k + ahead < distinct) __builtin_prefetch(&_slots[slotOf(merged.hash[k + ahead]) & _slotMask]);
        const std::size_t s = locate<true>(merged.at(k), merged.hash[k]);
        made[k] = _slots[s].id != 0 ? _slots[s].id - 1 : insertAt(s, merged.at(k), merged.hash[k], degree[k], mask[k]);
    }
    parallelFor(threads, 0, parts, [&](int, std::size_t q) {
        const DistinctProducts& d = part[q].value;
        const std::size_t begin = count * q / parts;
        for (std::size_t k = 0; k < d.which.size(); ++k) out[begin + k] = made[d.global[d.which[k]]];
    });
}

void MonomialTable::subtractWide(const std::uint8_t* ea, const std::uint8_t* eb, std::uint8_t* out) const {
    // eb divides ea: the bytes of the exponents do not borrow; those after them are ignored.
    for (int c = 0; c < _chunks; ++c) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ea + 16 * c));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(eb + 16 * c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * c), _mm_sub_epi8(x, y));
    }
}

MonomialTable::Id MonomialTable::quotient(Id a, Id b) {
    std::uint8_t* out = _scratch.data();
    subtractWide(exponents(a), exponents(b), out);
    const std::uint64_t hash = _hash[a] - _hash[b];
    return place(locate<true>(out, hash), out, hash, _degree[a] - _degree[b]);
}

MonomialTable::Id MonomialTable::findQuotient(Id a, Id b, std::uint8_t* out) const {
    subtractWide(exponents(a), exponents(b), out);
    const Slot slot = _slots[locate<true>(out, _hash[a] - _hash[b])];
    return slot.id == 0 ? NONE : slot.id - 1;
}

int MonomialTable::lcmExponents(Id a, Id b, std::uint8_t* out) const {
    const std::uint8_t* ea = exponents(a);
    const std::uint8_t* eb = exponents(b);
    int degree = 0;
    for (int i = 0; i < _n; ++i) {
        out[i] = ea[i] > eb[i] ? ea[i] : eb[i];
        degree += out[i];
    }
    return degree;
}

std::size_t MonomialTable::memoryBytes() const {
    return _exponents.capacity() + _degree.capacity() * 4 + _mask.capacity() * 8 + _hash.capacity() * 8 +
           _slots.capacity() * sizeof(Slot);
}

}  // namespace F4
