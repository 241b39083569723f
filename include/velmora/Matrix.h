#ifndef VELMORA_MATRIX_H
#define VELMORA_MATRIX_H

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>
#include <new>
#include <type_traits>

#include "ElementPrime.h"
#include "ElementTraits.h"
#include "MemoryBudget.h"

namespace F4 {

// Dense matrix of one F4 step.
//
// Storage: row r is its own zero-filled array of T, aligned on 64 bytes, with a
// capacity of _width rounded up to a multiple of 16 entries; the tail beyond _width
// stays zero for the life of the matrix (the prime kernels read and write whole
// vectors there).
//
// Layout contract, set up by the matrix builder before echelonize():
//  1. matrix columns 0.._nbPiv-1 are the pivot columns, the others follow, both in
//     decreasing monomial order (_columnToMatrix / _matrixToColumn hold the permutation);
//  2. rows 0.._nbPiv-1 are the pivot rows: row k has its leading 1 in column k, so the
//     pivot block is unit upper triangular;
//  3. rows _nbPiv.._height-1 are the other rows, grouped by leading column in pivot order;
//  4. _startCol[k]: first non-pivot column that pivot row k may be non-zero in;
//  5. pivot column c: non-pivot rows that may be non-zero in c are _nbPiv.._endCol[c]-1;
//  6. non-pivot column c: pivot rows that may be non-zero in c are 0.._endCol[c]-1
//     (non-decreasing over c).
// echelonize() brings the matrix to reduced row echelon form, frees the rows that
// became zero and lowers _height to the rank.
template <typename T>
class Matrix {
public:
    T** _matrix = nullptr;
    int _height = 0;
    int _width = 0;
    int _nbPiv = 0;
    int* _columnToMatrix = nullptr;
    int* _matrixToColumn = nullptr;
    int* _startCol = nullptr;
    int* _endCol = nullptr;

    // Rows are allocated with this alignment; 64 bytes serves 16- and 32-byte vectors.
    static constexpr std::size_t ROW_ALIGNMENT = 64;

    // Pivots per block in the prime-field reduction: a block is first reduced in itself,
    // then applied to every other row in one pass, so each target row is read once per
    // block.  Tests lower it (>= 1) to run the blocked paths on small matrices.
    static inline int PRIME_BLOCK_SIZE = 64;

    // A parallel loop of the prime-field and GF(2) reductions that touches fewer entries
    // than this runs on the calling thread (the result is the same either way: rows are
    // independent).  GF(2) entries are bytes combined 16 at a time, so there the limit
    // counts for four times as many entries.
    static inline long PARALLEL_MIN_ENTRIES = 1L << 15;

    static int rowCapacity(int width) { return (width + 15) / 16 * 16; }

    // Bytes of one row as allocateRow allocates it.
    static std::size_t rowBytes(int width) {
        std::size_t bytes = std::size_t(rowCapacity(width)) * sizeof(T);
        if (bytes == 0) bytes = ROW_ALIGNMENT;
        return (bytes + ROW_ALIGNMENT - 1) / ROW_ALIGNMENT * ROW_ALIGNMENT;
    }

    static T* allocateRow(int width) {
        const std::size_t bytes = rowBytes(width);
        void* p = std::aligned_alloc(ROW_ALIGNMENT, bytes);
        if (!p) throw std::bad_alloc();
        std::memset(p, 0, bytes);
        return static_cast<T*>(p);
    }
    static void freeRow(T* row) { std::free(row); }

    Matrix() = default;

    Matrix(int height, int width) : _height(height), _width(width) {
        if (height < 0 || width < 0) throw std::bad_array_new_length();
        // The whole matrix is asked for at once, before any row exists (the memory cap).
        checkAllocation(std::size_t(height) * (rowBytes(width) + sizeof(T*)));
        _matrix = new T*[std::size_t(height)]();
        try {
            for (int r = 0; r < height; ++r) _matrix[r] = allocateRow(width);
        } catch (...) {
            release();
            throw;
        }
    }

    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;

    Matrix& operator=(Matrix&& other) noexcept {
        if (this != &other) {
            release();
            _matrix = other._matrix;
            _height = other._height;
            _width = other._width;
            _nbPiv = other._nbPiv;
            _columnToMatrix = other._columnToMatrix;
            _matrixToColumn = other._matrixToColumn;
            _startCol = other._startCol;
            _endCol = other._endCol;
            other._matrix = nullptr;
            other._height = other._width = other._nbPiv = 0;
            other._columnToMatrix = other._matrixToColumn = other._startCol = other._endCol = nullptr;
        }
        return *this;
    }

    ~Matrix() { release(); }

    // Row kernels.  The prime-field addMultRow is the lazy kernel: it works on whole
    // vectors, so it may also touch entries just before start and after end.
    void normalizeRow(T* row, int start, int end) {
        if constexpr (IsElementPrime<T>::value) normalizeRowPrime(row, start, end);
        else if constexpr (IsElementGF2Extension<T>::value) normalizeRowGF2Extension(row, start, end);
        else (void)row, (void)start, (void)end;  // GF(2): entries are always 0 or 1
    }
    void multRow(T* row, const T& c, int start, int end) {
        if constexpr (IsElementPrime<T>::value) multRowPrime(row, c, start, end);
        else if constexpr (IsElementGF2Extension<T>::value) multRowGF2Extension(row, c, start, end);
        else (void)row, (void)c, (void)start, (void)end;  // GF(2): the only unit is 1
    }
    void addMultRow(T* target, const T* source, T c, int start, int end) {
        if constexpr (IsElementPrime<T>::value) addMultRowPrime(target, source, c, start, end);
        else if constexpr (IsElementGF2Extension<T>::value) addMultRowGF2Extension(target, source, c, start, end);
        else addMultRowGF2(target, source, start, end);
    }
    int echelonize() {
        if constexpr (IsElementPrime<T>::value) return echelonizePrime();
        else if constexpr (IsElementGF2Extension<T>::value) return echelonizeGF2Extension();
        else return echelonizeGF2();
    }

    // Prime fields (compiled for ElementPrime<short/int/long>).  The kernels dispatch to
    // the variants of PrimeRowKernels.h; echelonizePrime uses NB_THREAD threads (at least
    // one) and reports its time when VERBOSE > 1.  It throws std::invalid_argument when
    // the modulus is unset, a row or a needed index array is null, or _nbPiv or an entry
    // of _startCol, _endCol or _matrixToColumn is out of its range, so that every index
    // it follows stays inside the matrix; other breaches of the layout contract give a
    // wrong result.
    void normalizeRowPrime(T* row, int start, int end);
    void multRowPrime(T* row, const T& c, int start, int end);
    void addMultRowPrime(T* target, const T* source, T c, int start, int end);
    int echelonizePrime();

    // GF(2) (compiled for ElementGF2).  addMultRowGF2 is the exclusive or of the source
    // into the target over exactly [start, end) (BinaryRowKernels.h); echelonizeGF2 uses
    // NB_THREAD threads (at least one) and reports its time when VERBOSE > 1.
    // GF(2^n) (compiled for the three ElementGF2Extension widths): echelonizeGF2Extension
    // runs on the calling thread; the group kernels update up to eight rows (two for
    // 64-bit words) in one pass over the pivot row, with canonical multipliers.
    // Both reductions throw std::invalid_argument when _nbPiv or an entry of
    // _startCol/_endCol/_matrixToColumn is out of its range, as echelonizePrime does.
    void addMultRowGF2(T* target, const T* source, int start, int end);
    int echelonizeGF2();

    void normalizeRowGF2Extension(T* row, int start, int end);
    void multRowGF2Extension(T* row, const T& c, int start, int end);
    void addMultRowGF2Extension(T* target, const T* source, T c, int start, int end);
    int echelonizeGF2Extension();
    void groupAddMultRowGF2Extension(int j, int offset, int a, int b, int s, int e);
    void doubleAddMultRowGF2Extension(T* r1, T* r2, T c1, T c2, const T* p, int s, int e);
    void tripleAddMultRowGF2Extension(T* r1, T* r2, T* r3, T c1, T c2, T c3, const T* p, int s,
                                      int e);
    void quadAddMultRowGF2Extension(T* r1, T* r2, T* r3, T* r4, T c1, T c2, T c3, T c4,
                                    const T* p, int s, int e);
    void octAddMultRowGF2Extension(T* const* rows, const T* c, const T* p, int s, int e);

    // Steps shared by the three reductions.

    // Exchanges matrix columns j and pc (pc > j) in every row that may be non-zero in either
    // (pivot rows below max(_endCol[j], _endCol[pc]) are zero in both), and the column maps.
    void exchangeColumns(int j, int pc) {
        const int top = _endCol[j] > _endCol[pc] ? _endCol[j] : _endCol[pc];
        for (int r = 0; r < top; ++r) std::swap(_matrix[r][j], _matrix[r][pc]);
        for (int r = _nbPiv; r < _height; ++r) std::swap(_matrix[r][j], _matrix[r][pc]);
        _columnToMatrix[_matrixToColumn[j]] = pc;
        _columnToMatrix[_matrixToColumn[pc]] = j;
        std::swap(_matrixToColumn[j], _matrixToColumn[pc]);
        std::swap(_endCol[j], _endCol[pc]);
    }

    // The leftmost column from `col` on that has a non-zero entry in rows j .. _height-1,
    // with the first such row in pivotRow; -1 when there is none.  For the binary fields,
    // whose entries are always canonical.
    int findPivotColumn(int j, int col, int& pivotRow) const {
        for (; col < _width; ++col)
            for (int r = j; r < _height; ++r)
                if (!_matrix[r][col].isZero()) {
                    pivotRow = r;
                    return col;
                }
        pivotRow = -1;
        return -1;
    }

    // Makes the entry of pivotRow in column pc the pivot of row j: exchanges the rows and the
    // columns into place and scales the row so that the pivot is 1.  Columns j+1 .. pc of
    // the row are zero (nothing left of pc is non-zero below row j), so scaling starts
    // after pc.
    void installPivot(int j, int pivotRow, int pc) {
        std::swap(_matrix[j], _matrix[pivotRow]);
        if (pc != j) exchangeColumns(j, pc);
        T inverse = _matrix[j][j];
        inverse.inverse();
        multRow(_matrix[j], inverse, pc + 1, _width);
        _matrix[j][j].setOne();
    }

    // Frees rows r .. _height-1 (all zero) and lowers the height to r.
    void freeRowsFrom(int r) {
        for (int i = r; i < _height; ++i) {
            freeRow(_matrix[i]);
            _matrix[i] = nullptr;
        }
        _height = r;
    }

    // The blocked back substitution needs _endCol non-decreasing over the new pivot
    // columns _nbPiv .. _height-1; anything else is a broken layout, and the process ends.
    void checkNewPivotEndColumns() const {
        for (int c = _nbPiv; c + 1 < _height; ++c) {
            if (_endCol[c] > _endCol[c + 1]) {
                std::cerr << "_endCol hypothesis voided: please report\n";
                std::exit(1);
            }
        }
    }

private:
    void release() {
        if (_matrix) {
            for (int r = 0; r < _height; ++r) {
                if (_matrix[r]) {
                    freeRow(_matrix[r]);
                    _matrix[r] = nullptr;
                }
            }
            delete[] _matrix;
            _matrix = nullptr;
        }
    }
};

}  // namespace F4

#endif
