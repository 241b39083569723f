// 32-byte kernels; this file is compiled with -mavx2 and reached only through the
// run-time dispatch, after the CPU reported AVX2.
//
// Everything here is either an explicit instantiation of our own kernels or has
// internal linkage: an inline function of a shared header compiled in this file could
// be chosen by the linker for the whole library and carry AVX2 code to every caller.
#include <immintrin.h>

#include "PrimeRowKernels.h"

namespace F4 {

namespace {

template <typename W>
W canonicalMultiplier(W c, const PrimeKernelConstants<W>& k) {
    if (c > k.half || c < -k.half) {
        c = W(c % k.modulo);
        if (c > k.half) c = W(c - k.modulo);
        if (c < -k.half) c = W(c + k.modulo);
    }
    return c;
}

// One 16-byte vector, the same lane arithmetic as the SSE4.2 kernel.
template <typename W>
inline void step128(__m128i* t, const __m128i* s, __m128i vc, __m128i reduct, __m128i hibound,
                    __m128i lobound) {
    const __m128i x = _mm_load_si128(t);
    const __m128i y = _mm_load_si128(s);
    if constexpr (sizeof(W) == 2) {
        __m128i a = _mm_abs_epi16(x);
        a = _mm_sub_epi16(a, _mm_and_si128(_mm_cmpgt_epi16(a, hibound), reduct));
        _mm_store_si128(t, _mm_add_epi16(_mm_sign_epi16(a, x), _mm_mullo_epi16(vc, y)));
    } else if constexpr (sizeof(W) == 4) {
        __m128i a = _mm_abs_epi32(x);
        a = _mm_sub_epi32(a, _mm_and_si128(_mm_cmpgt_epi32(a, hibound), reduct));
        _mm_store_si128(t, _mm_add_epi32(_mm_sign_epi32(a, x), _mm_mullo_epi32(vc, y)));
    } else {
        __m128i z = _mm_sub_epi64(x, _mm_and_si128(_mm_cmpgt_epi64(x, hibound), reduct));
        z = _mm_add_epi64(z, _mm_and_si128(_mm_cmpgt_epi64(lobound, z), reduct));
        _mm_store_si128(t, _mm_add_epi64(z, _mm_mul_epi32(vc, y)));
    }
}

template <typename W>
inline void step256(__m256i* t, const __m256i* s, __m256i vc, __m256i reduct, __m256i hibound,
                    __m256i lobound) {
    const __m256i x = _mm256_load_si256(t);
    const __m256i y = _mm256_load_si256(s);
    if constexpr (sizeof(W) == 2) {
        __m256i a = _mm256_abs_epi16(x);
        a = _mm256_sub_epi16(a, _mm256_and_si256(_mm256_cmpgt_epi16(a, hibound), reduct));
        _mm256_store_si256(t, _mm256_add_epi16(_mm256_sign_epi16(a, x), _mm256_mullo_epi16(vc, y)));
    } else if constexpr (sizeof(W) == 4) {
        __m256i a = _mm256_abs_epi32(x);
        a = _mm256_sub_epi32(a, _mm256_and_si256(_mm256_cmpgt_epi32(a, hibound), reduct));
        _mm256_store_si256(t, _mm256_add_epi32(_mm256_sign_epi32(a, x), _mm256_mullo_epi32(vc, y)));
    } else {
        __m256i z = _mm256_sub_epi64(x, _mm256_and_si256(_mm256_cmpgt_epi64(x, hibound), reduct));
        z = _mm256_add_epi64(z, _mm256_and_si256(_mm256_cmpgt_epi64(lobound, z), reduct));
        _mm256_store_si256(t, _mm256_add_epi64(z, _mm256_mul_epi32(vc, y)));
    }
}

template <typename W>
__m128i broadcast128(W v) {
    if constexpr (sizeof(W) == 2) return _mm_set1_epi16(v);
    else if constexpr (sizeof(W) == 4) return _mm_set1_epi32(v);
    else return _mm_set1_epi64x(v);
}

template <typename W>
__m256i broadcast256(W v) {
    if constexpr (sizeof(W) == 2) return _mm256_set1_epi16(v);
    else if constexpr (sizeof(W) == 4) return _mm256_set1_epi32(v);
    else return _mm256_set1_epi64x(v);
}

}  // namespace

// Works on the same 16-byte vectors first .. last-1 as the other variants: a leading
// odd vector and a trailing one are done with 16-byte steps, the pairs in between with
// 32-byte steps, which are then 32-byte aligned (rows are 64-byte aligned).
template <typename W>
void addMultRowPrimeAvx2(W* target, const W* source, W c, int start, int end,
                         const PrimeKernelConstants<W>& k) {
    constexpr int L = int(16 / sizeof(W));
    c = canonicalMultiplier(c, k);
    int v = start / L;
    const int last = (end + L - 1) / L;
    if (v >= last) return;
    __m128i* t = reinterpret_cast<__m128i*>(target);
    const __m128i* s = reinterpret_cast<const __m128i*>(source);
    const __m128i vc = broadcast128(c), reduct = broadcast128(k.reduct),
                  hibound = broadcast128(k.hibound), lobound = broadcast128(W(-k.hibound));
    if (v & 1) {
        step128<W>(t + v, s + v, vc, reduct, hibound, lobound);
        ++v;
    }
    const __m256i wc = broadcast256(c), wreduct = broadcast256(k.reduct),
                  whibound = broadcast256(k.hibound), wlobound = broadcast256(W(-k.hibound));
    for (; v + 2 <= last; v += 2)
        step256<W>(reinterpret_cast<__m256i*>(t + v), reinterpret_cast<const __m256i*>(s + v), wc,
                   wreduct, whibound, wlobound);
    if (v < last) step128<W>(t + v, s + v, vc, reduct, hibound, lobound);
}

template void addMultRowPrimeAvx2<short>(short*, const short*, short, int, int,
                                         const PrimeKernelConstants<short>&);
template void addMultRowPrimeAvx2<int>(int*, const int*, int, int, int,
                                       const PrimeKernelConstants<int>&);
template void addMultRowPrimeAvx2<long>(long*, const long*, long, int, int,
                                        const PrimeKernelConstants<long>&);

}  // namespace F4
