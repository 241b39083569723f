#ifndef VELMORA_TESTS_BINARY_LAYOUT_GENERATOR_H
#define VELMORA_TESTS_BINARY_LAYOUT_GENERATOR_H

// Random matrices that satisfy the layout contract of Matrix<T>, for the GF(2) and
// GF(2^n) reduction tests, with a plain Gauss-Jordan reference in the field.
//
// Monomials are numbered 0 .. width-1, 0 the largest.  A field policy F gives:
//   using Element;                       the matrix entry type
//   uint64_t random(rng), nonZero(rng);  canonical values
//   uint64_t mul(a, b), inv(a);          reference arithmetic (addition is xor)
//   Element toElement(v); uint64_t fromElement(e); bool canonical(v);

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include <velmora/Matrix.h>

namespace velmora_test {

using Dense = std::vector<std::uint64_t>;  // a row indexed by monomial

struct LayoutShape {
    int nbPiv = 0;           // pivot rows (= pivot columns)
    int nbFree = 0;          // non-pivot columns
    int nbOther = 0;         // non-pivot rows drawn at random
    int nbDependent = 0;     // non-pivot rows that are combinations of pivot rows
    int nbDuplicate = 0;     // copies of non-pivot rows
    double density = 0.3;    // chance that an entry after the leading one is non-zero
    bool leadingPivots = false;  // pivot columns are the largest monomials
};

// A built matrix with its index arrays and the rows it was made of.
template <typename F>
struct LayoutCase {
    using Element = typename F::Element;
    std::unique_ptr<F4::Matrix<Element>> matrix;
    std::vector<int> columnToMatrix, matrixToColumn, startCol, endCol;
    std::vector<int> endColByMonomial;  // the endCol a monomial's column must keep
    std::vector<Dense> rows;            // every row, in monomial space
    std::vector<int> pivotMonomials;    // monomial of pivot column k
    int width = 0, nbPiv = 0;

    void attach() {
        F4::Matrix<Element>& m = *matrix;
        m._nbPiv = nbPiv;
        m._columnToMatrix = columnToMatrix.data();
        m._matrixToColumn = matrixToColumn.data();
        m._startCol = startCol.data();
        m._endCol = endCol.data();
    }
};

template <typename F>
LayoutCase<F> makeLayout(const F& field, const LayoutShape& shape, std::mt19937_64& rng) {
    LayoutCase<F> out;
    const int width = shape.nbPiv + shape.nbFree;
    out.width = width;
    out.nbPiv = shape.nbPiv;
    std::bernoulli_distribution dense(shape.density);

    std::vector<int> monomials(width);
    for (int i = 0; i < width; ++i) monomials[i] = i;
    if (!shape.leadingPivots) std::shuffle(monomials.begin(), monomials.end(), rng);
    std::vector<int> pivots(monomials.begin(), monomials.begin() + shape.nbPiv);
    std::vector<int> frees(monomials.begin() + shape.nbPiv, monomials.end());
    std::sort(pivots.begin(), pivots.end());
    std::sort(frees.begin(), frees.end());
    out.pivotMonomials = pivots;

    auto tail = [&](Dense& row, int lead) {
        for (int c = lead + 1; c < width; ++c) row[c] = dense(rng) ? field.random(rng) : 0;
    };
    std::vector<Dense> pivotRows;
    for (int k = 0; k < shape.nbPiv; ++k) {
        Dense row(width, 0);
        row[pivots[k]] = 1;
        tail(row, pivots[k]);
        pivotRows.push_back(row);
    }
    std::vector<std::pair<int, Dense>> others;  // (leading matrix column, row)
    std::uniform_int_distribution<int> pickPivot(0, std::max(0, shape.nbPiv - 1));
    if (shape.nbPiv > 0) {
        for (int r = 0; r < shape.nbOther; ++r) {
            const int k = pickPivot(rng);
            Dense row(width, 0);
            row[pivots[k]] = field.nonZero(rng);
            tail(row, pivots[k]);
            others.emplace_back(k, row);
        }
        for (int r = 0; r < shape.nbDependent; ++r) {
            Dense row(width, 0);
            int lead = -1;
            const int terms = 1 + int(rng() % 4);
            for (int t = 0; t < terms; ++t) {
                const int k = pickPivot(rng);
                const std::uint64_t c = field.nonZero(rng);
                for (int x = 0; x < width; ++x) row[x] ^= field.mul(c, pivotRows[k][x]);
            }
            for (int k = 0; k < shape.nbPiv && lead < 0; ++k)
                if (row[pivots[k]] != 0) lead = k;
            if (lead < 0) {  // the terms cancelled: take one pivot row times a constant
                const int k = pickPivot(rng);
                const std::uint64_t c = field.nonZero(rng);
                for (int x = 0; x < width; ++x) row[x] = field.mul(c, pivotRows[k][x]);
                lead = k;
            }
            others.emplace_back(lead, row);
        }
        for (int r = 0; r < shape.nbDuplicate && !others.empty(); ++r)
            others.push_back(others[rng() % others.size()]);
    }
    std::stable_sort(others.begin(), others.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    const int height = shape.nbPiv + int(others.size());
    out.matrix = std::make_unique<F4::Matrix<typename F::Element>>(height, width);
    out.matrixToColumn.resize(width);
    out.columnToMatrix.resize(width);
    for (int c = 0; c < shape.nbPiv; ++c) out.matrixToColumn[c] = pivots[c];
    for (int c = 0; c < shape.nbFree; ++c) out.matrixToColumn[shape.nbPiv + c] = frees[c];
    for (int c = 0; c < width; ++c) out.columnToMatrix[out.matrixToColumn[c]] = c;

    for (int k = 0; k < shape.nbPiv; ++k) out.rows.push_back(pivotRows[k]);
    for (auto& o : others) out.rows.push_back(o.second);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            out.matrix->_matrix[r][c] = field.toElement(out.rows[r][out.matrixToColumn[c]]);

    out.startCol.assign(std::max(height, 1), 0);
    for (int k = 0; k < shape.nbPiv; ++k)
        out.startCol[k] = shape.nbPiv + int(std::lower_bound(frees.begin(), frees.end(), pivots[k]) -
                                            frees.begin());
    out.endCol.assign(std::max(width, 1), 0);
    for (int c = 0; c < shape.nbPiv; ++c) {
        int count = 0;
        for (auto& o : others) count += o.first <= c;
        out.endCol[c] = shape.nbPiv + count;
    }
    for (int c = 0; c < shape.nbFree; ++c)
        out.endCol[shape.nbPiv + c] =
            int(std::lower_bound(pivots.begin(), pivots.end(), frees[c]) - pivots.begin());
    out.endColByMonomial.resize(width);
    for (int c = 0; c < width; ++c) out.endColByMonomial[out.matrixToColumn[c]] = out.endCol[c];
    out.attach();
    return out;
}

// Reduced row echelon form of rows (monomial space, monomial 0 leftmost) by plain
// Gauss-Jordan; returns the non-zero rows by increasing leading monomial.
template <typename F>
std::vector<Dense> referenceEchelon(const F& field, std::vector<Dense> rows, int width) {
    std::vector<Dense> basis;
    int next = 0;
    for (int col = 0; col < width && next < int(rows.size()); ++col) {
        int pick = -1;
        for (int r = next; r < int(rows.size()) && pick < 0; ++r)
            if (rows[r][col] != 0) pick = r;
        if (pick < 0) continue;
        std::swap(rows[next], rows[pick]);
        const std::uint64_t inv = field.inv(rows[next][col]);
        for (int x = 0; x < width; ++x) rows[next][x] = field.mul(inv, rows[next][x]);
        for (int r = 0; r < int(rows.size()); ++r) {
            if (r == next || rows[r][col] == 0) continue;
            const std::uint64_t f = rows[r][col];
            for (int x = 0; x < width; ++x) rows[r][x] ^= field.mul(f, rows[next][x]);
        }
        ++next;
    }
    rows.resize(next);
    return rows;
}

// Checks the reduced matrix against the reference echelon form of its rows and the
// postconditions of echelonize: rank, unit block, pivot rows in place, permutation and
// endCol kept consistent, canonical entries, zero tails up to the row capacity.
template <typename F>
void expectReduced(const F& field, LayoutCase<F>& lc, int rank, const std::vector<Dense>& expected) {
    using Element = typename F::Element;
    F4::Matrix<Element>& m = *lc.matrix;
    ASSERT_EQ(rank, int(expected.size()));
    ASSERT_EQ(m._height, rank);
    for (int c = 0; c < lc.width; ++c) {
        ASSERT_EQ(lc.columnToMatrix[lc.matrixToColumn[c]], c);
        EXPECT_EQ(lc.endCol[c], lc.endColByMonomial[lc.matrixToColumn[c]]) << "column " << c;
    }
    std::vector<Dense> got;
    const int capacity = F4::Matrix<Element>::rowCapacity(lc.width);
    for (int i = 0; i < rank; ++i) {
        const Element* row = m._matrix[i];
        for (int c = 0; c < rank; ++c)
            ASSERT_EQ(field.fromElement(row[c]), std::uint64_t(c == i)) << "row " << i << " col " << c;
        for (int c = 0; c < lc.width; ++c) ASSERT_TRUE(field.canonical(field.fromElement(row[c])));
        for (int c = lc.width; c < capacity; ++c) ASSERT_EQ(field.fromElement(row[c]), 0u) << "tail";
        Dense d(lc.width, 0);
        for (int c = 0; c < lc.width; ++c) d[lc.matrixToColumn[c]] = field.fromElement(row[c]);
        const int lead = int(std::find_if(d.begin(), d.end(), [](std::uint64_t v) { return v != 0; }) -
                             d.begin());
        EXPECT_EQ(lead, lc.matrixToColumn[i]) << "leading monomial of row " << i;
        got.push_back(d);
    }
    for (int k = 0; k < lc.nbPiv; ++k)
        EXPECT_EQ(lc.matrixToColumn[k], lc.pivotMonomials[k]) << "pivot column " << k << " moved";
    std::sort(got.begin(), got.end(), [](const Dense& a, const Dense& b) {
        return std::find_if(a.begin(), a.end(), [](std::uint64_t v) { return v != 0; }) - a.begin() <
               std::find_if(b.begin(), b.end(), [](std::uint64_t v) { return v != 0; }) - b.begin();
    });
    for (int i = 0; i < rank; ++i) EXPECT_EQ(got[i], expected[i]) << "row with leading monomial #" << i;
}

// Index arrays out of their ranges make echelonize throw std::invalid_argument (and
// never reach outside the matrix).
template <typename F>
void expectBrokenLayoutsRefused(const F& field) {
    using Edit = void (*)(LayoutCase<F>&);
    const std::pair<const char*, Edit> edits[] = {
        {"_nbPiv above the height", [](LayoutCase<F>& lc) { lc.matrix->_nbPiv = lc.matrix->_height + 1; }},
        {"negative _nbPiv", [](LayoutCase<F>& lc) { lc.matrix->_nbPiv = -1; }},
        {"_startCol beyond the width", [](LayoutCase<F>& lc) { lc.startCol[2] = lc.width + 1; }},
        {"_startCol inside the pivot block", [](LayoutCase<F>& lc) { lc.startCol[0] = lc.nbPiv - 1; }},
        {"_endCol of a pivot column beyond the height",
         [](LayoutCase<F>& lc) { lc.endCol[1] = lc.matrix->_height + 1; }},
        {"_endCol of a non-pivot column beyond _nbPiv",
         [](LayoutCase<F>& lc) { lc.endCol[lc.nbPiv + 1] = lc.nbPiv + 1; }},
        {"_matrixToColumn out of range", [](LayoutCase<F>& lc) { lc.matrixToColumn[3] = lc.width; }},
        {"null _endCol", [](LayoutCase<F>& lc) { lc.matrix->_endCol = nullptr; }},
    };
    for (const auto& edit : edits) {
        std::mt19937_64 rng(5);
        LayoutCase<F> lc = makeLayout(field, {6, 6, 4, 0, 0, 0.5}, rng);
        edit.second(lc);
        EXPECT_THROW(lc.matrix->echelonize(), std::invalid_argument) << edit.first;
    }
}

}  // namespace velmora_test

#endif
