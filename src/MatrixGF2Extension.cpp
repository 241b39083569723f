// GF(2^n) reduction: the three-phase elimination on rows of canonical GF(2^n) words,
// on the calling thread.  Every elimination of one pivot column from a range of rows
// is one grouped pass: the rows of the range that are non-zero in the column are
// updated eight at a time (two at a time for 64-bit words) by kernels that share one
// table lookup per column among the rows of the group.  Every update is an exclusive
// or of canonical products, so entries stay canonical and no row is ever normalized.

#include <immintrin.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "BinaryMatrixChecks.h"
#include <velmora/BinaryRowKernels.h>
#include <velmora/ElementGF2Extension.h>
#include <velmora/Matrix.h>
#include <velmora/Settings.h>

namespace F4 {

namespace {

// Brings a matrix over GF(2^n) to reduced echelon form, on words of 16, 32 or 64 bits.
// echelonizeGF2Extension clears the columns of the given pivots, finds new pivots in the remaining
// rows and then substitutes back. In all three phases groupAddMultRowGF2Extension collects the
// rows to change and hands them to wrappers that pass from elements to raw words. Below these, a
// dispatcher chooses the kernel by the current kernel path. The scalar and 16-byte kernels first
// tabulate the multiples of the row multipliers, then get each product by lookups and exclusive
// ors.
template <typename T>
struct WordOf;
// Gives the raw word behind an element type. The primary template has no definition, so a wrapper
// instantiated for another kind of element fails to compile instead of walking its rows with a
// wrong word size.
template <typename U>
struct WordOf<ElementGF2Extension<U>> {
    using type = U;
};

// table[w][j][r] = j(t) * c[r] * t^(4w) mod P for r < K; lanes K .. LANES-1 are zero.
template <typename U, int K, int LANES>
void buildMultiRowTable(U (*table)[16][LANES], const U* c) {
    using E = ElementGF2Extension<U>;
    // Window w of a word y is (y >> 4w) & 15, and c * y is the exclusive or of one table entry per
    // window. For y = 0xA3 the entries are table[0][3] and table[1][10]; the higher windows hit
    // entry 0, which is zero.
    constexpr int NW = E::NB_WINDOW;
    for (int r = 0; r < LANES; ++r) {
        U x = r < K ? c[r] : U(0);
        for (int w = 0; w < NW; ++w) {
            // x times 1, t, t^2 and t^3 are enough to form all 16 entries, because multiplication
            // distributes over exclusive or: j = 11 = 8 + 2 + 1 gives e8 ^ e2 ^ e1.
            const U e1 = x, e2 = E::timesGenerator(e1), e4 = E::timesGenerator(e2),
                    e8 = E::timesGenerator(e4);
            for (int j = 0; j < 16; ++j)
                table[w][j][r] = U((j & 1 ? e1 : 0) ^ (j & 2 ? e2 : 0) ^ (j & 4 ? e4 : 0) ^
                                   (j & 8 ? e8 : 0));
            // One more factor t takes c * t^(4w+3) to c * t^(4w+4), the base value of window w +
            // 1. The windows must therefore be filled in ascending order.
            x = E::timesGenerator(e8);
        }
    }
}

// ---- 16-byte vectors of lanes of U.

template <typename U>
inline __m128i broadcast(U v) {
    // The casts serve the signed parameters of the intrinsics; the bit pattern is kept, even when
    // the top bit of the word is set.
    if constexpr (sizeof(U) == 2) return _mm_set1_epi16(short(v));
    else if constexpr (sizeof(U) == 4) return _mm_set1_epi32(int(v));
    else return _mm_set1_epi64x((long long)v);
}

// Lane-wise y * t mod P for canonical lanes: shift, then add P where bit n came up.
template <typename U>
inline __m128i timesGeneratorLanes(__m128i y, __m128i mask, __m128i modulo) {
    // The comparison gives all ones in lanes where the tested bit stayed clear, and andnot then
    // leaves modulo in the other lanes only, so each lane is reduced on its own without a branch.
    // The tested bit must still lie inside the lane after the shift: a bit pushed out of it would
    // be lost, and the lane would go unreduced.
    const __m128i zero = _mm_setzero_si128();
    __m128i shifted, clear;
    if constexpr (sizeof(U) == 2) {
        shifted = _mm_slli_epi16(y, 1);
        clear = _mm_cmpeq_epi16(_mm_and_si128(shifted, mask), zero);
    } else if constexpr (sizeof(U) == 4) {
        shifted = _mm_slli_epi32(y, 1);
        clear = _mm_cmpeq_epi32(_mm_and_si128(shifted, mask), zero);
    } else {
        shifted = _mm_slli_epi64(y, 1);
        clear = _mm_cmpeq_epi64(_mm_and_si128(shifted, mask), zero);
    }
    return _mm_xor_si128(shifted, _mm_andnot_si128(clear, modulo));
}

// The table of buildMultiRowTable, built lane-parallel: V vectors per entry.
template <typename U, int K, int V>
void buildMultiRowTableSse42(__m128i (*table)[16][V], const U* c) {
    using E = ElementGF2Extension<U>;
    constexpr int NW = E::NB_WINDOW;
    constexpr int L = 16 / int(sizeof(U));
    const __m128i mask = broadcast<U>(E::MASK), modulo = broadcast<U>(E::MODULO);
    for (int v = 0; v < V; ++v) {
        alignas(16) U lanes[L];
        // Lane l of vector v stands for row v * L + l. Lanes past row K - 1 are set to zero, which
        // avoids reading beyond c[K-1] and stays zero through every multiplication by t.
        for (int l = 0; l < L; ++l) lanes[l] = v * L + l < K ? c[v * L + l] : U(0);
        __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        for (int w = 0; w < NW; ++w) {
            // table[w][j] holds V vectors, so neighbouring values of j lie V vectors apart and e[j
            // * V] is table[w][j][v]. With V = 2 and v = 1, entry 3 is e[6], the vector at offset
            // 7 from the start of the window.
            __m128i* e = &table[w][0][v];
            const __m128i e1 = x;
            const __m128i e2 = timesGeneratorLanes<U>(e1, mask, modulo);
            const __m128i e4 = timesGeneratorLanes<U>(e2, mask, modulo);
            const __m128i e8 = timesGeneratorLanes<U>(e4, mask, modulo);
            // The sums without e8 are kept in variables, so that each of the entries 9 to 15 costs
            // a single exclusive or with e8.
            const __m128i e3 = _mm_xor_si128(e1, e2);
            const __m128i e5 = _mm_xor_si128(e4, e1), e6 = _mm_xor_si128(e4, e2),
                          e7 = _mm_xor_si128(e4, e3);
            e[0 * V] = _mm_setzero_si128();
            e[1 * V] = e1;
            e[2 * V] = e2;
            e[3 * V] = e3;
            e[4 * V] = e4;
            e[5 * V] = e5;
            e[6 * V] = e6;
            e[7 * V] = e7;
            e[8 * V] = e8;
            e[9 * V] = _mm_xor_si128(e8, e1);
            e[10 * V] = _mm_xor_si128(e8, e2);
            e[11 * V] = _mm_xor_si128(e8, e3);
            e[12 * V] = _mm_xor_si128(e8, e4);
            e[13 * V] = _mm_xor_si128(e8, e5);
            e[14 * V] = _mm_xor_si128(e8, e6);
            e[15 * V] = _mm_xor_si128(e8, e7);
            x = timesGeneratorLanes<U>(e8, mask, modulo);
        }
    }
}

// In place: a[col] holds lane r = row r of column col; afterwards a[r] holds lane
// col = column col of row r.
template <typename U>
inline void transposeLanes(__m128i* a) {
    // Eight by eight lanes take three rounds. The first pairs neighbouring columns, so t0 holds
    // columns 0 and 1 of rows 0 to 3. The second joins pairs into runs of four columns, so u0
    // holds columns 0 to 3 of rows 0 and 1, and u4 holds columns 4 to 7 of the same rows. The last
    // joins the halves: the low parts of u0 and u4 make row 0, the high parts row 1.
    if constexpr (sizeof(U) == 2) {
        const __m128i t0 = _mm_unpacklo_epi16(a[0], a[1]), t1 = _mm_unpackhi_epi16(a[0], a[1]);
        const __m128i t2 = _mm_unpacklo_epi16(a[2], a[3]), t3 = _mm_unpackhi_epi16(a[2], a[3]);
        const __m128i t4 = _mm_unpacklo_epi16(a[4], a[5]), t5 = _mm_unpackhi_epi16(a[4], a[5]);
        const __m128i t6 = _mm_unpacklo_epi16(a[6], a[7]), t7 = _mm_unpackhi_epi16(a[6], a[7]);
        const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
        const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
        const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
        const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
        a[0] = _mm_unpacklo_epi64(u0, u4);
        a[1] = _mm_unpackhi_epi64(u0, u4);
        a[2] = _mm_unpacklo_epi64(u1, u5);
        a[3] = _mm_unpackhi_epi64(u1, u5);
        a[4] = _mm_unpacklo_epi64(u2, u6);
        a[5] = _mm_unpackhi_epi64(u2, u6);
        a[6] = _mm_unpacklo_epi64(u3, u7);
        a[7] = _mm_unpackhi_epi64(u3, u7);
    } else if constexpr (sizeof(U) == 4) {
        // Four by four lanes take two rounds. t0 becomes columns 0 and 1 of row 0 followed by
        // columns 0 and 1 of row 1, and t2 the same for columns 2 and 3; their low halves together
        // are row 0 and their high halves row 1. t1 and t3 give rows 2 and 3 in the same way.
        const __m128i t0 = _mm_unpacklo_epi32(a[0], a[1]), t1 = _mm_unpackhi_epi32(a[0], a[1]);
        const __m128i t2 = _mm_unpacklo_epi32(a[2], a[3]), t3 = _mm_unpackhi_epi32(a[2], a[3]);
        a[0] = _mm_unpacklo_epi64(t0, t2);
        a[1] = _mm_unpackhi_epi64(t0, t2);
        a[2] = _mm_unpacklo_epi64(t1, t3);
        a[3] = _mm_unpackhi_epi64(t1, t3);
    } else {
        // Both results are computed before either is stored, since a[0] is an input of the second
        // one as well.
        const __m128i t0 = _mm_unpacklo_epi64(a[0], a[1]), t1 = _mm_unpackhi_epi64(a[0], a[1]);
        a[0] = t0;
        a[1] = t1;
    }
}

// Cuts off to whole milliseconds instead of rounding: 1999999 ns counts as 1.
long long millisecondsBetween(std::chrono::steady_clock::time_point a,
                              std::chrono::steady_clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count() / 1000000;
}

// Pivots per block in phases 1 and 3.
constexpr int BLOCK = 64;

}  // namespace

// ---------------------------------------------------------------------------------
// Multi-row kernels.

template <typename U, int K>
void addMultRowsGF2ExtensionScalar(U* const* rows, const U* c, const U* p, int s, int e) {
    // Adds c[r] * p[x] to rows[r][x] for each of the K rows and each x in [s, e). The table
    // depends on c alone, so it is built once per call and its cost is spread over the columns; on
    // a very short range the build dominates.
    constexpr int NW = ElementGF2Extension<U>::NB_WINDOW;
    U table[NW][16][K];
    buildMultiRowTable<U, K, K>(table, c);
    for (int x = s; x < e; ++x) {
        const U y = p[x];
        // Entry 0 of each window is zero, so a zero source word would add nothing to any row. The
        // test saves K * NW lookups and does not affect the result.
        if (y == 0) continue;
        for (int r = 0; r < K; ++r) {
            U a = 0;
            for (int w = 0; w < NW; ++w) a ^= table[w][(y >> (4 * w)) & 15][r];
            rows[r][x] ^= a;
        }
    }
}

// Columns go by blocks of L (the lanes of one vector).  For each column of a block the
// W/4 lookups give one vector per V lanes of rows; the L column vectors are then
// transposed into row vectors and added to the rows with one load and store each.
template <typename U, int K>
void addMultRowsGF2ExtensionSse42(U* const* rows, const U* c, const U* p, int s, int e) {
    // Computes the same sums as the scalar kernel, but a lookup yields the products for up to L
    // rows at once. The rows need no alignment, whereas the table is held in aligned vectors.
    constexpr int NW = ElementGF2Extension<U>::NB_WINDOW;
    constexpr int L = 16 / int(sizeof(U));
    // Vectors needed for K lanes, rounded up. For 16-bit words L = 8, so K = 3 takes one vector
    // with five idle lanes; for 64-bit words L = 2, so K = 3 takes two vectors with one idle lane.
    constexpr int V = (K + L - 1) / L;
    alignas(16) __m128i table[NW][16][V];
    buildMultiRowTableSse42<U, K, V>(table, c);
    int x = s;
    for (; x + L <= e; x += L) {
        const __m128i pv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
        // A block is skipped only when all of its L source words are zero. In a mixed block the
        // zero words look up entry 0 and contribute zero.
        if (_mm_testz_si128(pv, pv)) continue;
        // acc[v][col] gathers the products of source column col for the rows v * L to v * L + L -
        // 1. All L columns must be complete before the transposition, because each row vector
        // takes one lane from every one of them.
        __m128i acc[V][L];
#pragma GCC unroll 8
        for (int col = 0; col < L; ++col) {
            const U y = p[x + col];
#pragma GCC unroll 4
            // Window 0 assigns instead of adding, so acc needs no clearing beforehand and the loop
            // over the windows starts at 1.
            for (int v = 0; v < V; ++v) acc[v][col] = table[0][y & 15][v];
#pragma GCC unroll 16
            for (int w = 1; w < NW; ++w) {
                const __m128i* entry = table[w][(y >> (4 * w)) & 15];
#pragma GCC unroll 4
                for (int v = 0; v < V; ++v) acc[v][col] = _mm_xor_si128(acc[v][col], entry[v]);
            }
        }
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) {
            transposeLanes<U>(acc[v]);
            // The last vector may have idle lanes, for which rows has no pointer. With 64-bit
            // words and K = 3, v = 0 writes two rows and v = 1 only one, since 3 - 2 = 1.
            const int lanesUsed = K - v * L < L ? K - v * L : L;
#pragma GCC unroll 8
            for (int l = 0; l < lanesUsed; ++l) {
                __m128i* r = reinterpret_cast<__m128i*>(rows[v * L + l] + x);
                _mm_storeu_si128(r, _mm_xor_si128(_mm_loadu_si128(r), acc[v][l]));
            }
        }
    }
    // At most L - 1 columns remain: 7, 3 or 1 depending on the word size. They go one by one,
    // since a full vector store would touch columns at or beyond e. The table already built is
    // read again as single words.
    if (x < e) {
        const U* lanes = reinterpret_cast<const U*>(&table[0][0][0]);
        constexpr int STRIDE = V * L;  // U entries per table entry
        for (; x < e; ++x) {
            const U y = p[x];
            if (y == 0) continue;
            for (int r = 0; r < K; ++r) {
                U a = 0;
                // Flat index of table[w][digit], lane r. For 32-bit words and K = 3, STRIDE is 4,
                // so window 2, digit 5, row 1 is word (2 * 16 + 5) * 4 + 1 = 149. The stride
                // counts the idle lanes too; using K in its place would pick products of the wrong
                // entry.
                for (int w = 0; w < NW; ++w) a ^= lanes[(w * 16 + ((y >> (4 * w)) & 15)) * STRIDE + r];
                rows[r][x] ^= a;
            }
        }
    }
}

// In MatrixGF2ExtensionAvx2.cpp.
void addMultEightRowsGF2Extension32Avx2(unsigned* const* rows, const unsigned* c, const unsigned* p,
                                        int s, int e, unsigned modulo, unsigned mask);

// Passes the constants of the field as ordinary arguments, because the kernel behind it is no
// template and cannot take them from the element type. The number of rows is fixed at eight, so
// rows and c must both hold eight entries.
void addMultRowsGF2ExtensionAvx2(unsigned* const* rows, const unsigned* c, const unsigned* p, int s,
                                 int e) {
    using E = ElementGF2Extension<unsigned>;
    addMultEightRowsGF2Extension32Avx2(rows, c, p, s, e, E::MODULO, E::MASK);
}

template <typename U, int K>
void addMultRowsGF2Extension(U* const* rows, const U* c, const U* p, int s, int e) {
    // The path is read on each call, so a change through setBinaryKernelPath takes effect with the
    // next group of rows. That setter replaces Avx2 by Sse42 on a CPU without AVX2, which is why a
    // path of Avx2 can be acted on here without asking the CPU again.
    const BinaryKernelPath path = binaryKernelPath();
    if (path == BinaryKernelPath::Scalar) {
        addMultRowsGF2ExtensionScalar<U, K>(rows, c, p, s, e);
        return;
    }
    // Eight rows of 32-bit words fill one 32-byte vector per column; every other shape
    // fits 16-byte vectors as well.
    if constexpr (sizeof(U) == 4 && K == 8) {
        // The surrounding if constexpr is needed for more than speed: pointers to 16-bit or 64-bit
        // words do not convert to the unsigned pointers of the AVX2 kernel, and for another K that
        // kernel would work on eight rows where fewer were passed.
        if (path == BinaryKernelPath::Avx2) {
            addMultRowsGF2ExtensionAvx2(rows, c, p, s, e);
            return;
        }
    }
    // Reached with the path Avx2 as well, for the shapes that have no 32-byte kernel here.
    // Choosing Avx2 therefore does not mean that each group runs on AVX2 code.
    addMultRowsGF2ExtensionSse42<U, K>(rows, c, p, s, e);
}

// ---------------------------------------------------------------------------------
// Matrix<ElementGF2Extension<U>>.

template <typename T>
void Matrix<T>::normalizeRowGF2Extension(T* row, int start, int end) {
    for (int x = start; x < end; ++x) row[x].normalize();
}

template <typename T>
void Matrix<T>::multRowGF2Extension(T* row, const T& c, int start, int end) {
    // If c referred to row[start], the first step would change it, and the entries after it would
    // be multiplied by the changed value.
    const T multiplier = c;  // c may be an entry of the row itself
    for (int x = start; x < end; ++x) row[x].multBase16(multiplier);
}

// Works entry by entry through the multiplication of the element type, without a table shared
// among rows. The grouping code uses it for a row left over on its own. c is taken by value, so it
// may come from an entry of target that this loop overwrites.
template <typename T>
void Matrix<T>::addMultRowGF2Extension(T* target, const T* source, T c, int start, int end) {
    for (int x = start; x < end; ++x) target[x].addMultBase16(source[x], c);
}

template <typename T>
void Matrix<T>::doubleAddMultRowGF2Extension(T* r1, T* r2, T c1, T c2, const T* p, int s, int e) {
    using U = typename WordOf<T>::type;
    // The kernels index on from the word of the first element, which needs an element to consist
    // of exactly one word; any further member would shift the later columns. The pointers mark
    // column 0, and s is applied inside the kernel.
    U* const rows[2] = {&r1->_element, &r2->_element};
    const U c[2] = {c1._element, c2._element};
    addMultRowsGF2Extension<U, 2>(rows, c, &p->_element, s, e);
}

template <typename T>
void Matrix<T>::tripleAddMultRowGF2Extension(T* r1, T* r2, T* r3, T c1, T c2, T c3, const T* p,
                                             int s, int e) {
    using U = typename WordOf<T>::type;
    U* const rows[3] = {&r1->_element, &r2->_element, &r3->_element};
    const U c[3] = {c1._element, c2._element, c3._element};
    addMultRowsGF2Extension<U, 3>(rows, c, &p->_element, s, e);
}

template <typename T>
void Matrix<T>::quadAddMultRowGF2Extension(T* r1, T* r2, T* r3, T* r4, T c1, T c2, T c3, T c4,
                                           const T* p, int s, int e) {
    using U = typename WordOf<T>::type;
    U* const rows[4] = {&r1->_element, &r2->_element, &r3->_element, &r4->_element};
    const U c[4] = {c1._element, c2._element, c3._element, c4._element};
    addMultRowsGF2Extension<U, 4>(rows, c, &p->_element, s, e);
}

template <typename T>
void Matrix<T>::octAddMultRowGF2Extension(T* const* rows, const T* c, const T* p, int s, int e) {
    using U = typename WordOf<T>::type;
    // The element pointers and multipliers are unpacked into local arrays of words, since an array
    // of pointers to elements cannot be passed as an array of pointers to words.
    U* words[8];
    U multipliers[8];
    for (int r = 0; r < 8; ++r) {
        words[r] = &rows[r]->_element;
        multipliers[r] = c[r]._element;
    }
    addMultRowsGF2Extension<U, 8>(words, multipliers, &p->_element, s, e);
}

template <typename T>
void Matrix<T>::groupAddMultRowGF2Extension(int j, int offset, int a, int b, int s, int e) {
    // Full groups are flushed while the rows are being scanned, so rows and mult never hold more
    // than GROUP entries. With 64-bit words only the first two slots are used.
    constexpr int GROUP = sizeof(T) == 8 ? 2 : 8;
    // The multiplier of a row is its entry in this column, so row j must hold 1 there. Row j
    // itself must lie outside [a, b): it would be gathered like any other row and would cancel
    // itself.
    const int col = j + offset;
    const T* const pivot = _matrix[j];
    T* rows[8];
    T mult[8];
    int count = 0;
    // Row j has 1 in column col and is zero before s where it matters, so clearing the
    // entry is the exact result of the update.
    auto clear = [&](int from, int to) {
        // When col lies before s, the kernels do not touch the entry and this is the step that
        // makes it zero, as in phase 3, where s is _height. When col lies inside [s, e), the
        // update has already produced zero. The clearing has to follow the update, which would
        // otherwise add the multiplier back into the cleared entry.
        for (int g = from; g < to; ++g) rows[g][col].setZero();
    };
    for (int i = a; i < b; ++i) {
        T* row = _matrix[i];
        // Rows that are already zero in the column take no slot, so groups are filled with rows
        // that need work, which need not be adjacent.
        if (row[col].isZero()) continue;
        rows[count] = row;
        // A copy is kept because the update may overwrite this entry when it reaches column col.
        mult[count] = row[col];
        if (++count == GROUP) {
            if constexpr (GROUP == 8) octAddMultRowGF2Extension(rows, mult, pivot, s, e);
            else doubleAddMultRowGF2Extension(rows[0], rows[1], mult[0], mult[1], pivot, s, e);
            clear(0, count);
            count = 0;
        }
    }
    // At most GROUP - 1 rows are left. With groups of eight, 13 non-zero rows make one group of
    // eight and leave 5, done as 4 + 1. With groups of two at most one row is left, so the cases
    // from 2 on arise only for the narrower words.
    switch (count) {
        case 0: break;
        case 1: addMultRowGF2Extension(rows[0], pivot, mult[0], s, e); break;
        case 2: doubleAddMultRowGF2Extension(rows[0], rows[1], mult[0], mult[1], pivot, s, e); break;
        case 3:
            tripleAddMultRowGF2Extension(rows[0], rows[1], rows[2], mult[0], mult[1], mult[2], pivot, s, e);
            break;
        default:
            // Covers 4 to 7 rows: four together here, then the remaining one, two or three.
            // Exactly four need nothing more.
            quadAddMultRowGF2Extension(rows[0], rows[1], rows[2], rows[3], mult[0], mult[1], mult[2],
                                       mult[3], pivot, s, e);
            if (count == 5) addMultRowGF2Extension(rows[4], pivot, mult[4], s, e);
            else if (count == 6)
                doubleAddMultRowGF2Extension(rows[4], rows[5], mult[4], mult[5], pivot, s, e);
            else if (count == 7)
                tripleAddMultRowGF2Extension(rows[4], rows[5], rows[6], mult[4], mult[5], mult[6], pivot,
                                             s, e);
            break;
    }
    clear(0, count);
}

template <typename T>
int Matrix<T>::echelonizeGF2Extension() {
    // Done before anything else, because the kernels below treat the rows as plain arrays of
    // words.
    checkBinaryLayout(*this, "echelonizeGF2Extension");
    using Clock = std::chrono::steady_clock;
    // Flushed so that the label is visible while the reduction runs; the times follow on the same
    // line under the same condition.
    if (VERBOSE > 1) std::cout << "Echelonization time: " << std::flush;
    const Clock::time_point t0 = Clock::now();

    const int width = _width;
    const int nbPiv = _nbPiv;
    const int* const startCol = _startCol;
    int* const endCol = _endCol;
    // Eliminates pivot column j from the rows [a, b), from column s on.
    auto eliminate = [this, width](int j, int a, int b, int s) {
        // Callers may pass an empty range, such as the rows above the block when there are none.
        // The offset 0 means that the pivot of row j sits in column j.
        if (a < b) groupAddMultRowGF2Extension(j, 0, a, b, s, width);
    };

    // Phase 1: the pivot block becomes the identity, the other rows lose the pivot
    // columns; blocks of 64 pivots from the bottom.
    int last = nbPiv - 1;
    if (last >= 0) {
        // Takes whole blocks while more than 64 pivots are left. With nbPiv = 150 the blocks are
        // 86..149 and 22..85, after which last is 21 and the loops below finish 0..21. At least
        // one pivot is always left for them, so endCol[last] stays a valid access.
        while (last > BLOCK - 1) {
            const int lo = last - (BLOCK - 1);
            // Going from the bottom up, row k has already lost the block columns to its right when
            // it becomes a source, so adding it cannot bring back a column cleared earlier.
            for (int k = last; k > lo; --k) eliminate(k, lo, k, startCol[k]);
            // The rows above and below are updated only now that the rows of the block are reduced
            // among themselves. The rows above must lose these columns before they serve as
            // sources in a later block.
            for (int j = last; j >= lo; --j) eliminate(j, 0, lo, startCol[j]);
            // One row bound serves the whole block: rows from endCol[last] on are left out for
            // each j, which relies on their being zero in all columns of the block.
            for (int j = last; j >= lo; --j) eliminate(j, nbPiv, endCol[last], startCol[j]);
            last -= BLOCK;
        }
        // Stops at 1 because no row lies above pivot 0.
        for (int k = last; k >= 1; --k) eliminate(k, 0, k, startCol[k]);
        for (int j = last; j >= 0; --j) eliminate(j, nbPiv, endCol[last], startCol[j]);
    }
    const Clock::time_point t1 = Clock::now();

    // Phase 2: echelon form of the remaining rows (leftmost non-zero column, lowest row
    // in it, exchanged into place; the new pivot is scaled to 1).
    const Clock::time_point t2 = Clock::now();
    // r is the row to fill and col the column where the search resumes. They drift apart as soon
    // as a column without a pivot is passed over.
    int r = nbPiv, col = nbPiv;
    while (r < _height) {
        int pivotRow;
        const int pc = findPivotColumn(r, col, pivotRow);
        // A negative column means that no pivot can be found in the rows from r on, so they are
        // given up and the phase ends early.
        if (pc < 0) {
            freeRowsFrom(r);
            break;
        }
        installPivot(r, pivotRow, pc);
        // The exchange puts the pivot in column r, while the update starts at pc because the
        // columns between are zero in these rows. With r = 10 and pc = 15, column 10 is cleared by
        // the grouping code, the kernels run from column 15, and the next search starts at column
        // 16.
        eliminate(r, r + 1, _height, pc);
        col = pc + 1;
        ++r;
    }
    const Clock::time_point t3 = Clock::now();

    // Phase 3: back substitution in blocks of 64 new pivots from the bottom; sources
    // are unit vectors in columns 0 .. _height-1, hence the start column _height.
    const Clock::time_point t4 = Clock::now();
    // Read after phase 2 on purpose: what follows treats each row from nb to h - 1 as a pivot row,
    // which holds only once the rows without a pivot have been given up.
    const int h = _height, nb = nbPiv;
    checkNewPivotEndColumns();
    if (nb <= h - 1) {
        int hi = h - 1, lo = hi - (BLOCK - 1);
        while (hi >= nb) {
            // The topmost block may be shorter than 64. With nb = 100 and h = 200 the first block
            // is 136..199; for the next, hi = 135 and lo = 72, so first becomes 100. lo may even
            // be negative and must not be used as a row without this limit.
            const int first = lo > nb ? lo : nb;
            for (int k = hi; k > first; --k) eliminate(k, first, k, h);
            // Rows before this bound may be non-zero in all columns of the block, since endCol
            // does not decrease. If endCol over a block of four were 40, 40, 55, 70, rows 0..39
            // would be handled for all four columns, rows 40..69 for the last one and rows 40..54
            // for the third; the walk then stops because 40 is not above full.
            const int full = endCol[first];
            for (int j = hi; j >= first; --j) eliminate(j, 0, full, h);
            // Pivot rows at or beyond endCol[j] are zero in column j.
            for (int j = hi; j >= first && endCol[j] > full; --j) eliminate(j, full, endCol[j], h);
            // New pivot rows above the block exist only if the block was not cut short at nb; in
            // that case first equals lo.
            if (lo > nb)
                for (int j = hi; j >= lo; --j) eliminate(j, nb, lo, h);
            hi -= BLOCK;
            lo -= BLOCK;
        }
    }
    const Clock::time_point t5 = Clock::now();

    if (VERBOSE > 1) {
        // The total adds the three truncated values, so it always matches the printed terms but
        // can fall short of the elapsed time: three phases of 1.9 ms print as 1 + 1 + 1 = 3.
        const long long d1 = millisecondsBetween(t0, t1), d2 = millisecondsBetween(t2, t3),
                        d3 = millisecondsBetween(t4, t5);
        std::cout << d1 << " + " << d2 << " + " << d3 << " = " << d1 + d2 + d3 << " ms\n" << std::endl;
    }
    // Phase 3 has taken each row below _height as a pivot row, so this is also the number of
    // pivots.
    return _height;
}

// ---------------------------------------------------------------------------------
// Instantiations.

template void addMultRowsGF2ExtensionScalar<unsigned short, 1>(unsigned short* const*, const unsigned short*, const unsigned short*, int, int);
// The kernel templates are defined in a source file, so other translation units can link only
// against the combinations listed here: three word types, each with 1, 2, 3, 4 or 8 rows. Another
// row count needs its own lines.
template void addMultRowsGF2ExtensionScalar<unsigned short, 2>(unsigned short* const*, const unsigned short*, const unsigned short*, int, int);
template void addMultRowsGF2ExtensionScalar<unsigned short, 3>(unsigned short* const*, const unsigned short*, const unsigned short*, int, int);
template void addMultRowsGF2ExtensionScalar<unsigned short, 4>(unsigned short* const*, const unsigned short*, const unsigned short*, int, int);
template void addMultRowsGF2ExtensionScalar<unsigned short, 8>(unsigned short* const*, const unsigned short*, const unsigned short*, int, int);
template void addMultRowsGF2ExtensionSse42<unsigned short, 1>(unsigned short* const*, const unsigned short*, const unsigned short*, int, int);
template void addMultRowsGF2ExtensionSse42<unsigned short, 2>(unsigned short* const*, const unsigned short*, const unsigned short*, int, int);
template void addMultRowsGF2ExtensionSse42<unsigned short, 3>(unsigned short* const*, const unsigned short*, const unsigned short*, int, int);
template void addMultRowsGF2ExtensionSse42<unsigned short, 4>(unsigned short* const*, const unsigned short*, const unsigned short*, int, int);
template void addMultRowsGF2ExtensionSse42<unsigned short, 8>(unsigned short* const*, const unsigned short*, const unsigned short*, int, int);
template void addMultRowsGF2Extension<unsigned short, 1>(unsigned short* const*, const unsigned short*, const unsigned short*, int, int);
template void addMultRowsGF2Extension<unsigned short, 2>(unsigned short* const*, const unsigned short*, const unsigned short*, int, int);
template void addMultRowsGF2Extension<unsigned short, 3>(unsigned short* const*, const unsigned short*, const unsigned short*, int, int);
template void addMultRowsGF2Extension<unsigned short, 4>(unsigned short* const*, const unsigned short*, const unsigned short*, int, int);
template void addMultRowsGF2Extension<unsigned short, 8>(unsigned short* const*, const unsigned short*, const unsigned short*, int, int);
template void addMultRowsGF2ExtensionScalar<unsigned int, 1>(unsigned int* const*, const unsigned int*, const unsigned int*, int, int);
template void addMultRowsGF2ExtensionScalar<unsigned int, 2>(unsigned int* const*, const unsigned int*, const unsigned int*, int, int);
template void addMultRowsGF2ExtensionScalar<unsigned int, 3>(unsigned int* const*, const unsigned int*, const unsigned int*, int, int);
template void addMultRowsGF2ExtensionScalar<unsigned int, 4>(unsigned int* const*, const unsigned int*, const unsigned int*, int, int);
template void addMultRowsGF2ExtensionScalar<unsigned int, 8>(unsigned int* const*, const unsigned int*, const unsigned int*, int, int);
template void addMultRowsGF2ExtensionSse42<unsigned int, 1>(unsigned int* const*, const unsigned int*, const unsigned int*, int, int);
template void addMultRowsGF2ExtensionSse42<unsigned int, 2>(unsigned int* const*, const unsigned int*, const unsigned int*, int, int);
template void addMultRowsGF2ExtensionSse42<unsigned int, 3>(unsigned int* const*, const unsigned int*, const unsigned int*, int, int);
template void addMultRowsGF2ExtensionSse42<unsigned int, 4>(unsigned int* const*, const unsigned int*, const unsigned int*, int, int);
template void addMultRowsGF2ExtensionSse42<unsigned int, 8>(unsigned int* const*, const unsigned int*, const unsigned int*, int, int);
template void addMultRowsGF2Extension<unsigned int, 1>(unsigned int* const*, const unsigned int*, const unsigned int*, int, int);
template void addMultRowsGF2Extension<unsigned int, 2>(unsigned int* const*, const unsigned int*, const unsigned int*, int, int);
template void addMultRowsGF2Extension<unsigned int, 3>(unsigned int* const*, const unsigned int*, const unsigned int*, int, int);
template void addMultRowsGF2Extension<unsigned int, 4>(unsigned int* const*, const unsigned int*, const unsigned int*, int, int);
template void addMultRowsGF2Extension<unsigned int, 8>(unsigned int* const*, const unsigned int*, const unsigned int*, int, int);
// These take the 64-bit branches where unsigned long has 8 bytes, as on 64-bit Linux. With a
// 4-byte long the eight-row dispatcher would not compile, because its pointers do not convert to
// unsigned ones.
template void addMultRowsGF2ExtensionScalar<unsigned long, 1>(unsigned long* const*, const unsigned long*, const unsigned long*, int, int);
template void addMultRowsGF2ExtensionScalar<unsigned long, 2>(unsigned long* const*, const unsigned long*, const unsigned long*, int, int);
template void addMultRowsGF2ExtensionScalar<unsigned long, 3>(unsigned long* const*, const unsigned long*, const unsigned long*, int, int);
template void addMultRowsGF2ExtensionScalar<unsigned long, 4>(unsigned long* const*, const unsigned long*, const unsigned long*, int, int);
template void addMultRowsGF2ExtensionScalar<unsigned long, 8>(unsigned long* const*, const unsigned long*, const unsigned long*, int, int);
template void addMultRowsGF2ExtensionSse42<unsigned long, 1>(unsigned long* const*, const unsigned long*, const unsigned long*, int, int);
template void addMultRowsGF2ExtensionSse42<unsigned long, 2>(unsigned long* const*, const unsigned long*, const unsigned long*, int, int);
template void addMultRowsGF2ExtensionSse42<unsigned long, 3>(unsigned long* const*, const unsigned long*, const unsigned long*, int, int);
template void addMultRowsGF2ExtensionSse42<unsigned long, 4>(unsigned long* const*, const unsigned long*, const unsigned long*, int, int);
template void addMultRowsGF2ExtensionSse42<unsigned long, 8>(unsigned long* const*, const unsigned long*, const unsigned long*, int, int);
template void addMultRowsGF2Extension<unsigned long, 1>(unsigned long* const*, const unsigned long*, const unsigned long*, int, int);
template void addMultRowsGF2Extension<unsigned long, 2>(unsigned long* const*, const unsigned long*, const unsigned long*, int, int);
template void addMultRowsGF2Extension<unsigned long, 3>(unsigned long* const*, const unsigned long*, const unsigned long*, int, int);
template void addMultRowsGF2Extension<unsigned long, 4>(unsigned long* const*, const unsigned long*, const unsigned long*, int, int);
template void addMultRowsGF2Extension<unsigned long, 8>(unsigned long* const*, const unsigned long*, const unsigned long*, int, int);

// The matrix members are instantiated one by one rather than as a whole class, so a new GF(2^n)
// member defined here needs a line for each of the three word types.
template void Matrix<ElementGF2Extension<unsigned short>>::normalizeRowGF2Extension(ElementGF2Extension<unsigned short>*, int, int);
template void Matrix<ElementGF2Extension<unsigned short>>::multRowGF2Extension(ElementGF2Extension<unsigned short>*, const ElementGF2Extension<unsigned short>&, int, int);
template void Matrix<ElementGF2Extension<unsigned short>>::addMultRowGF2Extension(ElementGF2Extension<unsigned short>*, const ElementGF2Extension<unsigned short>*, ElementGF2Extension<unsigned short>, int, int);
template void Matrix<ElementGF2Extension<unsigned short>>::doubleAddMultRowGF2Extension(ElementGF2Extension<unsigned short>*, ElementGF2Extension<unsigned short>*, ElementGF2Extension<unsigned short>, ElementGF2Extension<unsigned short>, const ElementGF2Extension<unsigned short>*, int, int);
template void Matrix<ElementGF2Extension<unsigned short>>::tripleAddMultRowGF2Extension(ElementGF2Extension<unsigned short>*, ElementGF2Extension<unsigned short>*, ElementGF2Extension<unsigned short>*, ElementGF2Extension<unsigned short>, ElementGF2Extension<unsigned short>, ElementGF2Extension<unsigned short>, const ElementGF2Extension<unsigned short>*, int,
                                                        int);
template void Matrix<ElementGF2Extension<unsigned short>>::quadAddMultRowGF2Extension(ElementGF2Extension<unsigned short>*, ElementGF2Extension<unsigned short>*, ElementGF2Extension<unsigned short>*, ElementGF2Extension<unsigned short>*, ElementGF2Extension<unsigned short>, ElementGF2Extension<unsigned short>, ElementGF2Extension<unsigned short>, ElementGF2Extension<unsigned short>,
                                                      const ElementGF2Extension<unsigned short>*, int, int);
template void Matrix<ElementGF2Extension<unsigned short>>::octAddMultRowGF2Extension(ElementGF2Extension<unsigned short>* const*, const ElementGF2Extension<unsigned short>*, const ElementGF2Extension<unsigned short>*, int, int);
template void Matrix<ElementGF2Extension<unsigned short>>::groupAddMultRowGF2Extension(int, int, int, int, int, int);
template int Matrix<ElementGF2Extension<unsigned short>>::echelonizeGF2Extension();

template void Matrix<ElementGF2Extension<unsigned int>>::normalizeRowGF2Extension(ElementGF2Extension<unsigned int>*, int, int);
template void Matrix<ElementGF2Extension<unsigned int>>::multRowGF2Extension(ElementGF2Extension<unsigned int>*, const ElementGF2Extension<unsigned int>&, int, int);
template void Matrix<ElementGF2Extension<unsigned int>>::addMultRowGF2Extension(ElementGF2Extension<unsigned int>*, const ElementGF2Extension<unsigned int>*, ElementGF2Extension<unsigned int>, int, int);
template void Matrix<ElementGF2Extension<unsigned int>>::doubleAddMultRowGF2Extension(ElementGF2Extension<unsigned int>*, ElementGF2Extension<unsigned int>*, ElementGF2Extension<unsigned int>, ElementGF2Extension<unsigned int>, const ElementGF2Extension<unsigned int>*, int, int);
template void Matrix<ElementGF2Extension<unsigned int>>::tripleAddMultRowGF2Extension(ElementGF2Extension<unsigned int>*, ElementGF2Extension<unsigned int>*, ElementGF2Extension<unsigned int>*, ElementGF2Extension<unsigned int>, ElementGF2Extension<unsigned int>, ElementGF2Extension<unsigned int>, const ElementGF2Extension<unsigned int>*, int,
                                                        int);
template void Matrix<ElementGF2Extension<unsigned int>>::quadAddMultRowGF2Extension(ElementGF2Extension<unsigned int>*, ElementGF2Extension<unsigned int>*, ElementGF2Extension<unsigned int>*, ElementGF2Extension<unsigned int>*, ElementGF2Extension<unsigned int>, ElementGF2Extension<unsigned int>, ElementGF2Extension<unsigned int>, ElementGF2Extension<unsigned int>,
                                                      const ElementGF2Extension<unsigned int>*, int, int);
template void Matrix<ElementGF2Extension<unsigned int>>::octAddMultRowGF2Extension(ElementGF2Extension<unsigned int>* const*, const ElementGF2Extension<unsigned int>*, const ElementGF2Extension<unsigned int>*, int, int);
template void Matrix<ElementGF2Extension<unsigned int>>::groupAddMultRowGF2Extension(int, int, int, int, int, int);
template int Matrix<ElementGF2Extension<unsigned int>>::echelonizeGF2Extension();

template void Matrix<ElementGF2Extension<unsigned long>>::normalizeRowGF2Extension(ElementGF2Extension<unsigned long>*, int, int);
template void Matrix<ElementGF2Extension<unsigned long>>::multRowGF2Extension(ElementGF2Extension<unsigned long>*, const ElementGF2Extension<unsigned long>&, int, int);
template void Matrix<ElementGF2Extension<unsigned long>>::addMultRowGF2Extension(ElementGF2Extension<unsigned long>*, const ElementGF2Extension<unsigned long>*, ElementGF2Extension<unsigned long>, int, int);
template void Matrix<ElementGF2Extension<unsigned long>>::doubleAddMultRowGF2Extension(ElementGF2Extension<unsigned long>*, ElementGF2Extension<unsigned long>*, ElementGF2Extension<unsigned long>, ElementGF2Extension<unsigned long>, const ElementGF2Extension<unsigned long>*, int, int);
template void Matrix<ElementGF2Extension<unsigned long>>::tripleAddMultRowGF2Extension(ElementGF2Extension<unsigned long>*, ElementGF2Extension<unsigned long>*, ElementGF2Extension<unsigned long>*, ElementGF2Extension<unsigned long>, ElementGF2Extension<unsigned long>, ElementGF2Extension<unsigned long>, const ElementGF2Extension<unsigned long>*, int,
                                                        int);
template void Matrix<ElementGF2Extension<unsigned long>>::quadAddMultRowGF2Extension(ElementGF2Extension<unsigned long>*, ElementGF2Extension<unsigned long>*, ElementGF2Extension<unsigned long>*, ElementGF2Extension<unsigned long>*, ElementGF2Extension<unsigned long>, ElementGF2Extension<unsigned long>, ElementGF2Extension<unsigned long>, ElementGF2Extension<unsigned long>,
                                                      const ElementGF2Extension<unsigned long>*, int, int);
template void Matrix<ElementGF2Extension<unsigned long>>::octAddMultRowGF2Extension(ElementGF2Extension<unsigned long>* const*, const ElementGF2Extension<unsigned long>*, const ElementGF2Extension<unsigned long>*, int, int);
template void Matrix<ElementGF2Extension<unsigned long>>::groupAddMultRowGF2Extension(int, int, int, int, int, int);
template int Matrix<ElementGF2Extension<unsigned long>>::echelonizeGF2Extension();

}  // namespace F4
