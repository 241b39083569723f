// Prime-field row kernels and reduction to reduced row echelon form.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <velmora/Matrix.h>
#include <velmora/PrimeRowKernels.h>
#include <velmora/Settings.h>

namespace F4 {

namespace {

template <typename T>
using Word = decltype(T::_element);

template <typename T>
Word<T>* words(T* row) {
    static_assert(sizeof(T) == sizeof(Word<T>), "a row must be a plain array of entry words");
    return reinterpret_cast<Word<T>*>(row);
}

template <typename T>
const Word<T>* words(const T* row) {
    return reinterpret_cast<const Word<T>*>(row);
}

[[noreturn]] void rangeError(const std::string& what, long value, long lo, long hi) {
    throw std::invalid_argument("echelonizePrime: " + what + " = " + std::to_string(value) +
                                " is outside [" + std::to_string(lo) + ", " + std::to_string(hi) +
                                "]");
}

std::string at(const char* array, int index) {
    return std::string(array) + "[" + std::to_string(index) + "]";
}

long elapsedMs(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return long(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count() / 1000000);
}

}  // namespace

template <typename T>
void Matrix<T>::normalizeRowPrime(T* row, int start, int end) {
    normalizeRowPrimeDispatched(words(row), start, end, T::MODULO);
}

template <typename T>
void Matrix<T>::multRowPrime(T* row, const T& c, int start, int end) {
    multRowPrimeDispatched(words(row), c._element, start, end, T::MODULO);
}

template <typename T>
void Matrix<T>::addMultRowPrime(T* target, const T* source, T c, int start, int end) {
    // Constants from the current modulus at every call: nothing shared to refresh.
    addMultRowPrimeDispatched(words(target), words(source), c._element, start, end,
                              primeKernelConstants(T::MODULO, T::MAX));
}

// Reduced row echelon form in three phases and a final pass, using the layout the
// builder sets up (see Matrix.h):
//   phase 1: the unit upper triangular pivot block becomes the identity and the pivot
//            columns are cleared from the other rows, in blocks of PRIME_BLOCK_SIZE
//            pivots taken from the bottom;
//   phase 2: Gaussian elimination with row and column exchanges on the other rows;
//            zero rows are freed and each new pivot is scaled to 1;
//   phase 3: back substitution of the new pivots, again in blocks from the bottom;
//   final:   every entry right of the diagonal becomes canonical.
// Parallel loops give each row to one thread; inside a region every source row is
// outside the range of rows being written, so the loops of a region need no barrier.
// Each row sees the same sequence of operations at any thread count, so the result
// does not depend on it.
template <typename T>
int Matrix<T>::echelonizePrime() {
    using W = Word<T>;

    if (T::MODULO == 0) throw std::invalid_argument("echelonizePrime: the modulus is not set (MODULO = 0)");
    // Index checks: bad arrays must not lead to accesses outside the matrix.
    if (_height < 0) rangeError("_height", _height, 0, INT_MAX);
    if (_width < 0) rangeError("_width", _width, 0, INT_MAX);
    if (_nbPiv < 0 || _nbPiv > _height || _nbPiv > _width)
        rangeError("_nbPiv", _nbPiv, 0, std::min(_height, _width));
    if (_height > 0 && !_matrix) throw std::invalid_argument("echelonizePrime: _matrix is null");
    for (int r = 0; r < _height; ++r)
        if (!_matrix[r])
            throw std::invalid_argument("echelonizePrime: row " + std::to_string(r) + " is null");
    if (_height > 0 && _width > 0) {
        if (!_endCol) throw std::invalid_argument("echelonizePrime: _endCol is null");
        if (_nbPiv > 0 && !_startCol) throw std::invalid_argument("echelonizePrime: _startCol is null");
        if (_height > _nbPiv && (!_columnToMatrix || !_matrixToColumn))
            throw std::invalid_argument("echelonizePrime: column permutation arrays are null");
        for (int k = 0; k < _nbPiv; ++k) {
            if (_startCol[k] < _nbPiv || _startCol[k] > _width)
                rangeError(at("_startCol", k), _startCol[k], _nbPiv, _width);
            if (_endCol[k] < _nbPiv || _endCol[k] > _height)
                rangeError(at("_endCol", k), _endCol[k], _nbPiv, _height);
        }
        for (int c = _nbPiv; c < _width; ++c)
            if (_endCol[c] < 0 || _endCol[c] > _nbPiv) rangeError(at("_endCol", c), _endCol[c], 0, _nbPiv);
        if (_height > _nbPiv)
            for (int c = 0; c < _width; ++c)
                if (_matrixToColumn[c] < 0 || _matrixToColumn[c] >= _width)
                    rangeError(at("_matrixToColumn", c), _matrixToColumn[c], 0, _width - 1);
    }

    // A small matrix is reduced on the calling thread alone: waking the other threads for
    // every loop would cost more than the loops themselves.
    const bool small = long(_height) * long(_width) < 8 * PARALLEL_MIN_ENTRIES;
    // Every region names its thread count: the caller's own OpenMP setting stays as it is.
    const int nt = NB_THREAD > 1 && !small ? NB_THREAD : 1;
    if (VERBOSE > 1) std::cout << "Echelonization time: ";
    const auto t0 = std::chrono::steady_clock::now();

    const int B = std::max(1, PRIME_BLOCK_SIZE);
    const W modulo = T::MODULO, half = W(modulo / 2);
    // Computed here, on the calling thread, and only read inside the regions.
    const PrimeKernelConstants<W> k = primeKernelConstants(T::MODULO, T::MAX);
    T** const rows = _matrix;
    const int width = _width;

    // Clears column j of row i with pivot row j (entry 1 in column j, zero elsewhere
    // before column s, canonical from s on).  The kernel may touch entries just before
    // s: the source is zero there except in column j, which is set to 0 afterwards.
    auto eliminate = [rows, width, modulo, half, &k](int i, int j, int s) {
        W* target = words(rows[i]);
        const W x = canonicalPrime(target[j], modulo, half);
        target[j] = x;
        if (x == 0) return;
        addMultRowPrimeDispatched(target, words(rows[j]), W(-x), s, width, k);
        target[j] = 0;
    };
    auto normalizeFrom = [rows, width, modulo](int r) {
        normalizeRowPrimeDispatched(words(rows[r]), r, width, modulo);
    };
    // Parallel loop over rows [lo, hi) clearing column j from column s on.
    // Small loops run on the calling thread: opening a region costs more than they do.
    auto eliminateColumn = [&eliminate, width, nt](int lo, int hi, int j, int s) {
        if (lo >= hi) return;
        const bool parallel = long(hi - lo) * long(width - s) >= PARALLEL_MIN_ENTRIES;
#pragma omp parallel for schedule(dynamic, 1) num_threads(nt) if (parallel)
        for (int i = lo; i < hi; ++i) eliminate(i, j, s);
    };

    // Phase 1.
    int last = _nbPiv - 1;
    if (last >= 0) {
        const int* startCol = _startCol;
        while (last > B - 1) {
            const int lo = last - (B - 1);
            for (int p = last; p >= lo; --p) {
                normalizeFrom(p);
                eliminateColumn(lo, p, p, startCol[p]);
            }
            const int nbPiv = _nbPiv, endRow = _endCol[last];
#pragma omp parallel num_threads(nt)
            {
#pragma omp for schedule(dynamic, 1) nowait
                for (int i = 0; i < lo; ++i)
                    for (int j = last; j >= lo; --j) eliminate(i, j, startCol[j]);
#pragma omp for schedule(dynamic, 1) nowait
                for (int i = nbPiv; i < endRow; ++i)
                    for (int j = last; j >= lo; --j) eliminate(i, j, startCol[j]);
            }
            last -= B;
        }
        for (int p = last; p >= 1; --p) {
            normalizeFrom(p);
            eliminateColumn(0, p, p, startCol[p]);
        }
        normalizeFrom(0);
        const int nbPiv = _nbPiv, endRow = _endCol[last];
        if (nbPiv < endRow) {
#pragma omp parallel for schedule(dynamic, 1) num_threads(nt)
            for (int i = nbPiv; i < endRow; ++i)
                for (int j = last; j >= 0; --j) eliminate(i, j, startCol[j]);
        }
    }
    const auto t1 = std::chrono::steady_clock::now();

    // Phase 2.  Invariant: columns j .. col-1 are zero in every row from j on.
    const auto t2 = std::chrono::steady_clock::now();
    // Rows below a new pivot that are non-zero in its column; most are zero there, so
    // they are gathered first and only these are shared among the threads.
    std::vector<int> targets;
    if (_height > _nbPiv) targets.reserve(std::size_t(_height - _nbPiv));
    for (int j = _nbPiv, col = _nbPiv; j < _height;) {
        // Leftmost column with a nonzero entry among rows j.., and its first such row.
        int pivotRow = -1;
        for (; col < _width; ++col) {
            for (int r = j; r < _height; ++r) {
                W& e = words(_matrix[r])[col];
                e = canonicalPrime(e, modulo, half);
                if (e != 0) {
                    pivotRow = r;
                    break;
                }
            }
            if (pivotRow >= 0) break;
        }
        if (pivotRow < 0) {
            freeRowsFrom(j);
            break;
        }
        const int pc = col++;
        installPivot(j, pivotRow, pc);
        targets.clear();
        for (int i = j + 1; i < _height; ++i) {
            W& e = words(_matrix[i])[j];
            e = canonicalPrime(e, modulo, half);
            if (e != 0) targets.push_back(i);
        }
        const int count = int(targets.size());
        const bool parallel = long(count) * long(_width - pc) >= PARALLEL_MIN_ENTRIES;
#pragma omp parallel for schedule(dynamic, 1) num_threads(nt) if (parallel)
        for (int t = 0; t < count; ++t) eliminate(targets[std::size_t(t)], j, pc);
        ++j;
    }
    const auto t3 = std::chrono::steady_clock::now();

    // Phase 3.  Sources are unit vectors on columns 0 .. r-1 when used: start at r.
    const auto t4 = std::chrono::steady_clock::now();
    const int r = _height, nb = _nbPiv;
    checkNewPivotEndColumns();
    const int* endCol = _endCol;
    // Pivot rows i with endCol[lo] <= i < endCol[hi]: nonzero only in the columns j of
    // the block with i < endCol[j], a run that ends at hi.
    auto eliminateTail = [&eliminate, endCol, r](int i, int lo, int hi) {
        int j = hi;
        eliminate(i, j, r);
        while (j > lo && i < endCol[j - 1]) eliminate(i, --j, r);
    };
    for (int hi = r - 1, lo = hi - (B - 1); hi >= nb; hi -= B, lo -= B) {
        const int first = std::max(lo, nb);  // the topmost block starts at nb
        for (int p = hi; p > first; --p) {
            normalizeFrom(p);
            eliminateColumn(first, p, p, r);
        }
        normalizeFrom(first);
        const int endFirst = endCol[first], endHi = endCol[hi];
        const int above = lo > nb ? lo : nb;  // new rows above a full block: [nb, lo)
#pragma omp parallel num_threads(nt)
        {
#pragma omp for schedule(dynamic, 1) nowait
            for (int i = 0; i < endFirst; ++i)
                for (int j = hi; j >= first; --j) eliminate(i, j, r);
#pragma omp for schedule(dynamic, 1) nowait
            for (int i = endFirst; i < endHi; ++i) eliminateTail(i, first, hi);
#pragma omp for schedule(dynamic, 1) nowait
            for (int i = nb; i < above; ++i)
                for (int j = hi; j >= first; --j) eliminate(i, j, r);
        }
    }
    const auto t5 = std::chrono::steady_clock::now();

    // Final pass: columns before i are exact zeros already.
    if (_height > 0) {
#pragma omp parallel for schedule(dynamic, 1) num_threads(nt)
        for (int i = 0; i < r; ++i) normalizeFrom(i);
    }

    if (VERBOSE > 1) {
        const long a = elapsedMs(t0, t1), b = elapsedMs(t2, t3), c = elapsedMs(t4, t5);
        std::cout << a << " + " << b << " + " << c << " = " << a + b + c << " ms" << std::endl
                  << std::endl;
    }
    return _height;
}

template void Matrix<ElementPrime<short>>::normalizeRowPrime(ElementPrime<short>*, int, int);
template void Matrix<ElementPrime<short>>::multRowPrime(ElementPrime<short>*,
                                                        const ElementPrime<short>&, int, int);
template void Matrix<ElementPrime<short>>::addMultRowPrime(ElementPrime<short>*,
                                                           const ElementPrime<short>*,
                                                           ElementPrime<short>, int, int);
template int Matrix<ElementPrime<short>>::echelonizePrime();

template void Matrix<ElementPrime<int>>::normalizeRowPrime(ElementPrime<int>*, int, int);
template void Matrix<ElementPrime<int>>::multRowPrime(ElementPrime<int>*, const ElementPrime<int>&,
                                                      int, int);
template void Matrix<ElementPrime<int>>::addMultRowPrime(ElementPrime<int>*,
                                                         const ElementPrime<int>*,
                                                         ElementPrime<int>, int, int);
template int Matrix<ElementPrime<int>>::echelonizePrime();

template void Matrix<ElementPrime<long>>::normalizeRowPrime(ElementPrime<long>*, int, int);
template void Matrix<ElementPrime<long>>::multRowPrime(ElementPrime<long>*,
                                                       const ElementPrime<long>&, int, int);
template void Matrix<ElementPrime<long>>::addMultRowPrime(ElementPrime<long>*,
                                                          const ElementPrime<long>*,
                                                          ElementPrime<long>, int, int);
template int Matrix<ElementPrime<long>>::echelonizePrime();

}  // namespace F4
