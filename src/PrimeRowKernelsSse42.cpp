// 16-byte kernels (SSE4.2; the library's baseline is x86-64-v2).
#include <immintrin.h>

#include <velmora/PrimeRowKernels.h>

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

namespace {

// Canonical reduction in 32-bit lanes (see PrimeRowKernels.h).  x rem p: the quotient
// q read from the reciprocal has the sign of x and |q| is trunc(|x| / p) or one less:
// the relative error of x * (1/p) is below 2^-23 in float and 2^-52 in double, while
// |x| / p is at least 1/p away from the next integer above it when it is not one, and
// 2^-23 * |x| / p < 1/p for |x| <= 2^15 (float), 2^-52 * |x| / p < 1/p for any 32-bit x
// (double).  So r = x - q*p (exact modulo 2^32, and small) times the sign of x lies in
// [0, 2p), and one correction gives the remainder times that sign.
struct Canonical128 {
    __m128i p, pMinus1, half, minusHalf;
    __m128 invFloat;
    __m128d invDouble;
    explicit Canonical128(int modulo)
        : p(_mm_set1_epi32(modulo)),
          pMinus1(_mm_set1_epi32(modulo - 1)),
          half(_mm_set1_epi32(modulo / 2)),
          minusHalf(_mm_set1_epi32(-(modulo / 2))),
          invFloat(_mm_set1_ps(1.0f / float(modulo))),
          invDouble(_mm_set1_pd(1.0 / double(modulo))) {}

    // Float serves |x| <= 2^15 (16-bit words), double any 32-bit x.
    template <bool FromShort>
    __m128i remainder(__m128i x) const {
        __m128i q;
        if constexpr (FromShort) {
            q = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(x), invFloat));
        } else {
            const __m128i lo = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(x), invDouble));
            const __m128i hi =
                _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(x, x)), invDouble));
            q = _mm_unpacklo_epi64(lo, hi);
        }
        __m128i t = _mm_sign_epi32(_mm_sub_epi32(x, _mm_mullo_epi32(q, p)), x);
        t = _mm_sub_epi32(t, _mm_and_si128(_mm_cmpgt_epi32(t, pMinus1), p));
        return _mm_sign_epi32(t, x);
    }

    // A remainder (|r| < p) into [-h, h].
    __m128i center(__m128i r) const {
        r = _mm_sub_epi32(r, _mm_and_si128(_mm_cmpgt_epi32(r, half), p));
        return _mm_add_epi32(r, _mm_and_si128(_mm_cmpgt_epi32(minusHalf, r), p));
    }

    template <bool FromShort>
    __m128i canonical(__m128i x) const { return center(remainder<FromShort>(x)); }

    // canonical(W((x rem p) * c)), the product narrowed to the word as the scalar code does.
    template <bool FromShort>
    __m128i mult(__m128i x, __m128i c) const {
        __m128i y = _mm_mullo_epi32(remainder<FromShort>(x), c);
        if constexpr (FromShort) y = _mm_srai_epi32(_mm_slli_epi32(y, 16), 16);
        return canonical<FromShort>(y);
    }
};

// f applied to every 16-byte vector of row in [first, last) (multiples of the vector
// length), in 32-bit lanes.
template <typename W, typename F>
void forVectors(W* row, int first, int last, F f) {
    constexpr int L = int(16 / sizeof(W));
    for (int i = first; i < last; i += L) {
        __m128i* v = reinterpret_cast<__m128i*>(row + i);
        const __m128i x = _mm_load_si128(v);
        if constexpr (sizeof(W) == 2) {
            const __m128i lo = f(_mm_cvtepi16_epi32(x));
            const __m128i hi = f(_mm_cvtepi16_epi32(_mm_unpackhi_epi64(x, x)));
            _mm_store_si128(v, _mm_packs_epi32(lo, hi));  // canonical values fit
        } else {
            _mm_store_si128(v, f(x));
        }
    }
}

}  // namespace

// Scalar code on the unaligned head and tail of [start, end), vectors in between.
template <typename W>
void normalizeRowPrimeSse42(W* row, int start, int end, W modulo) {
    constexpr int L = int(16 / sizeof(W));
    const int first = (start + L - 1) / L * L, last = end / L * L;
    if constexpr (sizeof(W) == 8) {
        normalizeRowPrimeScalar(row, start, end, modulo);
    } else if (first >= last) {
        normalizeRowPrimeScalar(row, start, end, modulo);
    } else {
        normalizeRowPrimeScalar(row, start, first, modulo);
        const Canonical128 k(modulo);
        forVectors(row, first, last, [&k](__m128i x) { return k.canonical<sizeof(W) == 2>(x); });
        normalizeRowPrimeScalar(row, last, end, modulo);
    }
}

template <typename W>
void multRowPrimeSse42(W* row, W c, int start, int end, W modulo) {
    constexpr int L = int(16 / sizeof(W));
    const int first = (start + L - 1) / L * L, last = end / L * L;
    if constexpr (sizeof(W) == 8) {
        multRowPrimeScalar(row, c, start, end, modulo);
    } else if (first >= last) {
        multRowPrimeScalar(row, c, start, end, modulo);
    } else {
        c = canonicalPrime(c, modulo, W(modulo / 2));
        multRowPrimeScalar(row, c, start, first, modulo);
        const Canonical128 k(modulo);
        const __m128i vc = _mm_set1_epi32(c);
        forVectors(row, first, last, [&k, vc](__m128i x) { return k.mult<sizeof(W) == 2>(x, vc); });
        multRowPrimeScalar(row, c, last, end, modulo);
    }
}

template void addMultRowPrimeSse42<short>(short*, const short*, short, int, int,
                                          const PrimeKernelConstants<short>&);
template void addMultRowPrimeSse42<int>(int*, const int*, int, int, int,
                                        const PrimeKernelConstants<int>&);
template void addMultRowPrimeSse42<long>(long*, const long*, long, int, int,
                                         const PrimeKernelConstants<long>&);
template void normalizeRowPrimeSse42<short>(short*, int, int, short);
template void normalizeRowPrimeSse42<int>(int*, int, int, int);
template void normalizeRowPrimeSse42<long>(long*, int, int, long);
template void multRowPrimeSse42<short>(short*, short, int, int, short);
template void multRowPrimeSse42<int>(int*, int, int, int, int);
template void multRowPrimeSse42<long>(long*, long, int, int, long);

}  // namespace F4
