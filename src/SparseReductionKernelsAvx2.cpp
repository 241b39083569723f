// The 32-byte forms of the dense Z/pZ row kernels of a sparse step (four 64-bit lanes);
// this file is compiled for AVX2 and called only on a CPU that has it.

#include <velmora/SparseMatrix.h>

#include <immintrin.h>

namespace F4 {

void addMulRowPrimeAvx2(std::uint64_t* acc, const std::uint32_t* row, std::size_t count, std::uint32_t m) {
    const __m256i mm = _mm256_set1_epi64x(m);
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m256i r = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k)));
        __m256i* target = reinterpret_cast<__m256i*>(acc + k);
        _mm256_storeu_si256(target, _mm256_add_epi64(_mm256_loadu_si256(target), _mm256_mul_epu32(r, mm)));
    }
    addMulRowPrimeScalar(acc + k, row + k, count - k, m);
}

void subMulRowPrimeWrapAvx2(std::uint64_t* acc, const std::uint32_t* row, std::size_t count, std::uint32_t v,
                            std::uint64_t p2) {
    const __m256i vv = _mm256_set1_epi64x(v);
    const __m256i square = _mm256_set1_epi64x(static_cast<long long>(p2));
    const __m256i sign = _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL));
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m256i r = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k)));
        __m256i* target = reinterpret_cast<__m256i*>(acc + k);
        const __m256i a = _mm256_loadu_si256(target);
        const __m256i product = _mm256_mul_epu32(r, vv);
        const __m256i borrow = _mm256_cmpgt_epi64(_mm256_xor_si256(product, sign), _mm256_xor_si256(a, sign));
        _mm256_storeu_si256(target, _mm256_add_epi64(_mm256_sub_epi64(a, product), _mm256_and_si256(borrow, square)));
    }
    subMulRowPrimeWrapScalar(acc + k, row + k, count - k, v, p2);
}

}  // namespace F4
