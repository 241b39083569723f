// 32-byte kernels; this file is compiled with -mavx2 and reached only through the
// run-time dispatch, after the CPU reported AVX2.
//
// Everything here is either an explicit instantiation of our own kernels or has
// internal linkage: an inline function of a shared header compiled in this file could
// be chosen by the linker for the whole library and carry AVX2 code to every caller.
#include <immintrin.h>

#include <velmora/PrimeRowKernels.h>

namespace F4 {

namespace {

// Brings c into [-half, half], where half is modulo / 2. The remainder of % keeps the sign of c,
// so at most one correction by modulo follows: with modulo 7 and half 3, 12 gives 5 and then -2,
// while -12 gives -5 and then 2.
template <typename W>
W canonicalWord(W c, W modulo, W half) {
    // A multiplier already in range skips the division.
    if (c > half || c < -half) {
        c = W(c % modulo);
        if (c > half) c = W(c - modulo);
        if (c < -half) c = W(c + modulo);
    }
    return c;
}

// One 16-byte vector, the same lane arithmetic as the SSE4.2 kernel.
template <typename W>
inline void step128(__m128i* t, const __m128i* s, __m128i vc, __m128i reduct, __m128i hibound,
                    __m128i lobound) {
    // The loads and stores are the aligned forms, so both t and s must lie on a 16-byte boundary.
    const __m128i x = _mm_load_si128(t);
    const __m128i y = _mm_load_si128(s);
    if constexpr (sizeof(W) == 2) {
        // Working on the absolute value lets one comparison serve both signs; the sign of x is put
        // back before the product is added. The sum is stored without further reduction, so the
        // target holds a representative that may lie outside [-half, half]. Its residue is
        // preserved only if reduct is a multiple of the modulus.
        __m128i a = _mm_abs_epi16(x);
        a = _mm_sub_epi16(a, _mm_and_si128(_mm_cmpgt_epi16(a, hibound), reduct));
        _mm_store_si128(t, _mm_add_epi16(_mm_sign_epi16(a, x), _mm_mullo_epi16(vc, y)));
    } else if constexpr (sizeof(W) == 4) {
        __m128i a = _mm_abs_epi32(x);
        a = _mm_sub_epi32(a, _mm_and_si128(_mm_cmpgt_epi32(a, hibound), reduct));
        _mm_store_si128(t, _mm_add_epi32(_mm_sign_epi32(a, x), _mm_mullo_epi32(vc, y)));
    } else {
        // There is no 64-bit absolute value in these instruction sets, so each sign gets its own
        // comparison. The second one looks at the already lowered z, so reduct must not exceed 2 *
        // hibound + 1, or a lane just lowered would be raised again.
        __m128i z = _mm_sub_epi64(x, _mm_and_si128(_mm_cmpgt_epi64(x, hibound), reduct));
        z = _mm_add_epi64(z, _mm_and_si128(_mm_cmpgt_epi64(lobound, z), reduct));
        _mm_store_si128(t, _mm_add_epi64(z, _mm_mul_epi32(vc, y)));
    }
}

// Same update as step128 on twice as many lanes; t and s must be 32-byte aligned here.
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
        // The multiplication reads only the low 32 bits of each 64-bit lane, as signed numbers,
        // and gives a full 64-bit product. Both vc and y must therefore fit in a signed 32-bit
        // integer.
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

// Canonical reduction in 32-bit lanes, the arithmetic of the 16-byte version (see
// PrimeRowKernelsSse42.cpp) on 8 lanes.
struct Canonical256 {
    // Only a greater-than comparison is used on the lanes, so "t >= p" is written as t > pMinus1.
    __m256i p, pMinus1, half, minusHalf;
    __m256 invFloat;
    __m256d invDouble;
    explicit Canonical256(int modulo)
        : p(_mm256_set1_epi32(modulo)),
          pMinus1(_mm256_set1_epi32(modulo - 1)),
          half(_mm256_set1_epi32(modulo / 2)),
          minusHalf(_mm256_set1_epi32(-(modulo / 2))),
          invFloat(_mm256_set1_ps(1.0f / float(modulo))),
          invDouble(_mm256_set1_pd(1.0 / double(modulo))) {}

    template <bool FromShort>
    __m256i remainder(__m256i x) const {
        __m256i q;
        if constexpr (FromShort) {
            // A 16-bit value is exact in float, so all eight quotients come from one
            // multiplication.
            q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(x), invFloat));
        } else {
            // Only four doubles fit in a vector, so the lower and upper four lanes are divided
            // separately and joined again.
            const __m128i lo = _mm256_cvttpd_epi32(
                _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(x)), invDouble));
            const __m128i hi = _mm256_cvttpd_epi32(
                _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1)), invDouble));
            q = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        }
        // Multiplying by the sign of x makes the difference nonnegative, so a quotient one too
        // small in magnitude is repaired by a single subtraction: for p = 7 and x = 14, a quotient
        // of 1 leaves 7, which becomes 0. The last sign step gives the remainder the sign of x, as
        // % does: -12 gives -5.
        __m256i t = _mm256_sign_epi32(_mm256_sub_epi32(x, _mm256_mullo_epi32(q, p)), x);
        t = _mm256_sub_epi32(t, _mm256_and_si256(_mm256_cmpgt_epi32(t, pMinus1), p));
        return _mm256_sign_epi32(t, x);
    }

    // Expects |r| < p. With p = 7, 5 becomes -2 and -5 becomes 2; a lane lowered by the first step
    // is not raised by the second for odd p.
    __m256i center(__m256i r) const {
        r = _mm256_sub_epi32(r, _mm256_and_si256(_mm256_cmpgt_epi32(r, half), p));
        return _mm256_add_epi32(r, _mm256_and_si256(_mm256_cmpgt_epi32(minusHalf, r), p));
    }

    template <bool FromShort>
    __m256i canonical(__m256i x) const { return center(remainder<FromShort>(x)); }

    template <bool FromShort>
    __m256i mult(__m256i x, __m256i c) const {
        // x is reduced before multiplying to keep the product small; with |c| <= p / 2 and p =
        // 65521 it is at most 65520 * 32760, still below 2^31.
        __m256i y = _mm256_mullo_epi32(remainder<FromShort>(x), c);
        // The two shifts sign-extend the low 16 bits, so 40000 would become -25536. This also
        // keeps y within the range the float quotient accepts.
        if constexpr (FromShort) y = _mm256_srai_epi32(_mm256_slli_epi32(y, 16), 16);
        return canonical<FromShort>(y);
    }
};

// Rewrites row in place. row + first must be 32-byte aligned and last - first a multiple of L,
// since whole vectors are loaded and stored.
template <typename W, typename F>
void forVectors(W* row, int first, int last, F f) {
    constexpr int L = int(32 / sizeof(W));
    for (int i = first; i < last; i += L) {
        __m256i* v = reinterpret_cast<__m256i*>(row + i);
        const __m256i x = _mm256_load_si256(v);
        if constexpr (sizeof(W) == 2) {
            // Sixteen shorts are widened to two sets of eight 32-bit lanes for f. Packing them
            // back saturates, so f must return values that fit in a short.
            const __m256i lo = f(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(x)));
            const __m256i hi = f(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(x, 1)));
            // packs works within 128-bit halves: put the four 64-bit pieces back in order.
            _mm256_store_si256(v, _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8));
        } else {
            _mm256_store_si256(v, f(x));
        }
    }
}

}  // namespace

// Works on the same 16-byte vectors first .. last-1 as the other variants: a leading
// odd vector and a trailing one are done with 16-byte steps, the pairs in between with
// 32-byte steps, which are then 32-byte aligned (rows are 64-byte aligned).
template <typename W>
void addMultRowPrimeAvx2(W* target, const W* source, W c, int start, int end,
                         const PrimeKernelConstants<W>& k) {
    constexpr int L = int(16 / sizeof(W));
    c = canonicalWord(c, k.modulo, k.half);
    // The range is widened to whole vectors, so words just outside [start, end) are updated too
    // and must be valid storage in both rows. For shorts, start = 13 and end = 50 give vectors 1
    // to 6, words 8 to 55: vector 1 alone, the pairs 2-3 and 4-5, then vector 6 alone.
    int v = start / L;
    const int last = (end + L - 1) / L;
    // Without this exit, start = end = 8 with shorts would give v = last = 1 and the odd-vector
    // step would still run.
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

// The template bodies live in this source file, so other files can link only to the word types
// instantiated here.
template void addMultRowPrimeAvx2<short>(short*, const short*, short, int, int,
                                         const PrimeKernelConstants<short>&);
template void addMultRowPrimeAvx2<int>(int*, const int*, int, int, int,
                                       const PrimeKernelConstants<int>&);
template void addMultRowPrimeAvx2<long>(long*, const long*, long, int, int,
                                        const PrimeKernelConstants<long>&);

// Scalar code on the head and tail of [start, end) outside whole 32-byte vectors.
template <typename W>
void normalizeRowPrimeAvx2(W* row, int start, int end, W modulo) {
    constexpr int L = int(32 / sizeof(W));
    // Unlike in addMultRowPrimeAvx2, the range is shrunk to the whole vectors inside it. For
    // shorts, start = 5 and end = 50 give first = 16 and last = 48, leaving words 5 to 15 and 48
    // to 49 to the scalar code.
    const int first = (start + L - 1) / L * L, last = end / L * L;
    // Canonical256 works in 32-bit lanes, so 8-byte words take the scalar path entirely.
    if constexpr (sizeof(W) == 8) {
        normalizeRowPrimeScalar(row, start, end, modulo);
    } else if (first >= last) {
        // No whole vector lies inside. The split must not be tried: for shorts, start = 17 and end
        // = 30 give first = 32, and the scalar head would run past end.
        normalizeRowPrimeScalar(row, start, end, modulo);
    } else {
        normalizeRowPrimeScalar(row, start, first, modulo);
        const Canonical256 k(modulo);
        forVectors(row, first, last, [&k](__m256i x) { return k.canonical<sizeof(W) == 2>(x); });
        normalizeRowPrimeScalar(row, last, end, modulo);
    }
}

template <typename W>
void multRowPrimeAvx2(W* row, W c, int start, int end, W modulo) {
    constexpr int L = int(32 / sizeof(W));
    const int first = (start + L - 1) / L * L, last = end / L * L;
    if constexpr (sizeof(W) == 8) {
        multRowPrimeScalar(row, c, start, end, modulo);
    } else if (first >= last) {
        multRowPrimeScalar(row, c, start, end, modulo);
    } else {
        // Reducing c first gives head, vectors and tail the same multiplier and provides the bound
        // on |c| that Canonical256::mult relies on.
        c = canonicalWord(c, modulo, W(modulo / 2));
        multRowPrimeScalar(row, c, start, first, modulo);
        const Canonical256 k(modulo);
        const __m256i vc = _mm256_set1_epi32(c);
        // The template argument selects float quotients for shorts and double quotients for ints.
        forVectors(row, first, last, [&k, vc](__m256i x) { return k.mult<sizeof(W) == 2>(x, vc); });
        multRowPrimeScalar(row, c, last, end, modulo);
    }
}

template void normalizeRowPrimeAvx2<short>(short*, int, int, short);
template void normalizeRowPrimeAvx2<int>(int*, int, int, int);
template void normalizeRowPrimeAvx2<long>(long*, int, int, long);
template void multRowPrimeAvx2<short>(short*, short, int, int, short);
template void multRowPrimeAvx2<int>(int*, int, int, int, int);
template void multRowPrimeAvx2<long>(long*, long, int, int, long);

}  // namespace F4
