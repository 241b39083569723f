// Dense row kernels of the Z/pZ block of a sparse step: the scalar forms and the 16-byte
// forms (two 64-bit lanes; the library is built for SSE4.2).  The 32 x 32 -> 64-bit products
// are those of _mm_mul_epu32 on zero-extended coefficients.

#include "SparseReduction.h"

#include <immintrin.h>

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

template <unsigned G>
void subMulRowsPrimeWrapSse42(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                              std::size_t count, const std::uint32_t* v, std::uint64_t p2) {
    static_assert(G % 2 == 0, "whole vectors of two lanes");
    constexpr unsigned vectors = G / 2;
    __m128i vv[vectors];
    for (unsigned h = 0; h < vectors; ++h)
        vv[h] = _mm_cvtepu32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + 2 * h)));
    const __m128i square = _mm_set1_epi64x(static_cast<long long>(p2));
    const __m128i sign = _mm_set1_epi64x(static_cast<long long>(0x8000000000000000ULL));
    for (std::size_t k = 0; k < count; ++k) {
        const __m128i c = _mm_set1_epi32(int(coefficients[k]));
        __m128i* target = reinterpret_cast<__m128i*>(acc + G * std::size_t(columns[k]));
        for (unsigned h = 0; h < vectors; ++h)
            _mm_store_si128(target + h, subtractWrapping(_mm_load_si128(target + h), _mm_mul_epu32(c, vv[h]), square, sign));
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
                                              std::size_t, const std::uint32_t*, std::uint64_t);
VELMORA_ROW_GROUP(kPrimeRowGroup)
VELMORA_ROW_GROUP(kPrimeNarrowRowGroup)
#undef VELMORA_ROW_GROUP

}  // namespace F4
