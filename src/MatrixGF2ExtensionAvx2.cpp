// AVX2 variant of the eight-row GF(2^n) kernel for 32-bit words: one 32-byte vector
// holds the products of a column for all eight rows, halving the lookups of the
// 16-byte kernel.  Compiled with -mavx2; reached only through the dispatcher after the
// CPU has been asked (BinaryKernelPath::Avx2).
//
// This file includes no library header with inline code: whatever it instantiated
// would be AVX2 code that the linker might pick for the whole library.  The field
// parameters come in as arguments.

#include <immintrin.h>

namespace F4 {

namespace {

using Word = unsigned;

inline __m256i timesGeneratorLanes(__m256i y, __m256i mask, __m256i modulo) {
    const __m256i shifted = _mm256_slli_epi32(y, 1);
    const __m256i clear = _mm256_cmpeq_epi32(_mm256_and_si256(shifted, mask), _mm256_setzero_si256());
    return _mm256_xor_si256(shifted, _mm256_andnot_si256(clear, modulo));
}

// a[col] lane r = row r of column col  ->  a[r] lane col = column col of row r.
inline void transpose8x8(__m256i* a) {
    const __m256i t0 = _mm256_unpacklo_epi32(a[0], a[1]), t1 = _mm256_unpackhi_epi32(a[0], a[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(a[2], a[3]), t3 = _mm256_unpackhi_epi32(a[2], a[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(a[4], a[5]), t5 = _mm256_unpackhi_epi32(a[4], a[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(a[6], a[7]), t7 = _mm256_unpackhi_epi32(a[6], a[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    a[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    a[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    a[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    a[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    a[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    a[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    a[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    a[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

}  // namespace

// rows[r][x] ^= c[r] * p[x] mod P for r < 8, x in [s, e); P = modulo, 2^n = mask.
void addMultEightRowsGF2Extension32Avx2(unsigned* const* rows, const unsigned* c, const unsigned* p,
                                        int s, int e, unsigned modulo32, unsigned mask32) {
    constexpr int NW = 8;  // windows of 4 bits
    alignas(32) __m256i table[NW][16];
    {
        const __m256i mask = _mm256_set1_epi32(int(mask32));
        const __m256i modulo = _mm256_set1_epi32(int(modulo32));
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
        for (int w = 0; w < NW; ++w) {
            __m256i* t = table[w];
            const __m256i e1 = x;
            const __m256i e2 = timesGeneratorLanes(e1, mask, modulo);
            const __m256i e4 = timesGeneratorLanes(e2, mask, modulo);
            const __m256i e8 = timesGeneratorLanes(e4, mask, modulo);
            t[0] = _mm256_setzero_si256();
            t[1] = e1;
            t[2] = e2;
            t[3] = _mm256_xor_si256(e1, e2);
            t[4] = e4;
            t[5] = _mm256_xor_si256(e4, e1);
            t[6] = _mm256_xor_si256(e4, e2);
            t[7] = _mm256_xor_si256(e4, t[3]);
            for (int j = 0; j < 8; ++j) t[8 + j] = _mm256_xor_si256(e8, t[j]);
            x = timesGeneratorLanes(e8, mask, modulo);
        }
    }
    int x = s;
    for (; x + 8 <= e; x += 8) {
        const __m256i pv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x));
        if (_mm256_testz_si256(pv, pv)) continue;
        __m256i acc[8];
#pragma GCC unroll 8
        for (int col = 0; col < 8; ++col) {
            const Word y = p[x + col];
            __m256i a = table[0][y & 15];
#pragma GCC unroll 8
            for (int w = 1; w < NW; ++w) a = _mm256_xor_si256(a, table[w][(y >> (4 * w)) & 15]);
            acc[col] = a;
        }
        transpose8x8(acc);
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) {
            __m256i* row = reinterpret_cast<__m256i*>(rows[r] + x);
            _mm256_storeu_si256(row, _mm256_xor_si256(_mm256_loadu_si256(row), acc[r]));
        }
    }
    if (x < e) {
        const Word* lanes = reinterpret_cast<const Word*>(&table[0][0]);
        for (; x < e; ++x) {
            const Word y = p[x];
            if (y == 0) continue;
            for (int r = 0; r < 8; ++r) {
                Word a = 0;
                for (int w = 0; w < NW; ++w) a ^= lanes[(w * 16 + ((y >> (4 * w)) & 15)) * 8 + r];
                rows[r][x] ^= a;
            }
        }
    }
}

}  // namespace F4
