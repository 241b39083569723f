// GF(2) reduction: the three-phase elimination of the prime fields on rows of bytes
// holding 0 or 1, where row addition is an exclusive or and no entry ever needs
// reducing or rescaling.  The row loops run in OpenMP regions; every iteration writes
// only its own row and reads source rows that no iteration of the region writes.

#include <immintrin.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <utility>
#include <vector>

#include "BinaryMatrixChecks.h"
#include <velmora/BinaryRowKernels.h>
#include <velmora/ElementGF2.h>
#include <velmora/Matrix.h>
#include <velmora/Settings.h>

namespace F4 {

// ---------------------------------------------------------------------------------
// Kernel path.

namespace {

BinaryKernelPath bestPath() {
    static const BinaryKernelPath best =
        __builtin_cpu_supports("avx2") ? BinaryKernelPath::Avx2 : BinaryKernelPath::Sse42;
    return best;
}

BinaryKernelPath resolvePath(BinaryKernelPath wanted) {
    if (wanted == BinaryKernelPath::Best) return bestPath();
    if (wanted == BinaryKernelPath::Avx2 && bestPath() != BinaryKernelPath::Avx2)
        return BinaryKernelPath::Sse42;
    return wanted;
}

BinaryKernelPath currentPath = resolvePath(BinaryKernelPath::Best);

}  // namespace


BinaryKernelPath setBinaryKernelPath(BinaryKernelPath path) {
    currentPath = resolvePath(path);
    return currentPath;
}

BinaryKernelPath binaryKernelPath() { return currentPath; }

bool binaryKernelsHaveAvx2() { return bestPath() == BinaryKernelPath::Avx2; }

// ---------------------------------------------------------------------------------
// Exclusive-or kernels.

void xorRowGF2Scalar(unsigned char* target, const unsigned char* source, int start, int end) {
    for (int x = start; x < end; ++x) target[x] ^= source[x];
}

void xorRowGF2Sse42(unsigned char* target, const unsigned char* source, int start, int end) {
    int x = start;
    for (; x + 64 <= end; x += 64) {
        __m128i* t = reinterpret_cast<__m128i*>(target + x);
        const __m128i* s = reinterpret_cast<const __m128i*>(source + x);
        const __m128i a0 = _mm_xor_si128(_mm_loadu_si128(t + 0), _mm_loadu_si128(s + 0));
        const __m128i a1 = _mm_xor_si128(_mm_loadu_si128(t + 1), _mm_loadu_si128(s + 1));
        const __m128i a2 = _mm_xor_si128(_mm_loadu_si128(t + 2), _mm_loadu_si128(s + 2));
        const __m128i a3 = _mm_xor_si128(_mm_loadu_si128(t + 3), _mm_loadu_si128(s + 3));
        _mm_storeu_si128(t + 0, a0);
        _mm_storeu_si128(t + 1, a1);
        _mm_storeu_si128(t + 2, a2);
        _mm_storeu_si128(t + 3, a3);
    }
    for (; x + 16 <= end; x += 16) {
        __m128i* t = reinterpret_cast<__m128i*>(target + x);
        _mm_storeu_si128(t, _mm_xor_si128(_mm_loadu_si128(t),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x))));
    }
    for (; x < end; ++x) target[x] ^= source[x];
}

void xorRowGF2(unsigned char* target, const unsigned char* source, int start, int end) {
    switch (currentPath) {
        case BinaryKernelPath::Scalar: xorRowGF2Scalar(target, source, start, end); break;
        case BinaryKernelPath::Avx2: xorRowGF2Avx2(target, source, start, end); break;
        default: xorRowGF2Sse42(target, source, start, end); break;
    }
}

// ---------------------------------------------------------------------------------
// Matrix<ElementGF2>.

namespace {

inline unsigned char* bytesOf(ElementGF2* row) { return reinterpret_cast<unsigned char*>(row); }

long long millisecondsBetween(std::chrono::steady_clock::time_point a,
                              std::chrono::steady_clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count() / 1000000;
}

// Pivots applied together to the rows outside their block.
constexpr int BLOCK = 64;

}  // namespace

template <typename T>
void Matrix<T>::addMultRowGF2(T* target, const T* source, int start, int end) {
    xorRowGF2(reinterpret_cast<unsigned char*>(target),
              reinterpret_cast<const unsigned char*>(source), start, end);
}

template <typename T>
int Matrix<T>::echelonizeGF2() {
    checkBinaryLayout(*this, "echelonizeGF2");
    using Clock = std::chrono::steady_clock;
    // A small matrix is reduced on the calling thread alone: waking the other threads for
    // every loop would cost more than the loops themselves.
    const bool small = long(_height) * long(_width) < 32 * PARALLEL_MIN_ENTRIES;
    const int nt = NB_THREAD > 1 && !small ? NB_THREAD : 1;
    if (VERBOSE > 1) std::cout << "Echelonization time: " << std::flush;
    const Clock::time_point t0 = Clock::now();

    T** const m = _matrix;
    const int width = _width;
    const int nbPiv = _nbPiv;
    const int* const startCol = _startCol;
    int* const endCol = _endCol;

    // Eliminating column j from row i from column s: the source row j has a 1 in
    // column j and is zero in every other column before s.
    auto eliminate = [m, width](int i, int j, int s) {
        unsigned char* row = bytesOf(m[i]);
        if (row[j]) {
            xorRowGF2(row, bytesOf(m[j]), s, width);
            row[j] = 0;
        }
    };
    // Whether a loop over rows rows, each from column s on, is worth opening a region
    // for.  GF(2) entries are bytes combined 16 at a time, hence four times the limit
    // of the prime fields.
    const long minEntries = 4 * PARALLEL_MIN_ENTRIES;
    auto parallel = [nt, width, minEntries](long rows, int s) {
        return nt > 1 && rows > 1 && rows * long(width - s) >= minEntries;
    };
    // Rows [a, b) lose column k.
    auto eliminateRange = [&](int k, int a, int b, int s) {
#pragma omp parallel for schedule(dynamic, 1) num_threads(nt) if (parallel(b - a, s))
        for (int i = a; i < b; ++i) eliminate(i, k, s);
    };

    // Phase 1: the pivot block becomes the identity and the other rows lose the pivot
    // columns, in blocks of 64 pivots from the bottom.
    int last = nbPiv - 1;
    if (last >= 0) {
        while (last > BLOCK - 1) {
            const int lo = last - (BLOCK - 1);
            for (int k = last; k > lo; --k) eliminateRange(k, lo, k, startCol[k]);
            const int endRow = endCol[last];
#pragma omp parallel num_threads(nt) if (parallel(long(lo) + endRow - nbPiv, startCol[lo]))
            {
#pragma omp for schedule(dynamic, 1) nowait
                for (int i = 0; i < lo; ++i)
                    for (int j = last; j >= lo; --j) eliminate(i, j, startCol[j]);
#pragma omp for schedule(dynamic, 1) nowait
                for (int i = nbPiv; i < endRow; ++i)
                    for (int j = last; j >= lo; --j) eliminate(i, j, startCol[j]);
            }
            last -= BLOCK;
        }
        for (int k = last; k >= 1; --k) eliminateRange(k, 0, k, startCol[k]);
        const int endRow = endCol[last];
        const int top = last;
#pragma omp parallel for schedule(dynamic, 1) num_threads(nt) if (parallel(endRow - nbPiv, startCol[0]))
        for (int i = nbPiv; i < endRow; ++i)
            for (int j = top; j >= 0; --j) eliminate(i, j, startCol[j]);
    }
    const Clock::time_point t1 = Clock::now();

    // Phase 2: echelon form of the remaining rows.  The pivot is the leftmost column
    // with a non-zero entry among rows j.., and in it the lowest row; its column is
    // exchanged into place.  Columns j .. col-1 stay zero in all rows from j on.
    const Clock::time_point t2 = Clock::now();
    // Rows below a new pivot that are non-zero in its column; most are zero there, so
    // they are gathered first and only these are shared among the threads.
    std::vector<int> targets;
    if (_height > nbPiv) targets.reserve(std::size_t(_height - nbPiv));
    int j = nbPiv, col = nbPiv;
    while (j < _height) {
        int pivotRow;
        const int pc = findPivotColumn(j, col, pivotRow);
        if (pc < 0) {
            freeRowsFrom(j);
            break;
        }
        installPivot(j, pivotRow, pc);
        targets.clear();
        for (int i = j + 1; i < _height; ++i)
            if (!m[i][j].isZero()) targets.push_back(i);
        const int count = int(targets.size());
        const bool parallel = nt > 1 && count > 1 && long(count) * long(width - pc) >= 4 * PARALLEL_MIN_ENTRIES;
#pragma omp parallel for schedule(dynamic, 1) num_threads(nt) if (parallel)
        for (int t = 0; t < count; ++t) eliminate(targets[std::size_t(t)], j, pc);
        col = pc + 1;
        ++j;
    }
    const Clock::time_point t3 = Clock::now();

    // Phase 3: back substitution, in blocks of 64 new pivots from the bottom.  Every
    // source row is then the unit vector in columns 0 .. _height-1, hence the start
    // column _height.
    const Clock::time_point t4 = Clock::now();
    const int h = _height, nb = nbPiv;
    checkNewPivotEndColumns();
    if (nb <= h - 1) {
        const int s = h;
        int hi = h - 1, lo = hi - (BLOCK - 1);
        while (hi >= nb) {
            const int first = lo > nb ? lo : nb;
            for (int k = hi; k > first; --k) eliminateRange(k, first, k, s);
            // Pivot rows below endCol[first] may be non-zero in every column of the
            // block; a pivot row i beyond it is zero in column c as soon as
            // i >= endCol[c], so its walk stops there (endCol is non-decreasing).
            const int full = endCol[first], partial = endCol[hi];
            const int upper = lo > nb ? lo : nb;  // new rows above the block: [nb, lo)
#pragma omp parallel num_threads(nt) if (parallel(long(partial) + upper - nb, s))
            {
#pragma omp for schedule(dynamic, 1) nowait
                for (int i = 0; i < full; ++i)
                    for (int c = hi; c >= first; --c) eliminate(i, c, s);
#pragma omp for schedule(dynamic, 1) nowait
                for (int i = full; i < partial; ++i)
                    for (int c = hi; c >= first; --c) {
                        eliminate(i, c, s);
                        if (c == first || i >= endCol[c - 1]) break;
                    }
#pragma omp for schedule(dynamic, 1) nowait
                for (int i = nb; i < upper; ++i)
                    for (int c = hi; c >= first; --c) eliminate(i, c, s);
            }
            hi -= BLOCK;
            lo -= BLOCK;
        }
    }
    const Clock::time_point t5 = Clock::now();

    if (VERBOSE > 1) {
        const long long d1 = millisecondsBetween(t0, t1), d2 = millisecondsBetween(t2, t3),
                        d3 = millisecondsBetween(t4, t5);
        std::cout << d1 << " + " << d2 << " + " << d3 << " = " << d1 + d2 + d3 << " ms\n" << std::endl;
    }
    return _height;
}

template void Matrix<ElementGF2>::addMultRowGF2(ElementGF2*, const ElementGF2*, int, int);
template int Matrix<ElementGF2>::echelonizeGF2();

}  // namespace F4
