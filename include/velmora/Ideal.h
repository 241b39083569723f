/*
 * Computes a Groebner basis by the F4 method: critical pairs whose lcm has the same degree become
 * rows of one matrix, row reduction exposes new leading monomials, and the new rows feed the basis
 * and the pair queue until that queue runs empty. Within a step the order is fixed: appendMatrixF4
 * and preprocessing fill _matMons (columns) and _matPols (rows), transform lays them out as a
 * matrix, echelonize reduces it, and postprocessing writes rows back and calls update. Both trees
 * are shared working state and must be emptied between steps. A final matrix pass reduces the
 * basis elements against one another.
 */
#ifndef VELMORA_IDEAL_H
#define VELMORA_IDEAL_H

#include <chrono>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "AvlCriticalPair.h"
#include "AvlMonomial.h"
#include "AvlPolynomial.h"
#include "CriticalPair.h"
#include "Matrix.h"
#include "Monomial.h"
#include "MonomialArray.h"
#include "Polynomial.h"
#include "Settings.h"
#include "Stat.h"
#include "StepObserver.h"
#include "TaggedPolynomial.h"
#include "Term.h"

namespace F4 {

// One Groebner-basis computation over the coefficient type T.
//
// Every polynomial of the computation lives in _taggedPolynomialArray and is named by its
// index: the inputs (made monic), the products that simplify builds, placeholders for
// products not built yet, and the new generators read back from reduced matrices.  _total
// lists the basis candidates in creation order; _basis holds positions in _total.
//
// Use: construct from the parsed generators, call f4() once, read the result with
// getReducedGroebnerBasis(), destroy (which also ends the process-wide monomial context).
template <typename T>
class Ideal {
public:
    // Own copy of the inputs. f4() normalizes the nonzero ones in place, so after a run this no
    // longer holds the coefficients that were passed in.
    std::vector<Polynomial<T>> _polynomialArray;
    int _nbVariable;
    // Number of entries in _taggedPolynomialArray and so the index the next one will get. simplify
    // relies on this when it records an index before the entry is appended, so each append must be
    // matched by one increment.
    int _numPol = 0;
    // Number of finished entries in _total. While update runs it is still the position of the
    // polynomial being added, because callers push to _total first and increment afterwards.
    int _numTot = 0;
    // Kept equal to _basis.size(); loops over the basis use it as their bound, so the two must
    // change together.
    int _numGen = 0;
    std::vector<int> _total;
    std::vector<int> _basis;
    std::vector<TaggedPolynomial<T>> _taggedPolynomialArray;
    MonomialArray _monomialTable;
    AvlCriticalPair<T> _criticalPairsQueue;
    std::vector<CriticalPair<T>*> _coprimePairs;
    // Work lists of one update call, like the two vectors around it. They point into
    // _candidatePairs and are emptied before update returns, so a later resize of that pool cannot
    // leave dangling pointers here.
    std::vector<CriticalPair<T>*> _noncoprimePairs;
    std::vector<CriticalPair<T>*> _keptPairs;
    // Pool of pair objects reused by each update call. It grows in blocks and does not shrink,
    // which avoids building a fresh pair for every basis element each time.
    std::vector<CriticalPair<T>> _candidatePairs;
    // Monomials of the matrix being built, walked from biggest to smallest. The _lt flag marks
    // those that lead some row; transform turns flagged ones into pivot columns.
    AvlMonomial _matMons;
    AvlPolynomial _matPols;

    // _nbVariable reads the static count before _monomialTable is built, since it is declared
    // earlier, so Monomial must already know the number of variables when this constructor runs.
    Ideal(const std::vector<Polynomial<T>>& polynomials, int nbVariable, int monomialCapacity, int initialDegree)
        : _polynomialArray(polynomials),
          _nbVariable(Monomial::getNbVariable()),
          _monomialTable(nbVariable, monomialCapacity, initialDegree) {
        // These static pointers are shared by every object with the same T, so two live Ideal<T>
        // objects would overwrite each other's tables: use one at a time per coefficient type.
        Term<T>::MONOMIAL_ARRAY = &_monomialTable;
        TaggedPolynomial<T>::MONOMIAL_ARRAY = &_monomialTable;
        CriticalPair<T>::MONOMIAL_ARRAY = &_monomialTable;
        // The address is that of the vector, not of its elements, so it stays valid when the array
        // reallocates.
        CriticalPair<T>::TAGGEG_POLYNOMIAL_ARRAY = &_taggedPolynomialArray;
        // Reserving up front avoids most reallocations but is no guarantee against them. Code that
        // appends must still hold indices, not references, across the append.
        if (_taggedPolynomialArray.capacity() < 50000) _taggedPolynomialArray.reserve(50000);
        if (_total.capacity() < 10000) _total.reserve(10000);
        if (_basis.capacity() < 1000) _basis.reserve(1000);
        // At least one byte is kept, so that data() gives a usable pointer even with zero
        // variables.
        _scratch.assign(std::size_t(_nbVariable > 0 ? _nbVariable : 1), 0);
        _quotient.allocate();
    }

    // Releases the quotient buffer and clears the static pointers, which would otherwise refer to
    // members that no longer exist.
    ~Ideal() {
        _quotient.erase();
        Term<T>::MONOMIAL_ARRAY = nullptr;
        TaggedPolynomial<T>::MONOMIAL_ARRAY = nullptr;
        CriticalPair<T>::MONOMIAL_ARRAY = nullptr;
        CriticalPair<T>::TAGGEG_POLYNOMIAL_ARRAY = nullptr;
    }

    // The static pointers hold addresses of this object's members, so a copy would work on the
    // wrong tables. Deleting the copy operations also suppresses the implicit moves.
    Ideal(const Ideal&) = delete;
    Ideal& operator=(const Ideal&) = delete;

    // Runs the whole computation and returns the number of generators, with two special results: 1
    // for a single zero input, and 0 when the ideal turns out to contain a constant. In that
    // second case the basis still holds the one element 1, so 0 does not mean that there is
    // nothing to print.
    int f4();
    // Gives one string per basis element, in the order of _basis. Before f4() has run, _numGen is
    // 0 and the result is empty.
    std::vector<std::string> getReducedGroebnerBasis() const;

    // Takes polynomial number index into the computation: purges queued pairs it makes needless,
    // queues its own pairs with the basis, then changes the basis. The caller must already have
    // stored the polynomial and pushed index onto _total, and must increment _numTot only
    // afterwards, because the basis entry is written as _numTot.
    void update(int index, bool checkRedundant, Stat& stat);
    // Returns the index of a polynomial with the leading monomial of u times polynomial index,
    // building it if needed. Each _simplyrules[v] links a polynomial to its product by variable v,
    // so the method follows one link per unit of exponent and multiplies from the last built
    // polynomial it meets. As write-back replaces stored rows by reduced ones, a later call starts
    // from that reduced form. May append to _taggedPolynomialArray, so references into it must not
    // be kept across the call.
    int simplify(const Monomial& u, int index);
    void appendMatrixF4(const CriticalPair<T>& pair, int& height, int& pivotCount);
    void preprocessing(int& width, int& height, int& pivotCount);
    // Orders the columns with pivots first, fills the matrix from the two trees and returns the
    // percentage of entries filled; 6 terms in a 3 by 4 matrix give 50. "Logical column" means the
    // position in decreasing monomial order, "matrix column" the position after pivots are moved
    // to the front.
    double transform(Matrix<T>& matrix, int* columnToMonomial, int pivotCount, int* columnToMatrix,
                     int* matrixToColumn, int* startCol, int* endCol);
    bool postprocessing(Matrix<T>& matrix, const int* columnToMonomial, const int* matrixToColumn,
                        const int* columnToMatrix, int height, int width, int rank, int pivotCount, Stat& stat);
    void buildPolynomial(SingleList<T>& polynomial, const T* row, const int* columnToMonomial, int width,
                         int startColumn, const int* columnToMatrix);
    // Rewrites each basis polynomial with its tail reduced by the others, using one last matrix.
    // _basis and _numGen stay as they are; only the stored polynomials change.
    void reduceBasis();

private:
    using Clock = std::chrono::steady_clock;
    // Whole milliseconds, rounded down: 1,999,999 ns gives 1.
    static long long msSince(Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count() / 1000000;
    }

    // Needs a polynomial that has terms. A placeholder left by simplify has a null _head and must
    // not be passed here.
    int leadingMonomial(int index) const { return _taggedPolynomialArray[std::size_t(index)]._polynomial._head->_term._numMonomial; }
    const std::uint8_t* exponentsOf(int number) { return _monomialTable.getNumMonomial(number)->_varlist; }
    // Whether monomial b divides monomial a (numbers); exponent vectors never move.
    bool divides(int b, int a) {
        const Monomial* mb = _monomialTable.getNumMonomial(b);
        const int degreeB = mb->_degree;
        const std::uint8_t* eb = mb->_varlist;
        const Monomial* ma = _monomialTable.getNumMonomial(a);
        // A quick rejection: a divisor cannot have the larger degree. Passing it proves nothing
        // yet, for instance x against y^3, so the exponents are still compared one by one.
        if (degreeB > ma->_degree) return false;
        const std::uint8_t* ea = ma->_varlist;
        for (int i = 0; i < _nbVariable; ++i)
            if (ea[i] < eb[i]) return false;
        return true;
    }
    void insertRowMonomials(int index, bool leading, int& pivotCount, bool countPivot);
    void writeBackPivotRows(Matrix<T>& matrix, const int* columnToMonomial, const int* matrixToColumn,
                            const int* columnToMatrix, int width, int pivotCount);
    void notify(int step, int degree, int height, int width, int rank, std::int64_t pairsLeft, bool final);

    // Exponents still to be multiplied in during simplify. It is shared by all calls, so simplify
    // cannot be nested or run in parallel on one object.
    std::vector<std::uint8_t> _scratch;
    // Buffer for the quotient that preprocessing hands to simplify, allocated once instead of once
    // per column.
    Monomial _quotient;
    Clock::time_point _runStart;
    // Number of the step after the last finished one; reduceBasis reports it as the step of the
    // final notification.
    int _step = 1;
};

// ---------------------------------------------------------------------------------------------
// Pair update (Gebauer-Moeller criteria)

template <typename T>
void Ideal<T>::update(int index, bool checkRedundant, Stat& stat) {
    std::clock_t t0 = 0, t1 = 0, t2 = 0;
    if (VERBOSE > 1) t0 = std::clock();
    const int lmH = leadingMonomial(index);
    const std::uint8_t* h = exponentsOf(lmH);

    // Phase 1: drop the queued pairs (p1, p2) with LM(h) | lcm and lcm(h, p_i) != lcm.
    NodeAvlCriticalPair<T>* node = _criticalPairsQueue._root;
    // The queue is walked in order without a stack: start at the leftmost node, then go to the
    // leftmost node of the right subtree, or climb until arriving from a left child. Climbing past
    // the root gives null and ends the walk.
    if (node)
        while (node->_left) node = node->_left;
    while (node) {
        CriticalPair<T>& pair = node->_criticalPair;
        bool remove = false;
        if (_nbVariable != 0) {
            const std::uint8_t* m1 = exponentsOf(leadingMonomial(pair._p1));
            const std::uint8_t* m2 = exponentsOf(leadingMonomial(pair._p2));
            const std::uint8_t* l = pair._lcm._varlist;
            bool differs1 = false, differs2 = false, dividesLcm = true;
            for (int i = 0; i < _nbVariable; ++i) {
                // Where h is below the lcm, the lcm exponent comes from the larger of m1 and m2;
                // if m1 is the smaller, lcm(h, p1) falls short there. Example: leading monomials
                // x^2 and y^2, lcm x^2y^2, h = xy. At x, m2 is smaller and sets differs2; at y, m1
                // is smaller and sets differs1; h divides the lcm, so the pair goes.
                if (h[i] < l[i]) {
                    if (m1[i] < m2[i]) differs1 = true;
                    else if (m2[i] < m1[i]) differs2 = true;
                } else if (h[i] > l[i]) {
                    dividesLcm = false;
                    break;
                }
            }
            remove = dividesLcm && differs1 && differs2;
        }
        if (remove) {
            --stat._pairsQueueLength;
            // The node is gone after this call, so the walk goes on from the returned one and must
            // not touch the old pointer.
            node = _criticalPairsQueue.erase(node);
        } else if (node->_right) {
            node = node->_right;
            while (node->_left) node = node->_left;
        } else {
            while (node->_parent && node->_parent->_right == node) node = node->_parent;
            node = node->_parent;
        }
    }
    if (VERBOSE > 1) {
        t1 = std::clock();
        stat._timePurgePairs += t1 - t0;
    }

    // Phase 2: the pairs of h with every basis element; keep the necessary ones.
    const std::size_t B = _basis.size();
    // Resizing may move the pool, so it has to happen before the loop below takes addresses of its
    // elements.
    if (_candidatePairs.size() < B) _candidatePairs.resize(B + 1024);
    for (std::size_t k = 0; k < B; ++k) {
        CriticalPair<T>& pair = _candidatePairs[k];
        // Goes from the newest basis element to the oldest, so a low position in _noncoprimePairs
        // means a newer partner.
        int g = _total[std::size_t(_basis[B - 1 - k])];
        if (pair.setCriticalPair(index, g)) _noncoprimePairs.push_back(&pair);
        else _coprimePairs.push_back(&pair);
    }
    // A pair is dropped if its lcm is a multiple of another new pair's lcm. Example: h = xy with
    // partners xz and yz^2 gives lcms xyz and xyz^2; the second is a multiple of the first and is
    // not needed.
    for (std::size_t idx = _noncoprimePairs.size(); idx-- > 0;) {
        CriticalPair<T>* p = _noncoprimePairs[idx];
        bool discard = false;
        // Coprime pairs are not queued, as their S-polynomials reduce to zero, but their lcms can
        // still rule out other pairs. They must therefore be sorted out before this loop starts.
        for (CriticalPair<T>* c : _coprimePairs)
            if (p->_lcm.isDivisible(c->_lcm)) {
                discard = true;
                break;
            }
        // Compares with the pairs not examined yet, and the next loop with those already kept. Of
        // two pairs with equal lcm the one examined first is dropped here, and it is then in
        // neither list, so the pair cannot cancel both ways.
        for (std::size_t j = 0; !discard && j < idx; ++j)
            if (p->_lcm.isDivisible(_noncoprimePairs[j]->_lcm)) discard = true;
        for (std::size_t j = 0; !discard && j < _keptPairs.size(); ++j)
            if (p->_lcm.isDivisible(_keptPairs[j]->_lcm)) discard = true;
        if (!discard) _keptPairs.push_back(p);
    }
    _noncoprimePairs.clear();
    for (std::size_t k = _keptPairs.size(); k-- > 0;) {
        _criticalPairsQueue.insert(*_keptPairs[k]);
        ++stat._pairsQueueLength;
    }
    _keptPairs.clear();
    _coprimePairs.clear();
    if (VERBOSE > 1) {
        t2 = std::clock();
        stat._timeUpdatePairs += t2 - t1;
    }

    // Phase 3: h joins the basis unless an input is redundant; elements that h's leading
    // monomial divides leave it.
    bool joins = true;
    // Asked for inputs only. Rows read back from a matrix lead at a column for which preprocessing
    // found no divisor in the basis of that step. An input that is refused here still had its
    // pairs queued in phase 2, so its content is not lost.
    if (checkRedundant) {
        for (std::size_t j = 0; j < _basis.size(); ++j)
            if (divides(leadingMonomial(_total[std::size_t(_basis[j])]), lmH)) {
                joins = false;
                break;
            }
    }
    if (joins) {
        _basis.push_back(_numTot);
        ++_numGen;
        // Stops before the last entry, which is h itself and would be divided by its own leading
        // monomial. Removed elements keep their places in _total and _taggedPolynomialArray, so
        // queued pairs that name them stay valid.
        for (std::size_t i = 0; i + 1 < _basis.size();) {
            if (divides(lmH, leadingMonomial(_total[std::size_t(_basis[i])]))) {
                _basis.erase(_basis.begin() + std::ptrdiff_t(i));
                --_numGen;
                ++stat._nbPurged;
            } else {
                ++i;
            }
        }
    }
    if (VERBOSE > 1) stat._timeUpdateBasis += std::clock() - t2;
}

// ---------------------------------------------------------------------------------------------
// Symbolic preprocessing

template <typename T>
int Ideal<T>::simplify(const Monomial& u, int index) {
    std::uint8_t* e = _scratch.data();
    // e is what remains to be multiplied onto base. At first base is the given polynomial and e is
    // the whole of u.
    for (int i = 0; i < _nbVariable; ++i) e[i] = u._varlist[i];
    int cur = index, base = index;
    for (int v = _nbVariable - 1; v >= 0; --v) {
        const int exponent = u._varlist[v];
        for (int k = 1; k <= exponent; ++k) {
            int r = _taggedPolynomialArray[std::size_t(cur)]._simplyrules[v];
            if (r < 0) {
                // The link is written before the append, which may move the array. The new entry
                // is a placeholder without terms; intermediate ones stay so until a later call
                // ends on them.
                _taggedPolynomialArray[std::size_t(cur)]._simplyrules[v] = _numPol;
                _taggedPolynomialArray.emplace_back();
                cur = _numPol;
                ++_numPol;
            } else {
                cur = r;
                if (_taggedPolynomialArray[std::size_t(r)]._polynomial._head) {
                    // A built polynomial on the path is a better start, so the exponents covered
                    // so far are removed from e. Example: u = x^2y with y times the input already
                    // built. The y link resets e from (2,1) to (2,0), two x links follow, and the
                    // final entry is built as x^2 times that product.
                    base = r;
                    e[v] = std::uint8_t(exponent - k);
                    for (int w = v + 1; w < _nbVariable; ++w) e[w] = 0;
                }
            }
        }
    }
    // No entry is appended from here on, so the references to target and source hold until the
    // return. With u = 1 no link was followed and the given polynomial itself is returned.
    TaggedPolynomial<T>& target = _taggedPolynomialArray[std::size_t(cur)];
    if (target._polynomial._head) return cur;
    const int m = Monomial::varlistToInt(e);
    const SingleList<T>& source = _taggedPolynomialArray[std::size_t(base)]._polynomial;
    // Multiplying by one monomial keeps the terms in order, so appending at the tail gives a
    // sorted list without a sort.
    NodeList<T>** tail = &target._polynomial._head;
    for (const NodeList<T>* node = source._head; node; node = node->_next) {
        *tail = new NodeList<T>{Term<T>(node->_term._coefficient,
                                        _monomialTable.multNumMonomial(node->_term._numMonomial, m)),
                                nullptr};
        tail = &(*tail)->_next;
        ++target._polynomial._size;
    }
    if (target._polynomial._beforeBegin) target._polynomial._beforeBegin->_next = target._polynomial._head;
    return cur;
}

// Enters the monomials of one row as columns. leading is false when the first monomial is already
// in the tree, and countPivot is false when the caller accounts for that pivot itself. The row
// must have at least one term.
template <typename T>
void Ideal<T>::insertRowMonomials(int index, bool leading, int& pivotCount, bool countPivot) {
    const NodeList<T>* node = _taggedPolynomialArray[std::size_t(index)]._polynomial._head;
    if (leading) {
        int result = _matMons.insert(node->_term._numMonomial, true);
        if (countPivot && result != 1) ++pivotCount;
    }
    for (node = node->_next; node; node = node->_next) _matMons.insert(node->_term._numMonomial, false);
}

// Adds both halves of a critical pair as rows. The multipliers bring both leading monomials up to
// the pair's lcm, so they share one pivot column and only the first half may count it. A product
// already in _matPols adds nothing, since its monomials were entered with it.
template <typename T>
void Ideal<T>::appendMatrixF4(const CriticalPair<T>& pair, int& height, int& pivotCount) {
    int i1 = simplify(pair._u1, pair._p1);
    const SingleList<T>& r1 = _taggedPolynomialArray[std::size_t(i1)]._polynomial;
    if (_matPols.insert(i1, r1._head->_term._numMonomial, r1._size) == 0) {
        insertRowMonomials(i1, true, pivotCount, true);
        ++height;
    }
    // This call can append polynomials and move the array, so r1 must not be used after it.
    int i2 = simplify(pair._u2, pair._p2);
    const SingleList<T>& r2 = _taggedPolynomialArray[std::size_t(i2)]._polynomial;
    if (_matPols.insert(i2, r2._head->_term._numMonomial, r2._size) != 0) return;
    insertRowMonomials(i2, true, pivotCount, false);
    ++height;
}

// Closes the matrix: for each monomial that leads no row yet but is divisible by a basis leading
// monomial, it adds the matching multiple of that element as a pivot row. height and pivotCount
// continue from the caller's values, while width is counted afresh.
template <typename T>
void Ideal<T>::preprocessing(int& width, int& height, int& pivotCount) {
    width = 0;
    // Going downwards makes one pass enough: the tail monomials of an added row are smaller than
    // the current one, so the walk still reaches them.
    for (NodeAvlMonomial* node = _matMons.findBiggest(); node; node = _matMons.findNextBiggest(node)) {
        ++width;
        if (node->_lt) continue;
        const int m = node->_numMonomial;
        // Newest basis elements are tried first and the first divisor wins. For m = x^2y and
        // leading monomial xy the quotient is x, and the row added is x times that element.
        for (int j = _numGen - 1; j >= 0; --j) {
            const int g = _total[std::size_t(_basis[std::size_t(j)])];
            const int lm = leadingMonomial(g);
            if (!divides(lm, m)) continue;
            _quotient.setMonomialDivide(*_monomialTable.getNumMonomial(m), *_monomialTable.getNumMonomial(lm));
            node->_lt = true;
            _matMons.setLT(m);
            ++pivotCount;
            int i = simplify(_quotient, g);
            const SingleList<T>& row = _taggedPolynomialArray[std::size_t(i)]._polynomial;
            _matPols.insert(i, row._head->_term._numMonomial, row._size);
            ++height;
            insertRowMonomials(i, false, pivotCount, false);
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Matrix construction and read-back

template <typename T>
double Ideal<T>::transform(Matrix<T>& matrix, int* columnToMonomial, int pivotCount, int* columnToMatrix,
                           int* matrixToColumn, int* startCol, int* endCol) {
    const int width = matrix._width, height = matrix._height;
    int k = 0, j = pivotCount, c = 0;
    for (NodeAvlMonomial* node = _matMons.findBiggest(); node; node = _matMons.findNextBiggest(node), ++c) {
        // Surplus nodes are skipped but still counted, so that the arrays are not overrun and the
        // check below can report the true number.
        if (c >= width) continue;
        // Example: flags 1, 0, 1, 0 from the biggest monomial down, with pivotCount 2, give
        // matrixToColumn = {0, 2, 1, 3}. startCol is {2, 3}, the first non-pivot matrix column
        // that each pivot row can reach; endCol[2] = 1 and endCol[3] = 2, the number of pivot rows
        // that can reach that column.
        if (node->_lt) {
            matrixToColumn[k] = c;
            columnToMatrix[c] = k;
            startCol[k] = j;
            ++k;
        } else {
            matrixToColumn[j] = c;
            columnToMatrix[c] = j;
            endCol[j] = k;
            ++j;
        }
        columnToMonomial[c] = node->_numMonomial;
    }
    if (c != width) {
        std::cout << "***pb depliage _matMons dans Transform***" << std::endl;
        std::cout << "icur = " << c << ", width = " << width << std::endl;
        std::cout << "Input polynomials must not have two different terms with the same monomial" << std::endl;
    }

    long long placed = 0;
    // Row 0 is taken by the first polynomial. After it, p places the first row of each new leading
    // monomial among the pivots, and q places further rows with the same leading monomial below
    // them.
    int p = 1, q = pivotCount;
    int leadColumn = -1;  // logical column of the current group's leading monomial
    int lead = -1;
    auto place = [&](int row, const SingleList<T>& poly) {
        T* dest = matrix._matrix[row];
        const NodeList<T>* node = poly._head;
        dest[columnToMatrix[leadColumn]] = node->_term._coefficient;
        ++placed;
        int col = leadColumn + 1;
        // Terms and columns both run in decreasing monomial order, so one forward scan finds all
        // places. A monomial that is out of order or repeated would not be found and would end the
        // row early.
        for (node = node->_next; node; node = node->_next) {
            while (col < width && columnToMonomial[col] != node->_term._numMonomial) ++col;
            if (col >= width) break;
            dest[columnToMatrix[col]] = node->_term._coefficient;
            ++placed;
            ++col;
        }
    };
    bool first = true;
    for (NodeAvlPolynomial* node = _matPols.findBiggest(); node; node = _matPols.findNextBiggest(node)) {
        const SingleList<T>& poly = _taggedPolynomialArray[std::size_t(node->_numPolynomial)]._polynomial;
        if (first) {
            lead = node->_numMonomial;
            leadColumn = 0;
            if (height > 0) place(0, poly);
            first = false;
            continue;
        }
        if (node->_numMonomial == lead) {
            if (q < height) place(q, poly);
            ++q;
        } else {
            // For a pivot column, endCol is the row after the last non-pivot row whose leading
            // monomial is at least as big. Rows from q on lead with smaller monomials and have
            // nothing in this column.
            endCol[columnToMatrix[leadColumn]] = q;
            lead = node->_numMonomial;
            ++leadColumn;
            while (leadColumn < width && columnToMonomial[leadColumn] != lead) ++leadColumn;
            if (p < height && leadColumn < width) place(p, poly);
            ++p;
        }
    }
    // The loop closes a group when the next one starts, so the last group has to be closed here.
    if (pivotCount > 0) endCol[pivotCount - 1] = q;
    return double(placed) * 100.0 / (double(width) * double(height));
}

// Overwrites a polynomial with a matrix row, going through logical columns so that the terms come
// out in decreasing order. Existing nodes are reused: a row of 3 terms written over a list of 5
// changes 3 nodes and deletes 2. A row without nonzero entries leaves a null _head, which
// leadingMonomial cannot handle.
template <typename T>
void Ideal<T>::buildPolynomial(SingleList<T>& polynomial, const T* row, const int* columnToMonomial, int width,
                               int startColumn, const int* columnToMatrix) {
    if (!polynomial._beforeBegin) {
        polynomial._beforeBegin = new NodeList<T>;
        polynomial._beforeBegin->_term._coefficient.setZero();
        polynomial._beforeBegin->_term._numMonomial = -1;
    }
    NodeList<T>* prev = polynomial._beforeBegin;
    // Linked afresh because the list may have been built without its front node, or that node may
    // have been created just above.
    prev->_next = polynomial._head;
    int size = 0;
    for (int d = startColumn; d < width; ++d) {
        const T& entry = row[columnToMatrix[d]];
        if (entry.isZero()) continue;
        NodeList<T>* node = prev->_next;
        if (!node) {
            node = new NodeList<T>;
            prev->_next = node;
        }
        node->_term._coefficient = entry;
        node->_term._numMonomial = columnToMonomial[d];
        prev = node;
        ++size;
    }
    NodeList<T>* surplus = prev->_next;
    prev->_next = nullptr;
    while (surplus) {
        NodeList<T>* next = surplus->_next;
        delete surplus;
        surplus = next;
    }
    polynomial._head = polynomial._beforeBegin->_next;
    polynomial._size = size;
    if (size == 0) std::cout << "Row empty --> see echelonize" << std::endl;
}

// Stores the reduced pivot rows in the polynomials they came from. It pairs pivot k with the k-th
// group of equal leading monomials in _matPols, which works because transform numbered the pivots
// by the same walk, so _matPols must not change in between.
template <typename T>
void Ideal<T>::writeBackPivotRows(Matrix<T>& matrix, const int* columnToMonomial, const int* matrixToColumn,
                                  const int* columnToMatrix, int width, int pivotCount) {
    NodeAvlPolynomial* node = _matPols.findBiggest();
    for (int k = 0; k < pivotCount; ++k) {
        const int m = columnToMonomial[matrixToColumn[k]];
        if (!node || m != node->_numMonomial) {
            std::cout << "Wrong lt in postprocessing " << std::endl;
            continue;
        }
        // Every row of the group gets the reduced pivot row; the later rows copy the first.
        const SingleList<T>* built = nullptr;
        while (node && node->_numMonomial == m) {
            SingleList<T>& target = _taggedPolynomialArray[std::size_t(node->_numPolynomial)]._polynomial;
            if (!built) {
                buildPolynomial(target, matrix._matrix[k], columnToMonomial, width, matrixToColumn[k], columnToMatrix);
                built = &target;
            } else if (&target != built) {
                SingleList<T> copy(*built);
                // The target keeps its own front node and takes over the copied terms. Clearing
                // the pointer in copy leaves that node with a single holder, and the last line
                // points it at the new first term.
                NodeList<T>* sentinel = target._beforeBegin;
                target.swap(copy);
                target._beforeBegin = sentinel;
                copy._beforeBegin = nullptr;
                if (sentinel) sentinel->_next = target._head;
            }
            node = _matPols.findNextBiggest(node);
        }
    }
}

// Writes the pivot rows back, then turns rows pivotCount to rank - 1 into new generators. Returns
// false as soon as a generator is constant, which tells f4 to stop. Must run after echelonize and
// before the trees are reset.
template <typename T>
bool Ideal<T>::postprocessing(Matrix<T>& matrix, const int* columnToMonomial, const int* matrixToColumn,
                              const int* columnToMatrix, int /*height*/, int width, int rank, int pivotCount,
                              Stat& stat) {
    std::clock_t t0 = 0;
    if (VERBOSE > 1) t0 = std::clock();
    writeBackPivotRows(matrix, columnToMonomial, matrixToColumn, columnToMatrix, width, pivotCount);
    if (VERBOSE > 1) stat._timeUpdateBasis += std::clock() - t0;
    if (pivotCount >= rank) return true;
    for (int i = pivotCount; i < rank; ++i) {
        if (VERBOSE > 1) t0 = std::clock();
        // Row i leads at matrix column i, so its leading monomial is found through matrixToColumn,
        // and the read below can start at that logical column.
        const int c = matrixToColumn[i];
        const int m = columnToMonomial[c];
        // Monomial 0 is the constant 1, so the ideal is the whole ring. The polynomial 1 is
        // stored, and since its leading monomial divides every other, update removes all other
        // basis elements.
        if (m == 0) {
            Polynomial<T> one;
            T coefficient;
            coefficient.setOne();
            one._polynomial._head = new NodeList<T>{Term<T>(coefficient, 0), nullptr};
            one._polynomial._size = 1;
            _taggedPolynomialArray.emplace_back(one);
            _total.push_back(_numPol);
            update(_numPol, false, stat);
            ++_numPol;
            ++_numTot;
            ++stat._nbNewGen;
            return false;
        }
        Polynomial<T> generator;
        NodeList<T>** tail = &generator._polynomial._head;
        const T* row = matrix._matrix[i];
        for (int d = c; d < width; ++d) {
            const T& entry = row[columnToMatrix[d]];
            if (entry.isZero()) continue;
            *tail = new NodeList<T>{Term<T>(entry, columnToMonomial[d]), nullptr};
            tail = &(*tail)->_next;
            ++generator._polynomial._size;
        }
        if (!generator._polynomial._head) {
            // A reduced row below the pivots is never zero; should it be, it has no leading
            // monomial for the pair update, so it is left out.
            std::cout << "Row empty --> see echelonize" << std::endl;
            continue;
        }
        _taggedPolynomialArray.emplace_back(generator);
        if (VERBOSE > 3 && m <= _nbVariable) {
            std::cout << std::endl << "!! Polynom of degree 1: P[" << _numPol << " = ";
            _taggedPolynomialArray.back().printTaggedPolynomial(std::cout);
            std::cout << " !! " << std::endl;
        }
        if (VERBOSE > 3) {
            std::cout << std::endl << "_total[" << _numTot << "] = ";
            _taggedPolynomialArray.back().printTaggedPolynomial(std::cout);
            std::cout << std::endl;
        }
        if (VERBOSE > 1) stat._timeUpdateBasis += std::clock() - t0;
        _total.push_back(_numPol);
        update(_numPol, false, stat);
        ++_numPol;
        ++_numTot;
        ++stat._nbNewGen;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Main loop

template <typename T>
void Ideal<T>::notify(int step, int degree, int height, int width, int rank, std::int64_t pairsLeft, bool final) {
    // Does nothing if no observer is set. Otherwise the callback runs on this thread, in the
    // middle of f4, so the computation waits for it.
    StepCallback callback = getStepCallback();
    if (!callback) return;
    StepInfo info;
    info.step = step;
    info.degree = degree;
    info.height = height;
    info.width = width;
    info.rank = rank;
    info.basisLength = _numGen;
    info.pairsLeft = pairsLeft;
    info.elapsedSeconds = std::chrono::duration<double>(Clock::now() - _runStart).count();
    info.final = final;
    callback(info, getStepCallbackData());
}

template <typename T>
int Ideal<T>::f4() {
    if (VERBOSE > 3) {
        std::cout << "Number of equations: " << _polynomialArray.size() << std::endl;
        for (const Polynomial<T>& p : _polynomialArray) std::cout << p << std::endl;
        std::cout << std::endl;
    }
    _numPol = _numTot = _numGen = 0;
    Stat stat;
    _runStart = Clock::now();

    // A lone zero polynomial gets its own answer, a basis holding just 0. The loop below would
    // skip it and leave the basis empty.
    if (_polynomialArray.size() == 1 && _polynomialArray[0]._polynomial._size == 1 &&
        _polynomialArray[0]._polynomial._head->_term._coefficient.isZero()) {
        _basis.push_back(0);
        _total.push_back(0);
        Polynomial<T> zero;
        T coefficient;
        coefficient.setZero();
        zero._polynomial._head = new NodeList<T>{Term<T>(coefficient, 0), nullptr};
        zero._polynomial._size = 1;
        _taggedPolynomialArray.emplace_back(zero);
        ++_numPol;
        ++_numTot;
        ++_numGen;
        return 1;
    }
    for (Polynomial<T>& p : _polynomialArray) {
        if (!p._polynomial._head) continue;  // no term at all
        if (p._polynomial._size == 1 && p._polynomial._head->_term._coefficient.isZero()) continue;
        p.normalize();
        _taggedPolynomialArray.emplace_back(p);
        // The order matters: update reads the stored polynomial and uses _numTot as its position
        // in _total, so both appends come before it and both increments after it.
        _total.push_back(_numPol);
        update(_numPol, true, stat);
        ++_numPol;
        ++_numTot;
    }

    Matrix<T> matrix;
    CriticalPair<T> current;
    int step = 1;
    long long timeSelection = 0, timePreprocessing = 0, timeTransform = 0, timePostprocessing = 0;
    std::vector<int> columnToMonomial, columnToMatrix, matrixToColumn, startCol, endCol;
    auto copyPair = [](CriticalPair<T>& to, const CriticalPair<T>& from) {
        to._lcm.setMonomial(from._lcm);
        to._u1.setMonomial(from._u1);
        to._p1 = from._p1;
        to._u2.setMonomial(from._u2);
        to._p2 = from._p2;
    };

    while (_criticalPairsQueue._root) {
        Clock::time_point stepStart, selectionStart, constructionStart, phaseStart, updateStart;
        if (VERBOSE > 0) {
            std::cout << std::endl << "---------------------------------------" << std::endl;
            std::cout << "--------------- STEP " << step << " ---------------" << std::endl;
            std::cout << "---------------------------------------" << std::endl;
            stepStart = Clock::now();
        }
        _matMons.reset();
        int height = 0, pivotCount = 0, width = 0;
        stat._nbSelectedPairs = 0;
        if (VERBOSE > 1) selectionStart = Clock::now();

        NodeAvlCriticalPair<T>* first = _criticalPairsQueue._root;
        while (first->_left) first = first->_left;
        // The fields are copied out because erasing the node ends its life, while the pair is
        // still needed to build rows.
        copyPair(current, first->_criticalPair);
        NodeAvlCriticalPair<T>* next = _criticalPairsQueue.erase(first);
        --stat._pairsQueueLength;
        const int degree = current._lcm._degree;
        if (VERBOSE > 0) {
            std::cout << "Step degree: " << degree << ", Basis length: " << _numGen
                      << ", Pairs queue length " << (stat._pairsQueueLength + 1) << std::endl
                      << std::endl;
            constructionStart = Clock::now();
        }
        // Takes pairs from the front of the queue as long as their lcm degree stays the same.
        // Nothing is inserted into the queue until postprocessing, so the next pointer stays good
        // throughout this loop.
        for (;;) {
            appendMatrixF4(current, height, pivotCount);
            ++stat._nbSelectedPairs;
            if (!next || next->_criticalPair._lcm._degree != degree) break;
            copyPair(current, next->_criticalPair);
            next = _criticalPairsQueue.erase(next);
            --stat._pairsQueueLength;
        }
        if (VERBOSE > 1) timeSelection += msSince(selectionStart);
        if (VERBOSE > 0) {
            std::cout << "Construction of _matPols: " << std::endl;
            std::cout << "Number of selected pairs: " << stat._nbSelectedPairs << std::endl;
            std::cout << "Number of polynomials: " << height << std::endl;
            std::cout << "Number of monomials: " << _matMons.size() << std::endl << std::endl;
        }
        if (VERBOSE > 1) phaseStart = Clock::now();
        preprocessing(width, height, pivotCount);
        if (VERBOSE > 1) timePreprocessing += msSince(phaseStart);
        if (VERBOSE > 0) {
            std::cout << "Preprocessing of _matPols: " << std::endl;
            std::cout << "Height: " << height << ", Width :" << width << ", Number of pivots: " << pivotCount
                      << std::endl
                      << std::endl;
        }

        // The previous step's matrix goes before the new one is allocated, so that two
        // step matrices never hold memory at the same time.
        matrix = Matrix<T>();
        matrix = Matrix<T>(height, width);
        // Sizes differ by meaning: startCol is indexed by pivot row and endCol by matrix column.
        // The vectors live outside the loop so that their memory is reused from step to step.
        columnToMonomial.assign(std::size_t(width), 0);
        columnToMatrix.assign(std::size_t(width), 0);
        matrixToColumn.assign(std::size_t(width), 0);
        startCol.assign(std::size_t(height), 0);
        endCol.assign(std::size_t(width), 0);

        if (VERBOSE > 1) phaseStart = Clock::now();
        double density = transform(matrix, columnToMonomial.data(), pivotCount, columnToMatrix.data(),
                                   matrixToColumn.data(), startCol.data(), endCol.data());
        if (VERBOSE > 1) timeTransform += msSince(phaseStart);
        if (VERBOSE > 0) {
            std::cout << "Convert _matPols into a matrix: " << std::endl;
            std::cout << "Matrix size: " << height << "x" << width << std::endl;
            std::cout << "Matrix density: " << density << std::endl;
            std::cout << "Construction time: " << msSince(constructionStart) << " ms" << std::endl << std::endl;
        }

        // The matrix borrows these arrays, so they must not be resized before its use in this step
        // is over.
        matrix._nbPiv = pivotCount;
        matrix._columnToMatrix = columnToMatrix.data();
        matrix._matrixToColumn = matrixToColumn.data();
        matrix._startCol = startCol.data();
        matrix._endCol = endCol.data();
        // The rank counts the pivot rows plus the new generators. With height 7, 5 pivots and rank
        // 6, one generator is new and one row reduced to zero.
        const int rank = matrix.echelonize();

        if (VERBOSE > 0) updateStart = Clock::now();
        if (VERBOSE > 1) {
            stat._timePurgePairs = stat._timeUpdatePairs = stat._timeUpdateBasis = 0;
            phaseStart = Clock::now();
        }
        // Counted per step: update and postprocessing only add to these, and the check after the
        // step compares _nbNewGen with rank - pivotCount.
        stat._nbPurged = 0;
        stat._nbNewGen = 0;
        const bool ok = postprocessing(matrix, columnToMonomial.data(), matrixToColumn.data(), columnToMatrix.data(),
                                       height, width, rank, pivotCount, stat);
        if (!ok) {
            if (VERBOSE > 0) {
                std::cout << std::endl << std::endl << "GROEBNER BASIS : (1)" << std::endl;
                std::cout << "---> " << msSince(_runStart) << " ms " << std::endl << std::endl << std::endl;
            }
            // Leaving early skips the resets at the end of the loop body, so the trees are checked
            // and emptied here before returning.
            if (_matMons.size() != std::uint64_t(width))
                std::cout << "*** Problem in width computation: size of _matMons = " << _matMons.size()
                          << ", width = " << width << " ***" << std::endl;
            _matMons.reset();
            if (_matPols.size() != std::uint64_t(height))
                std::cout << "*** Problem in height computation: size of _matPols = " << _matPols.size()
                          << ", height = " << height << " ***" << std::endl
                          << std::endl;
            _matPols.reset();
            notify(step, degree, height, width, rank, stat._pairsQueueLength, false);
            return 0;
        }
        if (VERBOSE > 1) timePostprocessing += msSince(phaseStart);
        if (VERBOSE > 0) {
            std::cout << "Update of _basis and queue of pairs done in " << msSince(updateStart) << " ms" << std::endl;
            if (VERBOSE > 1) {
                std::cout << "--> " << stat._timePurgePairs / 1000 << " ms for purging of the critical pairs queue"
                          << std::endl;
                std::cout << "--> " << stat._timeUpdatePairs / 1000 << " ms for updating critical pairs " << std::endl;
                std::cout << "--> " << stat._timeUpdateBasis / 1000 << " ms for updating groebner basis "
                          << std::endl;
            }
            if (rank != height)
                std::cout << "** " << (height - rank) << " reductions to zero **" << std::endl << std::endl;
        }
        _matMons.reset();
        _matPols.reset();
        if (stat._nbNewGen != rank - pivotCount)
            std::cout << "*** erreur dans le comptage des nouveaux generateurs ***" << std::endl;
        if (VERBOSE > 0) {
            std::cout << "Basis length: " << _numGen << " (" << stat._nbNewGen << " new gen and " << stat._nbPurged
                      << " purged) " << std::endl
                      << std::endl;
            std::cout << "Total computation time of step " << step << ": " << msSince(stepStart) << " ms" << std::endl
                      << std::endl;
        }
        notify(step, degree, height, width, rank, stat._pairsQueueLength, false);
        ++step;
        _step = step;
    }

    if (VERBOSE > 1) {
        std::cout << std::endl << "---------------------------------------" << std::endl;
        std::cout << "Time analysis: " << std::endl;
        std::cout << "---> " << msSince(_runStart) << "ms CPU global computation time" << std::endl;
        std::cout << "---> " << timeSelection << "ms CPU used for appendMatrixF4" << std::endl;
        std::cout << "---> " << timePreprocessing << "ms CPU used for preprocessing" << std::endl;
        std::cout << "---> " << timeTransform << "ms CPU used for transform" << std::endl;
        std::cout << "---> " << timePostprocessing << "ms CPU used for postprocessing" << std::endl;
        std::cout << "_numPol: " << _numPol << " _taggedPolynomialArray size: " << _taggedPolynomialArray.size()
                  << std::endl;
        std::cout << "_numTot: " << _numTot << " _total size: " << _total.size() << std::endl;
        std::cout << "_numGen: " << _numGen << " _basis size: " << _basis.size() << std::endl << std::endl;
    }
    if (VERBOSE > 0) {
        std::cout << std::endl << "---------------------------------------" << std::endl;
        std::cout << "Reducing the basis..." << std::endl;
    }
    if (_numGen > 0) reduceBasis();
    if (VERBOSE > 0)
        std::cout << "Groebner basis: " << _numGen << " generators. Computed in " << msSince(_runStart) << "ms CPU "
                  << std::endl
                  << std::endl
                  << std::endl;
    return _numGen;
}

// ---------------------------------------------------------------------------------------------
// Final inter-reduction and output

template <typename T>
void Ideal<T>::reduceBasis() {
    Clock::time_point start;
    if (VERBOSE > 1) start = Clock::now();
    int width = 0, height = 0, pivotCount = 0;
    for (int j = 0; j < _numGen; ++j) {
        const int g = _total[std::size_t(_basis[std::size_t(j)])];
        const SingleList<T>& poly = _taggedPolynomialArray[std::size_t(g)]._polynomial;
        _matPols.insert(g, poly._head->_term._numMonomial, poly._size);
        // The row's own pivot is not counted here, since the total is set from height after
        // preprocessing.
        insertRowMonomials(g, true, pivotCount, false);
        ++height;
    }
    preprocessing(width, height, pivotCount);
    // preprocessing counted only the rows it added: 3 basis elements and 2 added rows leave height
    // 5 and pivotCount 2. Here each row leads with its own monomial, so the number of pivots is
    // the number of rows.
    pivotCount = height;
    if (VERBOSE > 0) {
        std::cout << "Preprocessing of _matPols: " << std::endl;
        std::cout << "Height: " << height << ", Width :" << width << ", Number of pivots: " << pivotCount << std::endl
                  << std::endl;
    }
    Matrix<T> matrix(height, width);
    const std::size_t columns = std::size_t(width), rows = std::size_t(height);
    std::vector<int> columnToMonomial(columns), columnToMatrix(columns), matrixToColumn(columns), startCol(rows),
        endCol(columns);
    double density = transform(matrix, columnToMonomial.data(), pivotCount, columnToMatrix.data(),
                               matrixToColumn.data(), startCol.data(), endCol.data());
    if (VERBOSE > 1) {
        std::cout << "Matrix size: " << height << "x" << width << std::endl;
        std::cout << "Matrix density: " << density << std::endl;
        std::cout << "Construction time: " << msSince(start) << " ms" << std::endl;
    }
    matrix._nbPiv = pivotCount;
    matrix._columnToMatrix = columnToMatrix.data();
    matrix._matrixToColumn = matrixToColumn.data();
    matrix._startCol = startCol.data();
    matrix._endCol = endCol.data();
    const int rank = matrix.echelonize();
    // Rows added by preprocessing are written back too, but only those reached through _basis show
    // up in the result.
    writeBackPivotRows(matrix, columnToMonomial.data(), matrixToColumn.data(), columnToMatrix.data(), width,
                       pivotCount);
    if (_matMons.size() != std::uint64_t(width)) std::cout << "*** Problem in width computation ***" << std::endl;
    _matMons.reset();
    if (_matPols.size() != std::uint64_t(height))
        std::cout << "*** Problem in height computation ***" << std::endl << std::endl;
    _matPols.reset();
    notify(_step, 0, height, width, rank, 0, true);
}

template <typename T>
std::vector<std::string> Ideal<T>::getReducedGroebnerBasis() const {
    std::vector<std::string> result;
    std::ostringstream os;
    for (int j = 0; j < _numGen; ++j) {
        const TaggedPolynomial<T>& g = _taggedPolynomialArray[std::size_t(_total[std::size_t(_basis[std::size_t(j)])])];
        Polynomial<T>::printTerms(os, g._polynomial._head);
        result.push_back(os.str());
        // Emptying the text and then clearing the state flags lets one stream serve for all
        // elements without carrying over earlier output.
        os.str(std::string());
        os.clear();
    }
    return result;
}

}  // namespace F4

#endif
