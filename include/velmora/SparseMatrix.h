#ifndef VELMORA_SPARSE_MATRIX_H
#define VELMORA_SPARSE_MATRIX_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace F4 {

// Field descriptions. Coefficients are canonical representatives.
struct PrimeField { std::uint32_t modulo; };             // Coefficient std::uint32_t, in [0, p), p prime <= 4294967291
struct BinaryField {};                                    // Coefficient std::uint8_t, always 1 (arrays may be null)
struct BinaryExtensionField {                             // Coefficient std::uint64_t, < 2^degree
    std::uint64_t modulus;   // the defining polynomial, bit i = coefficient of t^i, bit `degree` set
    int degree;              // 1..63
};
template <class Field> struct FieldTraits;                // ::Coefficient for each of the three
template <> struct FieldTraits<PrimeField> { using Coefficient = std::uint32_t; };
template <> struct FieldTraits<BinaryField> { using Coefficient = std::uint8_t; };
template <> struct FieldTraits<BinaryExtensionField> { using Coefficient = std::uint64_t; };

// A row of a step: its columns are its own, its coefficients may be shared with other rows
// (every multiple u*g of one polynomial g points at g's coefficient array).
template <typename C> struct SparseRowView {
    const std::uint32_t* columns;     // strictly increasing; column 0 is the largest monomial of the step
    const C* coefficients;            // coefficients[k] belongs to columns[k]; null over GF(2)
    std::uint32_t size;               // > 0
};

template <typename C> struct SparseStep {
    std::uint32_t width = 0;          // number of columns
    std::uint32_t nbPivots = 0;       // columns [0, nbPivots) are the leading columns of the reducers
    std::vector<SparseRowView<C>> reducers;   // reducers[i].columns[0] == i, leading coefficient 1
    std::vector<SparseRowView<C>> rows;       // the rows to reduce (any columns, any leading coefficient)
};

// Rows stored back to back (the compact form of rows read back from a step).
template <typename C> struct SparseRowSet {
    std::vector<std::size_t> offsets{0};      // row r holds entries [offsets[r], offsets[r+1])
    std::vector<std::uint32_t> columns;
    std::vector<C> coefficients;              // empty over GF(2)
    std::size_t size() const { return offsets.size() - 1; }
};

// Reduces every row by the reducers (each row on its own, in a dense accumulator, rows shared among
// nbThread threads with a dynamic schedule), then brings the reduced rows into reduced row echelon
// form among themselves (sparse while sparse, the dense kernels once the block is dense).
// Returns the non-zero results: monic, leading columns >= nbPivots and strictly increasing from one
// row to the next; no result has an entry in a pivot column or in another result's leading column.
// The result is the same at every thread count. Throws std::invalid_argument on a malformed step
// (a reducer whose leading column is not its index, columns out of order or >= width, ...).
template <class Field>
SparseRowSet<typename FieldTraits<Field>::Coefficient>
reduceStep(const SparseStep<typename FieldTraits<Field>::Coefficient>& step, const Field& field, int nbThread);

}  // namespace F4

#endif
