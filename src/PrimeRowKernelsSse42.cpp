// 16-byte kernels (SSE4.2; the library's baseline is x86-64-v2).
#include <immintrin.h>

#include "PrimeRowKernels.h"

namespace F4 {

template <typename W>
void addMultRowPrimeSse42(W* target, const W* source, W c, int start, int end,
                          const PrimeKernelConstants<W>& k) {
    constexpr int L = int(16 / sizeof(W));
    c = canonicalPrime(c, k.modulo, k.half);
    __m128i* t = reinterpret_cast<__m128i*>(target);
    const __m128i* s = reinterpret_cast<const __m128i*>(source);
    const int first = start / L;
    const int last = (end + L - 1) / L;
    if constexpr (sizeof(W) == 2) {
        // |c| <= 125 and |y| <= 125: the 16-bit low product is exact.
        const __m128i vc = _mm_set1_epi16(c);
        const __m128i reduct = _mm_set1_epi16(k.reduct);
        const __m128i hibound = _mm_set1_epi16(k.hibound);
        for (int v = first; v < last; ++v) {
            const __m128i x = _mm_load_si128(t + v);
            __m128i a = _mm_abs_epi16(x);
            a = _mm_sub_epi16(a, _mm_and_si128(_mm_cmpgt_epi16(a, hibound), reduct));
            a = _mm_sign_epi16(a, x);
            _mm_store_si128(t + v, _mm_add_epi16(a, _mm_mullo_epi16(vc, _mm_load_si128(s + v))));
        }
    } else if constexpr (sizeof(W) == 4) {
        // |c| <= 32760 and |y| <= 32760: the 32-bit low product is exact.
        const __m128i vc = _mm_set1_epi32(c);
        const __m128i reduct = _mm_set1_epi32(k.reduct);
        const __m128i hibound = _mm_set1_epi32(k.hibound);
        for (int v = first; v < last; ++v) {
            const __m128i x = _mm_load_si128(t + v);
            __m128i a = _mm_abs_epi32(x);
            a = _mm_sub_epi32(a, _mm_and_si128(_mm_cmpgt_epi32(a, hibound), reduct));
            a = _mm_sign_epi32(a, x);
            _mm_store_si128(t + v, _mm_add_epi32(a, _mm_mullo_epi32(vc, _mm_load_si128(s + v))));
        }
    } else {
        // pmuldq multiplies the low 32 bits of each lane as signed integers: exact for
        // |c|, |y| <= h < 2^31.
        const __m128i vc = _mm_set1_epi64x(c);
        const __m128i reduct = _mm_set1_epi64x(k.reduct);
        const __m128i hibound = _mm_set1_epi64x(k.hibound);
        const __m128i lobound = _mm_set1_epi64x(-k.hibound);
        for (int v = first; v < last; ++v) {
            __m128i x = _mm_load_si128(t + v);
            x = _mm_sub_epi64(x, _mm_and_si128(_mm_cmpgt_epi64(x, hibound), reduct));
            x = _mm_add_epi64(x, _mm_and_si128(_mm_cmpgt_epi64(lobound, x), reduct));
            _mm_store_si128(t + v, _mm_add_epi64(x, _mm_mul_epi32(vc, _mm_load_si128(s + v))));
        }
    }
}

template void addMultRowPrimeSse42<short>(short*, const short*, short, int, int,
                                          const PrimeKernelConstants<short>&);
template void addMultRowPrimeSse42<int>(int*, const int*, int, int, int,
                                        const PrimeKernelConstants<int>&);
template void addMultRowPrimeSse42<long>(long*, const long*, long, int, int,
                                         const PrimeKernelConstants<long>&);

}  // namespace F4
