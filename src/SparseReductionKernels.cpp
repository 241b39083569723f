// Dense row kernels of the Z/pZ block of a sparse step: the scalar forms and the 16-byte
// forms (two 64-bit lanes; the library is built for SSE4.2).  The 32 x 32 -> 64-bit products
// are those of _mm_mul_epu32 on zero-extended coefficients.

#include "SparseReduction.h"

#include <immintrin.h>

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

namespace F4 {

namespace {

// a - product, plus square where that borrows, lane by lane.
inline __m128i subtractWrapping(__m128i a, __m128i product, __m128i square, __m128i sign) {
    // a < product as unsigned words: the signed compare of both with the sign bit flipped.
    const __m128i borrow = _mm_cmpgt_epi64(_mm_xor_si128(product, sign), _mm_xor_si128(a, sign));
    return _mm_add_epi64(_mm_sub_epi64(a, product), _mm_and_si128(borrow, square));
}

}  // namespace

void addMulRowPrimeScalar(std::uint64_t* acc, const std::uint32_t* row, std::size_t count, std::uint32_t m) {
    for (std::size_t k = 0; k < count; ++k) acc[k] += std::uint64_t(m) * row[k];
}

void subMulRowPrimeWrapScalar(std::uint64_t* acc, const std::uint32_t* row, std::size_t count, std::uint32_t v,
                              std::uint64_t p2) {
    for (std::size_t k = 0; k < count; ++k) acc[k] = sparse::subtractWrapping(acc[k], std::uint64_t(v) * row[k], p2);
}

void addMulRowPrimeSse42(std::uint64_t* acc, const std::uint32_t* row, std::size_t count, std::uint32_t m) {
    const __m128i mm = _mm_set1_epi64x(m);
    std::size_t k = 0;
    for (; k + 2 <= count; k += 2) {
        const __m128i r = _mm_cvtepu32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + k)));
        __m128i* target = reinterpret_cast<__m128i*>(acc + k);
        _mm_storeu_si128(target, _mm_add_epi64(_mm_loadu_si128(target), _mm_mul_epu32(r, mm)));
    }
    addMulRowPrimeScalar(acc + k, row + k, count - k, m);
}

void subMulRowPrimeWrapSse42(std::uint64_t* acc, const std::uint32_t* row, std::size_t count, std::uint32_t v,
                             std::uint64_t p2) {
    const __m128i vv = _mm_set1_epi64x(v);
    const __m128i square = _mm_set1_epi64x(static_cast<long long>(p2));
    const __m128i sign = _mm_set1_epi64x(static_cast<long long>(0x8000000000000000ULL));
    std::size_t k = 0;
    for (; k + 2 <= count; k += 2) {
        const __m128i r = _mm_cvtepu32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + k)));
        __m128i* target = reinterpret_cast<__m128i*>(acc + k);
        _mm_storeu_si128(target, subtractWrapping(_mm_loadu_si128(target), _mm_mul_epu32(r, vv), square, sign));
    }
    subMulRowPrimeWrapScalar(acc + k, row + k, count - k, v, p2);
}

template <unsigned G>
void addMulRowsPrimeScalar(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                           std::size_t count, const std::uint32_t* m) {
    for (std::size_t k = 0; k < count; ++k) {
        std::uint64_t* target = acc + std::size_t(G) * columns[k];
        const std::uint64_t c = coefficients[k];
        for (unsigned j = 0; j < G; ++j) target[j] += m[j] * c;
    }
}

template <unsigned G>
void subMulRowsPrimeWrapScalar(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                               std::size_t count, const std::uint32_t* v, std::uint64_t p2) {
    for (std::size_t k = 0; k < count; ++k) {
        std::uint64_t* target = acc + std::size_t(G) * columns[k];
        const std::uint64_t c = coefficients[k];
        for (unsigned j = 0; j < G; ++j) target[j] = sparse::subtractWrapping(target[j], v[j] * c, p2);
    }
}

template <unsigned G>
void subMulRowsPrimeFlippedScalar(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                                  std::size_t count, const std::uint32_t* v, std::uint64_t q) {
    constexpr std::uint64_t flip = 0x8000000000000000ULL;
    for (std::size_t k = 0; k < count; ++k) {
        std::uint64_t* target = acc + std::size_t(G) * columns[k];
        const std::uint64_t c = coefficients[k];
        for (unsigned j = 0; j < G; ++j)
            target[j] = sparse::subtractWrapping(target[j] ^ flip, v[j] * c, q) ^ flip;
    }
}

// Each group is G / 2 vectors of two lanes.
template <unsigned G>
void addMulRowsPrimeSse42(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                          std::size_t count, const std::uint32_t* m) {
    static_assert(G % 2 == 0, "whole vectors of two lanes");
    constexpr unsigned vectors = G / 2;
    __m128i mm[vectors];
    for (unsigned h = 0; h < vectors; ++h)
        mm[h] = _mm_cvtepu32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m + 2 * h)));
    for (std::size_t k = 0; k < count; ++k) {
        // _mm_mul_epu32 reads the low half of each 64-bit lane: a 32-bit broadcast will do.
        const __m128i c = _mm_set1_epi32(int(coefficients[k]));
        __m128i* target = reinterpret_cast<__m128i*>(acc + G * std::size_t(columns[k]));
        for (unsigned h = 0; h < vectors; ++h)
            _mm_store_si128(target + h, _mm_add_epi64(_mm_load_si128(target + h), _mm_mul_epu32(c, mm[h])));
    }
}

namespace {

// The two ways a group kernel takes a product off a word (see subtractWrapping and the
// flipped words), with their constant.
struct WrapStep {
    static __m128i apply(__m128i w, __m128i product, __m128i square) {
        return subtractWrapping(w, product, square, _mm_set1_epi64x(static_cast<long long>(0x8000000000000000ULL)));
    }
};
struct FlippedStep {
    // w - product borrows exactly when the new word is greater than w as a signed word.
    static __m128i apply(__m128i w, __m128i product, __m128i multiple) {
        const __m128i d = _mm_sub_epi64(w, product);
        return _mm_add_epi64(d, _mm_and_si128(_mm_cmpgt_epi64(d, w), multiple));
    }
};

// A group kernel on the runs of four lanes (two vectors) whose bit is set in Live.  A lane
// whose multiplier is 0 keeps its word (taking off 0 never borrows), so four such lanes are
// left alone.
template <class Step, unsigned G, unsigned Live>
void subMulRowsLive(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                    std::size_t count, const std::uint32_t* v, std::uint64_t constant) {
    constexpr unsigned vectors = G / 2;
    __m128i vv[vectors];
    for (unsigned h = 0; h < vectors; ++h)
        vv[h] = _mm_cvtepu32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + 2 * h)));
    const __m128i k = _mm_set1_epi64x(static_cast<long long>(constant));
    for (std::size_t e = 0; e < count; ++e) {
        const __m128i c = _mm_set1_epi32(int(coefficients[e]));
        __m128i* target = reinterpret_cast<__m128i*>(acc + G * std::size_t(columns[e]));
        for (unsigned h = 0; h < vectors; ++h)
            if (Live >> (h / 2) & 1)
                _mm_store_si128(target + h, Step::apply(_mm_load_si128(target + h), _mm_mul_epu32(c, vv[h]), k));
    }
}

using GroupKernel = void (*)(std::uint64_t*, const std::uint32_t*, const std::uint32_t*, std::size_t,
                             const std::uint32_t*, std::uint64_t);

template <class Step, unsigned G, unsigned... Live>
constexpr std::array<GroupKernel, sizeof...(Live)> liveKernels(std::integer_sequence<unsigned, Live...>) {
    return {subMulRowsLive<Step, G, Live>...};
}

// The kernel of the pattern of runs of four lanes that have a multiplier other than 0.
template <class Step, unsigned G>
void subMulRowsByLiveRuns(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                          std::size_t count, const std::uint32_t* v, std::uint64_t constant) {
    static_assert(G % 4 == 0 && G <= 32, "whole runs of four lanes, at most eight of them");
    static constexpr auto kernels = liveKernels<Step, G>(std::make_integer_sequence<unsigned, 1u << (G / 4)>());
    unsigned live = 0;
    for (unsigned j = 0; j < G; ++j) live |= unsigned(v[j] != 0) << (j / 4);
    kernels[live](acc, columns, coefficients, count, v, constant);
}

}  // namespace

template <unsigned G>
void subMulRowsPrimeWrapSse42(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                              std::size_t count, const std::uint32_t* v, std::uint64_t p2) {
    subMulRowsByLiveRuns<WrapStep, G>(acc, columns, coefficients, count, v, p2);
}

template <unsigned G>
void subMulRowsPrimeFlippedSse42(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                                 std::size_t count, const std::uint32_t* v, std::uint64_t q) {
    subMulRowsByLiveRuns<FlippedStep, G>(acc, columns, coefficients, count, v, q);
}

Montgomery16::Montgomery16(std::uint32_t modulus) {
    if (modulus < 3 || modulus >= (1u << 16) || modulus % 2 == 0)
        throw std::invalid_argument("Montgomery16: the modulus " + std::to_string(modulus) +
                                    " is not odd and between 3 and 2^16");
    p = std::uint16_t(modulus);
    // Newton's iteration for the inverse modulo 2^16: x p = 1 mod 2^3 for odd p, and each
    // step doubles the bits that are right.
    std::uint32_t x = modulus;
    for (int i = 0; i < 3; ++i) x *= 2 - modulus * x;
    inverse = std::uint16_t(x);
    r2 = std::uint16_t((std::uint64_t(1) << 32) % modulus);
}

template <unsigned G>
void subMulRowsPrime16Scalar(std::uint16_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                             std::size_t count, const std::uint16_t* v, const Montgomery16& modulus) {
    const std::uint32_t p = modulus.p;
    for (std::size_t k = 0; k < count; ++k) {
        std::uint16_t* target = acc + std::size_t(G) * columns[k];
        for (unsigned j = 0; j < G; ++j)
            target[j] = std::uint16_t((target[j] + p - std::uint32_t(v[j]) * coefficients[k] % p) % p);
    }
}

namespace {

// a b 2^-16 mod p, canonical, for a and b below p (Montgomery's product: with q = lo p^-1 mod
// 2^16, a b - q p is (hi - floor(q p / 2^16)) 2^16, and that difference lies in (-p, p)).
inline __m128i montgomeryProduct(__m128i a, __m128i b, __m128i p, __m128i inverse) {
    const __m128i lo = _mm_mullo_epi16(a, b), hi = _mm_mulhi_epu16(a, b);
    const __m128i u = _mm_mulhi_epu16(_mm_mullo_epi16(lo, inverse), p);
    const __m128i atLeast = _mm_cmpeq_epi16(_mm_max_epu16(hi, u), hi);
    return _mm_add_epi16(_mm_sub_epi16(hi, u), _mm_andnot_si128(atLeast, p));
}

// a - b mod p for canonical a and b.
inline __m128i subtractModulo(__m128i a, __m128i b, __m128i p) {
    const __m128i atLeast = _mm_cmpeq_epi16(_mm_max_epu16(a, b), a);
    return _mm_add_epi16(_mm_sub_epi16(a, b), _mm_andnot_si128(atLeast, p));
}

}  // namespace

// Each group is G / 8 vectors of eight lanes.  The multipliers go to Montgomery form once
// (v 2^32 2^-16 = v 2^16), so that the product of each entry comes out as plain v c mod p.
template <unsigned G>
void subMulRowsPrime16Sse42(std::uint16_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                            std::size_t count, const std::uint16_t* v, const Montgomery16& modulus) {
    static_assert(G % 8 == 0, "whole vectors of eight lanes");
    constexpr unsigned vectors = G / 8;
    const __m128i p = _mm_set1_epi16(short(modulus.p));
    const __m128i inverse = _mm_set1_epi16(short(modulus.inverse));
    const __m128i r2 = _mm_set1_epi16(short(modulus.r2));
    __m128i vv[vectors];
    for (unsigned h = 0; h < vectors; ++h)
        vv[h] = montgomeryProduct(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 8 * h)), r2, p, inverse);
    for (std::size_t k = 0; k < count; ++k) {
        const __m128i c = _mm_set1_epi16(short(coefficients[k]));
        __m128i* target = reinterpret_cast<__m128i*>(acc + G * std::size_t(columns[k]));
        for (unsigned h = 0; h < vectors; ++h)
            _mm_store_si128(target + h,
                            subtractModulo(_mm_load_si128(target + h), montgomeryProduct(c, vv[h], p, inverse), p));
    }
}

#define VELMORA_ROW_GROUP(G)                                                                                      \
    template void addMulRowsPrimeScalar<G>(std::uint64_t*, const std::uint32_t*, const std::uint32_t*, std::size_t, \
                                           const std::uint32_t*);                                                \
    template void subMulRowsPrimeWrapScalar<G>(std::uint64_t*, const std::uint32_t*, const std::uint32_t*,          \
                                               std::size_t, const std::uint32_t*, std::uint64_t);                \
    template void addMulRowsPrimeSse42<G>(std::uint64_t*, const std::uint32_t*, const std::uint32_t*, std::size_t,  \
                                          const std::uint32_t*);                                                 \
    template void subMulRowsPrimeWrapSse42<G>(std::uint64_t*, const std::uint32_t*, const std::uint32_t*,           \
                                              std::size_t, const std::uint32_t*, std::uint64_t);                \
    template void subMulRowsPrimeFlippedScalar<G>(std::uint64_t*, const std::uint32_t*, const std::uint32_t*,       \
                                                  std::size_t, const std::uint32_t*, std::uint64_t);             \
    template void subMulRowsPrimeFlippedSse42<G>(std::uint64_t*, const std::uint32_t*, const std::uint32_t*,        \
                                                 std::size_t, const std::uint32_t*, std::uint64_t);              \
    template void subMulRowsPrime16Scalar<G>(std::uint16_t*, const std::uint32_t*, const std::uint32_t*,            \
                                             std::size_t, const std::uint16_t*, const Montgomery16&);            \
    template void subMulRowsPrime16Sse42<G>(std::uint16_t*, const std::uint32_t*, const std::uint32_t*,             \
                                            std::size_t, const std::uint16_t*, const Montgomery16&);
VELMORA_ROW_GROUP(kPrimeRowGroup)
VELMORA_ROW_GROUP(kPrimeNarrowRowGroup)
#undef VELMORA_ROW_GROUP

}  // namespace F4
