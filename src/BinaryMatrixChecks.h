/*
 * Validates the sizes, pivot count, row pointers and index arrays of a matrix, throwing
 * std::invalid_argument at the first violation with the caller's name in the message. The order
 * matters: sizes come first because they bound the later loops, and null checks precede the reads
 * of each array.
 */
#ifndef VELMORA_SRC_BINARY_MATRIX_CHECKS_H
#define VELMORA_SRC_BINARY_MATRIX_CHECKS_H

// Index checks run before the GF(2) and GF(2^n) reductions: with these ranges every
// row, column and index-array access of the reduction stays inside the matrix, so a
// broken layout gives at worst a wrong result.

#include <climits>
#include <stdexcept>
#include <string>

#include <velmora/Matrix.h>

namespace F4 {

template <typename T>
void checkBinaryLayout(const Matrix<T>& m, const char* who) {
    auto rangeError = [who](const std::string& what, long value, long lo, long hi) {
        throw std::invalid_argument(std::string(who) + ": " + what + " = " + std::to_string(value) +
                                    " is outside [" + std::to_string(lo) + ", " + std::to_string(hi) + "]");
    };
    // Called only once a check has failed, so the loops build no strings for valid entries.
    auto at = [](const char* array, int index) { return std::string(array) + "[" + std::to_string(index) + "]"; };
    if (m._height < 0) rangeError("_height", m._height, 0, INT_MAX);
    if (m._width < 0) rangeError("_width", m._width, 0, INT_MAX);
    // Each pivot takes one row and one column, so a 5 x 8 matrix can have at most 5.
    const int lowest = m._height < m._width ? m._height : m._width;
    if (m._nbPiv < 0 || m._nbPiv > lowest) rangeError("_nbPiv", m._nbPiv, 0, lowest);
    if (m._height > 0 && !m._matrix) throw std::invalid_argument(std::string(who) + ": _matrix is null");
    for (int r = 0; r < m._height; ++r)
        if (!m._matrix[r]) throw std::invalid_argument(std::string(who) + ": row " + std::to_string(r) + " is null");
    // Without entries the index arrays are not read, so they may be null.
    if (m._height == 0 || m._width == 0) return;
    if (!m._endCol) throw std::invalid_argument(std::string(who) + ": _endCol is null");
    if (m._nbPiv > 0 && !m._startCol) throw std::invalid_argument(std::string(who) + ": _startCol is null");
    if (m._height > m._nbPiv && (!m._columnToMatrix || !m._matrixToColumn))
        throw std::invalid_argument(std::string(who) + ": column permutation arrays are null");
    // The upper bounds are included because an index may stand just past the last row or column.
    // With height 6, width 10 and 4 pivots, _startCol[k] lies in 4..10 and _endCol[k] in 4..6,
    // while the loop below holds _endCol of columns 4..9 to 0..4.
    for (int k = 0; k < m._nbPiv; ++k) {
        if (m._startCol[k] < m._nbPiv || m._startCol[k] > m._width)
            rangeError(at("_startCol", k), m._startCol[k], m._nbPiv, m._width);
        if (m._endCol[k] < m._nbPiv || m._endCol[k] > m._height)
            rangeError(at("_endCol", k), m._endCol[k], m._nbPiv, m._height);
    }
    for (int c = m._nbPiv; c < m._width; ++c)
        if (m._endCol[c] < 0 || m._endCol[c] > m._nbPiv) rangeError(at("_endCol", c), m._endCol[c], 0, m._nbPiv);
    // The permutation is required only when rows remain below the pivot rows. Its entries serve as
    // column indices, so here the width itself is excluded.
    if (m._height > m._nbPiv)
        for (int c = 0; c < m._width; ++c)
            if (m._matrixToColumn[c] < 0 || m._matrixToColumn[c] >= m._width)
                rangeError(at("_matrixToColumn", c), m._matrixToColumn[c], 0, m._width - 1);
}

}  // namespace F4

#endif
