// Lane-group products of the small extension fields (see ExtensionLaneTables.h).  The table of
// a multiplier vector is built in 64-bit words, lanes side by side (a shift of the whole word
// and masks that keep each lane's bits in place); the multiply-accumulate is one xor of a
// table entry per window and one into the accumulator group for each entry, in a plain form
// on four 64-bit words, an SSE2 form on two 128-bit registers and an AVX2 form (in
// ExtensionLaneTablesAvx2.cpp) on one 256-bit register.

#include <velmora/ExtensionLaneTables.h>

#include <emmintrin.h>
#include <stdexcept>
#include <string>

namespace F4 {

namespace {

std::uint64_t repeatLane(std::uint64_t x, int laneBits) {
    std::uint64_t r = 0;
    for (int s = 0; s < 64; s += laneBits) r |= x << s;
    return r;
}

}  // namespace

LaneGroupTuning& laneGroupTuning() {
    static LaneGroupTuning tuning;
    return tuning;
}

ExtensionLaneTables::ExtensionLaneTables(std::uint64_t modulus, int degree)
    : _degree(degree), _windows((degree + 3) / 4), _laneBits(degree <= 8 ? 8 : 16) {
    if (degree < 1 || degree > maxDegree || (modulus >> degree) != 1)
        throw std::invalid_argument("ExtensionLaneTables: no defining polynomial of degree " +
                                    std::to_string(degree) + " in 1.." + std::to_string(maxDegree));
    const std::uint64_t low = (std::uint64_t(1) << degree) - 1;
    _mask = repeatLane(low & ~std::uint64_t(1), _laneBits);
    _units = repeatLane(1, _laneBits);
    _modulus = modulus & low;
}

// Each lane x < 2^n: (x << 1) keeps bits 1 .. n - 1 of the lane in the lane, the bit n - 1
// of x decides whether P mod t^n is added; that product of a 0/1 lane by a constant below
// 2^n stays in its lane.  Inline here: the member is not inlined across the library's
// exported symbol.
inline LaneGroup timesTLanes(const LaneGroup& v, int degree, std::uint64_t mask, std::uint64_t units,
                             std::uint64_t modulus) {
    LaneGroup r;
    for (int i = 0; i < LaneGroup::wordCount; ++i) {
        const std::uint64_t x = v.words[i];
        const std::uint64_t top = (x >> (degree - 1)) & units;
        r.words[i] = ((x << 1) & mask) ^ (top * modulus);
    }
    return r;
}

LaneGroup ExtensionLaneTables::timesT(const LaneGroup& v) const {
    return timesTLanes(v, _degree, _mask, _units, _modulus);
}

void ExtensionLaneTables::build(const LaneGroup& v, LaneGroup* products) const {
    LaneGroup power = v;  // V * t^(4w + b)
    for (int w = 0; w < _windows; ++w) {
        LaneGroup* table = products + 16 * w;
        table[0] = LaneGroup{};
        for (int b = 0; b < 4; ++b) {
            const int bit = 1 << b;
            for (int x = 0; x < bit; ++x)
                for (int i = 0; i < LaneGroup::wordCount; ++i)
                    table[bit + x].words[i] = table[x].words[i] ^ power.words[i];
            power = timesTLanes(power, _degree, _mask, _units, _modulus);
        }
    }
}

template <typename C>
void addMulLanesScalar(LaneGroup* acc, const std::uint32_t* columns, const C* coefficients, std::size_t count,
                       const LaneGroup* products, int windows) {
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t c = coefficients[k];
        LaneGroup p{};
        for (int w = 0; w < windows; ++w) {
            const LaneGroup& e = products[16 * w + ((c >> (4 * w)) & 15)];
            for (int i = 0; i < LaneGroup::wordCount; ++i) p.words[i] ^= e.words[i];
        }
        LaneGroup& a = acc[columns[k]];
        for (int i = 0; i < LaneGroup::wordCount; ++i) a.words[i] ^= p.words[i];
    }
}

namespace {

template <int Windows, typename C>
void addMulLanesSse2Windows(LaneGroup* acc, const std::uint32_t* columns, const C* coefficients,
                            std::size_t count, const LaneGroup* products) {
    const __m128i* table = reinterpret_cast<const __m128i*>(products);  // two registers an entry
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t c = coefficients[k];
        const __m128i* e = table + 2 * (c & 15);
        __m128i p0 = _mm_load_si128(e), p1 = _mm_load_si128(e + 1);
        for (int w = 1; w < Windows; ++w) {
            e = table + 2 * (16 * w + ((c >> (4 * w)) & 15));
            p0 = _mm_xor_si128(p0, _mm_load_si128(e));
            p1 = _mm_xor_si128(p1, _mm_load_si128(e + 1));
        }
        __m128i* a = reinterpret_cast<__m128i*>(acc + columns[k]);
        _mm_store_si128(a, _mm_xor_si128(_mm_load_si128(a), p0));
        _mm_store_si128(a + 1, _mm_xor_si128(_mm_load_si128(a + 1), p1));
    }
}

}  // namespace

template <typename C>
void addMulLanesSse2(LaneGroup* acc, const std::uint32_t* columns, const C* coefficients, std::size_t count,
                     const LaneGroup* products, int windows) {
    switch (windows) {
        case 1: return addMulLanesSse2Windows<1, C>(acc, columns, coefficients, count, products);
        case 2: return addMulLanesSse2Windows<2, C>(acc, columns, coefficients, count, products);
        case 3: return addMulLanesSse2Windows<3, C>(acc, columns, coefficients, count, products);
        case 4: return addMulLanesSse2Windows<4, C>(acc, columns, coefficients, count, products);
    }
    addMulLanesScalar(acc, columns, coefficients, count, products, windows);
}

template void addMulLanesScalar<std::uint8_t>(LaneGroup*, const std::uint32_t*, const std::uint8_t*, std::size_t, const LaneGroup*, int);
template void addMulLanesSse2<std::uint8_t>(LaneGroup*, const std::uint32_t*, const std::uint8_t*, std::size_t, const LaneGroup*, int);
template void addMulLanesScalar<std::uint16_t>(LaneGroup*, const std::uint32_t*, const std::uint16_t*, std::size_t, const LaneGroup*, int);
template void addMulLanesSse2<std::uint16_t>(LaneGroup*, const std::uint32_t*, const std::uint16_t*, std::size_t, const LaneGroup*, int);
template void addMulLanesScalar<std::uint64_t>(LaneGroup*, const std::uint32_t*, const std::uint64_t*, std::size_t, const LaneGroup*, int);
template void addMulLanesSse2<std::uint64_t>(LaneGroup*, const std::uint32_t*, const std::uint64_t*, std::size_t, const LaneGroup*, int);

}  // namespace F4
