#ifndef VELMORA_BOOLEAN_MATRIX_H
#define VELMORA_BOOLEAN_MATRIX_H

// Dense matrices over GF(2) stored as bits, and the eliminations the Boolean engine runs on
// them.  Row r is _words 64-bit words; column c is bit (c mod 64) of word c / 64, so that the
// columns of a step, numbered in decreasing monomial order, read from the low bits up.  Bits
// past the last column are always zero.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "MemoryBudget.h"

namespace F4 {

class BitMatrix {
public:
    BitMatrix() = default;
    BitMatrix(int rows, int columns)
        : _rows(rows), _columns(columns), _words((columns + 63) / 64),
          _data(checkedWords(rows, _words), 0) {}

    // A square matrix of which only the upper triangle is stored: row r holds the words
    // r / 64 .. words() - 1, and row(r)[w] may be used for those w only.
    static BitMatrix upperTriangular(int n, bool clear = true) {
        BitMatrix m;
        m._rows = m._columns = n;
        m._words = (n + 63) / 64;
        m._triangular = true;
        m._data = clear ? Words(checkedWords(1, int(m.start(n))), 0) : Words(checkedWords(1, int(m.start(n))));
        return m;
    }

    // A matrix whose words are left as the allocator gives them: the caller sets every word of
    // every row (clearRow) before it reads one.  The threads that fill the rows then also take
    // the first touch of the memory, which one thread would otherwise spend clearing it.
    static BitMatrix uncleared(int rows, int columns) {
        BitMatrix m;
        m._rows = rows;
        m._columns = columns;
        m._words = (columns + 63) / 64;
        m._data = Words(checkedWords(rows, m._words));
        return m;
    }

    // Clears the stored words of row r.
    void clearRow(int r) {
        std::uint64_t* p = row(r);
        for (int w = firstWord(r); w < _words; ++w) p[w] = 0;
    }

    int rows() const { return _rows; }
    int columns() const { return _columns; }
    int words() const { return _words; }
    // The first word of row r that is stored.
    int firstWord(int r) const { return _triangular ? r >> 6 : 0; }

    std::uint64_t* row(int r) { return _data.data() + offset(r); }
    const std::uint64_t* row(int r) const { return _data.data() + offset(r); }

    bool get(int r, int c) const { return (row(r)[c >> 6] >> (c & 63)) & 1; }
    void set(int r, int c) { row(r)[c >> 6] |= std::uint64_t(1) << (c & 63); }
    void flip(int r, int c) { row(r)[c >> 6] ^= std::uint64_t(1) << (c & 63); }

    void swapRows(int a, int b);

    bool operator==(const BitMatrix& o) const {
        return _rows == o._rows && _columns == o._columns && _data == o._data;
    }

private:
    // Where row r starts in _data, minus its first word: for the triangle, the words of the
    // rows above, each words() - q/64 long (never less than r / 64, so the pointer stays in).
    std::size_t start(int r) const {
        const std::size_t k = std::size_t(r >> 6), rest = std::size_t(r & 63);
        return std::size_t(r) * std::size_t(_words) - (64 * (k * (k - (k > 0)) / 2) + rest * k);
    }
    std::size_t offset(int r) const {
        return _triangular ? start(r) - std::size_t(r >> 6) : std::size_t(r) * std::size_t(_words);
    }

    // The number of words of the matrix, once the memory cap allows them.
    static std::size_t checkedWords(int rows, int words) {
        const std::size_t n = std::size_t(rows) * std::size_t(words);
        checkAllocation(n * sizeof(std::uint64_t));
        return n;
    }

    // Words that a vector of a given size leaves uninitialised (value-initialised only when
    // a value is given).
    template <class T>
    struct UninitialisedAllocator : std::allocator<T> {
        template <class U>
        struct rebind {
            using other = UninitialisedAllocator<U>;
        };
        UninitialisedAllocator() = default;
        template <class U>
        UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
        template <class U>
        void construct(U* p) {
            ::new (static_cast<void*>(p)) U;
        }
        template <class U, class... Args>
        void construct(U* p, Args&&... args) {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    };
    using Words = std::vector<std::uint64_t, UninitialisedAllocator<std::uint64_t>>;

    int _rows = 0;
    int _columns = 0;
    int _words = 0;
    bool _triangular = false;
    Words _data;
};

// Both eliminations bring the matrix into reduced row echelon form and return its rank r:
// rows 0 .. r-1 are the non-zero rows with increasing leading (lowest) columns, every leading
// column is zero in every other row, rows r and beyond are zero.  The form is unique, so the
// two functions give identical matrices.

// Gauss-Jordan elimination one pivot at a time: the reference for the tests.
int echelonizeBitsNaive(BitMatrix& m);

// The Method of the Four Russians: pivots are found k columns at a time, and the k pivot rows
// are combined into a table of all 2^k sums, so that every other row is cleared in those k
// columns by one table row.  Rows are processed in parallel on `threads` threads; the result
// does not depend on the thread count.
int echelonizeBits(BitMatrix& m, int threads);

// The pivot rows of a step: for each pivot column c, a row whose lowest column is c, given as
// its increasing column list.  reduceByPivots clears every pivot column in every row of
// `rows`: scanning each row from its low columns up, each set pivot column c is cancelled by
// adding the pivot row of c (which changes only columns above c).  Rows are independent and
// shared among `threads` threads.
struct PivotRows {
    std::vector<std::uint64_t> isPivot;              // one bit per column
    std::vector<std::vector<std::uint32_t>> row;     // by pivot column; empty elsewhere
};

void reduceByPivots(BitMatrix& rows, const PivotRows& pivots, int threads);

// The same reduction for a step whose pivot columns come first, split at them: the pivot rows
// are [A | B] with A square and unitriangular (row i has its lowest bit in column i), the rows
// to reduce are [C | D].  Replaces B by A^-1 B and D by D + C A^-1 B, which is what is left of
// the rows to reduce once their pivot columns are cleared (C is read only).  Both products go
// k pivots at a time through tables of the 2^k sums of k rows of A^-1 B (the Method of the Four
// Russians): A^-1 B from its last rows up, each row of A^-1 B being B's row plus the rows of
// A^-1 B below it that A's row selects.  The columns of A^-1 B are independent of each other:
// several threads solve a slab of B's words each.  The rows of the product are shared among
// the threads (and its words too where there are too few rows).  The result does not depend
// on the thread count.
void reduceSplit(const BitMatrix& a, BitMatrix& b, const BitMatrix& c, BitMatrix& d, int threads);

// The two halves of reduceSplit, for steps whose rows to reduce are built a part at a time:
// B := A^-1 B (A may be stored as its upper triangle); then D row firstRow + i += C row i times
// A^-1 B, for every row i of C.
void solvePivotRows(const BitMatrix& a, BitMatrix& b, int threads);
void addPivotProduct(BitMatrix& d, int firstRow, const BitMatrix& c, const BitMatrix& b, int threads);

// The reduced row echelon form of the remainders of rows to reduce that come in parts, kept up
// to date part by part.  Once few columns are left without a pivot (the free columns N), a part
// is first reduced in those columns only: a remainder v reduced by the form is zero in the
// form's leading columns and, on N, v_N plus the N-part of every row of the form whose leading
// column v has set.  That is v T for the matrix T whose row N[m] is the unit vector m and whose
// row at the leading column of row l is row l on N; and as v = d + c S of the row's parts d and c
// (S = A^-1 B), v T = d T + c (S T), a product over |N| columns instead of all.  The rows whose
// residues v T are independent are then reduced in full and join the form; the others add
// nothing to it.
class RemainderForm {
public:
    explicit RemainderForm(int columns) : _columns(columns), _form(0, columns) {}

    int rank() const { return _rank; }
    const BitMatrix& rows() const { return _form; }  // rows 0 .. rank() - 1
    // Whether every remainder to come lies in the row space already.
    bool full() const { return _rank == _columns; }
    // Whether the residues are narrow enough to be worth computing first (addPart).
    bool narrow() const { return _rank > 0 && std::size_t(NARROW) * _free.size() <= std::size_t(_columns); }

    // Adds rows 0 .. n-1 of v, remainders reduced in the pivot columns, to the form.
    void add(const BitMatrix& v, int n, int threads);

    // With narrow(): the n rows of a part, row i being d's row d0 + i and c's row i (c has n
    // rows), and `solved` = S.  Adds to the form those rows whose residues are independent of each other
    // (the rows that add to the rank), reduced in full.
    void addPart(const BitMatrix& d, int d0, const BitMatrix& c, int n, const BitMatrix& solved, int threads);

private:
    static constexpr int NARROW = 4;  // residues when at most a quarter of the columns is free

    int _columns;
    int _rank = 0;
    BitMatrix _form;
    std::vector<int> _free;  // the columns without a leading one, increasing
    BitMatrix _t;            // with narrow(): T, columns x free
    BitMatrix _solvedT;      // S T, once computed for the current form
};

// For benchmarks: a function the Boolean engine calls with the four parts of every step matrix
// as built, before their reduction (nullptr, the default: none).  It runs on the calling thread.
using SplitMatrixObserver = void (*)(const BitMatrix& a, const BitMatrix& b, const BitMatrix& c, const BitMatrix& d);
void setSplitMatrixObserver(SplitMatrixObserver observer);
SplitMatrixObserver splitMatrixObserver();

}  // namespace F4

#endif
