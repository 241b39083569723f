// Dense row kernels of the Z/pZ block of a sparse step: the scalar forms and the 16-byte
// forms (two 64-bit lanes; the library is built for SSE4.2).  The 32 x 32 -> 64-bit products
// are those of _mm_mul_epu32 on zero-extended coefficients.

#include "SparseReduction.h"

#include <immintrin.h>

namespace F4 {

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
        const __m128i a = _mm_loadu_si128(target);
        const __m128i product = _mm_mul_epu32(r, vv);
        // a < product as unsigned words: the signed compare of both with the sign bit flipped.
        const __m128i borrow = _mm_cmpgt_epi64(_mm_xor_si128(product, sign), _mm_xor_si128(a, sign));
        _mm_storeu_si128(target, _mm_add_epi64(_mm_sub_epi64(a, product), _mm_and_si128(borrow, square)));
    }
    subMulRowPrimeWrapScalar(acc + k, row + k, count - k, v, p2);
}

}  // namespace F4
