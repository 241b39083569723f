// AVX2 variant of the GF(2) exclusive-or kernel; this file is compiled with -mavx2 and
// only reached after the CPU has been asked (BinaryKernelPath::Avx2).

#include <immintrin.h>

#include <velmora/BinaryRowKernels.h>

namespace F4 {

// Adds one row of GF(2) bytes to another over the columns [start, end), taking the widest vectors
// first and single bytes last. Both pointers mark column 0 of their rows, so start is an offset
// into both. The loads and stores are unaligned ones, so start can be any column, and an empty
// range leaves the target as it was.
void xorRowGF2Avx2(unsigned char* target, const unsigned char* source, int start, int end) {
    int x = start;
    for (; x + 128 <= end; x += 128) {
        __m256i* t = reinterpret_cast<__m256i*>(target + x);
        const __m256i* s = reinterpret_cast<const __m256i*>(source + x);
        const __m256i a0 = _mm256_xor_si256(_mm256_loadu_si256(t + 0), _mm256_loadu_si256(s + 0));
        const __m256i a1 = _mm256_xor_si256(_mm256_loadu_si256(t + 1), _mm256_loadu_si256(s + 1));
        const __m256i a2 = _mm256_xor_si256(_mm256_loadu_si256(t + 2), _mm256_loadu_si256(s + 2));
        const __m256i a3 = _mm256_xor_si256(_mm256_loadu_si256(t + 3), _mm256_loadu_si256(s + 3));
        _mm256_storeu_si256(t + 0, a0);
        _mm256_storeu_si256(t + 1, a1);
        _mm256_storeu_si256(t + 2, a2);
        _mm256_storeu_si256(t + 3, a3);
    }
    for (; x + 32 <= end; x += 32) {
        __m256i* t = reinterpret_cast<__m256i*>(target + x);
        _mm256_storeu_si256(
            t, _mm256_xor_si256(_mm256_loadu_si256(t),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + x))));
    }
    // Fewer than 32 bytes are left here, so one step suffices and at most 15 bytes reach the last
    // loop: 190 bytes split as 128 + 32 + 16 + 14.
    if (x + 16 <= end) {
        __m128i* t = reinterpret_cast<__m128i*>(target + x);
        _mm_storeu_si128(t, _mm_xor_si128(_mm_loadu_si128(t),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x))));
        x += 16;
    }
    for (; x < end; ++x) target[x] ^= source[x];
}

}  // namespace F4
