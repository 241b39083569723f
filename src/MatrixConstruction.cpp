// The matrix of a step: columns are the monomials of the step, the reducers' leading
// monomials first (largest first), then the others (largest first), so that the step splits
// into the reducers' block A|B over the rows' block C|D.  A row u*g keeps the order of g's
// terms and points at g's coefficient array: its pivot columns increase, and so do its other
// columns, which is all the reduction asks of its rows besides the first column being the
// smallest (SparseStep::orderedPerBlock).  That holds for every row whose leading monomial
// is a pivot; a row that leads with another monomial and has pivot entries (the blocked
// leads of an inter-reduction) has its entries sorted by column into storage of the step.

#include <velmora/F4Context.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <velmora/MemoryBudget.h>

#include "WorkerPool.h"

namespace F4 {
namespace {

// Sorts v largest monomial first (monomialOf(element) its monomial; the monomials distinct).
// A comparison of `greater` reads two exponent vectors scattered in the table: the order keys
// are computed once per element instead, side by side, and compared as numbers.
template <typename T, class MonomialOf>
void sortLargestFirst(int threads, const MonomialTable& table, std::vector<T>& v, MonomialOf monomialOf) {
    struct Keyed {
        MonomialTable::OrderKey key;
        std::uint32_t index;
    };
    std::vector<Keyed> keyed(v.size());
    parallelFor(threads, 0, v.size(), [&](int, std::size_t i) {
        keyed[i] = Keyed{table.orderKey(monomialOf(v[i])), std::uint32_t(i)};
    });
    const bool exact = table.orderKeyExact();
    sortOnThreads(
        threads, keyed,
        [&](const Keyed& a, const Keyed& b) {
            if (a.key != b.key) return a.key > b.key;
            return !exact && table.greater(monomialOf(v[a.index]), monomialOf(v[b.index]));
        },
        std::size_t(1) << 12);
    std::vector<T> sorted;
    sorted.reserve(v.size());
    for (const Keyed& k : keyed) sorted.push_back(v[k.index]);
    v.swap(sorted);
}

}  // namespace

template <class Field>
void buildStepMatrix(F4Context<Field>& ctx, SymbolicStep& step, StepMatrix<typename FieldTraits<Field>::Coefficient>& matrix) {
    using C = typename FieldTraits<Field>::Coefficient;
    constexpr bool binary = std::is_same<Field, BinaryField>::value;
    const MonomialTable& table = ctx.table;

    // Leads are distinct, and so are the other monomials: both orders are strict.  The loops
    // over the step's terms take one thread per termsPerThread of them (a term costs about one
    // read at a random place of the table's columns).
    const int threads = threadsPer(step.terms.size(), sparseReductionTuning().termsPerThread, ctx.nbThread);
    sortLargestFirst(threads, table, step.reducers, [](const StepRow& r) { return r.lead; });
    step.pivotMonomials.clear();
    for (const StepRow& r : step.reducers) step.pivotMonomials.push_back(r.lead);
    std::vector<MonomialTable::Id> others;
    others.reserve(step.otherMonomials.size() - step.pivotMonomials.size());
    for (MonomialTable::Id m : step.otherMonomials)
        if (ctx.pivot[m] != ctx.stamp) others.push_back(m);
    sortLargestFirst(threads, table, others, [](MonomialTable::Id m) { return m; });
    step.otherMonomials.swap(others);

    const std::uint32_t nbPivots = std::uint32_t(step.pivotMonomials.size());
    matrix.columnMonomial.clear();
    matrix.columnMonomial.reserve(nbPivots + step.otherMonomials.size());
    for (MonomialTable::Id m : step.pivotMonomials) matrix.columnMonomial.push_back(m);
    for (MonomialTable::Id m : step.otherMonomials) matrix.columnMonomial.push_back(m);
    for (std::uint32_t c = 0; c < matrix.columnMonomial.size(); ++c) ctx.column[matrix.columnMonomial[c]] = c;

    matrix.step = SparseStep<C>();
    matrix.step.width = std::uint32_t(matrix.columnMonomial.size());
    matrix.step.nbPivots = nbPivots;
    matrix.step.orderedPerBlock = true;
    checkAllocation(step.terms.size() * (sizeof(std::uint32_t) + sizeof(C)) +
                    (step.reducers.size() + step.rows.size()) * sizeof(SparseRowView<C>));
    // Every entry is written by the numbering below, into the last step's array when that has
    // room and is not far larger than needed (a larger one would hold its pages for nothing).
    // A new array gets room for a quarter more entries: the steps of one degree often grow a
    // little from one to the next.  (Room for twice as many held more memory resident where
    // the heap handed out pages used before: eco-13 225 MB against 211 MB.)
    const std::size_t entries = step.terms.size();
    if (matrix.columns.capacity() < entries && ctx.spareColumns.capacity() >= entries &&
        ctx.spareColumns.capacity() <= 4 * entries)
        matrix.columns.swap(ctx.spareColumns);
    ctx.spareColumns = UninitializedVector<std::uint32_t>();
    matrix.columns.clear();
    if (matrix.columns.capacity() < entries) {
        try {
            matrix.columns.reserve(entries + entries / 4);
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }
    matrix.columns.resize(entries);
    matrix.ownCoefficients.clear();
    matrix.sharedRows = 0;
    matrix.entries = step.terms.size();

    constexpr std::size_t SHARED = std::numeric_limits<std::size_t>::max();
    struct Placed {
        std::size_t columns, coefficients;  // offsets; coefficients == SHARED: the polynomial's own array
    };
    const std::size_t nbRows = step.reducers.size() + step.rows.size();
    auto rowAt = [&step](std::size_t r) -> const StepRow& {
        return r < step.reducers.size() ? step.reducers[r] : step.rows[r - step.reducers.size()];
    };
    std::vector<Placed> placed(nbRows);
    std::size_t at = 0;
    for (std::size_t r = 0; r < nbRows; ++r) {
        placed[r] = Placed{at, SHARED};
        at += ctx.polynomials[rowAt(r).polynomial].monomials.size();
    }
    // Rows are numbered on several threads when the step is large; the rows that must be
    // sorted get their own coefficients, at offsets given in row order, and are sorted in a
    // second such pass.  Each thread takes a run of consecutive rows with about its share of
    // the terms, so that it writes (and faults in) its own stretch of matrix.columns: threads
    // writing to the same few pages at once wait on the kernel's lock of those pages.
    std::vector<std::size_t> partStart(std::size_t(threads) + 1, nbRows);
    for (int p = 0; p < threads; ++p) {
        const std::size_t from = at / std::size_t(threads) * std::size_t(p);
        partStart[std::size_t(p)] = std::size_t(
            std::lower_bound(placed.begin(), placed.end(), from,
                             [](const Placed& q, std::size_t offset) { return q.columns < offset; }) -
            placed.begin());
    }
    auto forEachRow = [&](auto&& body) {
        parallelForByThread(threads, std::size_t(threads), [&](int thread, std::size_t p) {
            for (std::size_t r = partStart[p]; r < partStart[p + 1]; ++r) body(thread, r);
        });
    };
    // The numbering also checks what reduceStep would check of the rows (the step is marked
    // checked): every column inside the step, increasing within each block, and each reducer
    // monic with its index as leading column.  The coefficients are those of basis elements
    // and inputs, canonical when they were made.
    constexpr std::uint8_t KEPT = 0, SORT = 1, FAULT = 2;
    std::vector<std::uint8_t> state(nbRows, KEPT);
    const std::uint32_t* columnOf = ctx.column.data();
    const std::uint32_t width = matrix.step.width;
    forEachRow([&](int, std::size_t r) {
        const StepRow& row = rowAt(r);
        const SparsePolynomial<C>& g = ctx.polynomials[row.polynomial];
        const std::size_t size = g.monomials.size();
        std::uint32_t* out = &matrix.columns[placed[r].columns];
        const MonomialTable::Id* terms = &step.terms[row.begin];
        // Without branches: whether the row has a pivot entry, or a fault, is data, not a jump.
        unsigned anyPivot = 0, bad = 0;
        std::uint64_t lastPivot = 0, lastOther = 0;  // the last column of each block plus one, 0: none
        for (std::size_t k = 0; k < size; ++k) {
            const std::uint32_t c = columnOf[terms[k]];
            out[k] = c;
            const bool pivot = c < nbPivots;
            anyPivot |= unsigned(pivot);
            bad |= unsigned(c >= width) | unsigned(std::uint64_t(c) + 1 <= (pivot ? lastPivot : lastOther));
            lastPivot = pivot ? std::uint64_t(c) + 1 : lastPivot;
            lastOther = pivot ? lastOther : std::uint64_t(c) + 1;
        }
        if (r < step.reducers.size()) bad |= unsigned(out[0] != r) | unsigned(!binary && !(g.coefficients[0] == C(1)));
        state[r] = bad ? FAULT : (anyPivot && out[0] >= nbPivots) ? SORT : KEPT;
    });
    for (std::size_t r = 0; r < nbRows; ++r)
        if (state[r] == FAULT)
            throw std::logic_error("the matrix of a step: " +
                                   std::string(r < step.reducers.size() ? "reducer " : "row ") +
                                   std::to_string(r < step.reducers.size() ? r : r - step.reducers.size()) +
                                   " does not fit the step's columns");
    matrix.step.checked = true;
    std::size_t own = 0;
    for (std::size_t r = 0; r < nbRows; ++r) {
        if (state[r] == KEPT) {
            ++matrix.sharedRows;
            continue;
        }
        if (binary) continue;
        placed[r].coefficients = own;
        own += ctx.polynomials[rowAt(r).polynomial].monomials.size();
    }
    if (own > 0) checkAllocation(own * sizeof(C));
    matrix.ownCoefficients.resize(own);
    // Under the numbering, the pivot columns of a row increase among themselves and so do its
    // other columns; every pivot column is below every other one.  Sorting a row is therefore
    // moving its pivot entries to the front, keeping their order.
    struct Rest {
        std::vector<std::uint32_t> columns;
        std::vector<C> coefficients;
    };
    std::vector<PerThread<Rest>> rest(std::size_t(std::max(threads, 1)));
    forEachRow([&](int thread, std::size_t r) {
        if (state[r] != SORT) return;
        const SparsePolynomial<C>& g = ctx.polynomials[rowAt(r).polynomial];
        const std::size_t size = g.monomials.size();
        std::uint32_t* out = &matrix.columns[placed[r].columns];
        C* coefficients = binary ? nullptr : &matrix.ownCoefficients[placed[r].coefficients];
        Rest& scratch = rest[std::size_t(thread)].value;
        if (scratch.columns.size() < size) {
            scratch.columns.resize(size);
            if (!binary) scratch.coefficients.resize(size);
        }
        // Every entry is written to both places and the one it does not belong to is
        // overwritten later: a branch per entry on which block it is in mispredicts often.  The
        // front never passes the entry being read.
        std::uint32_t* restColumns = scratch.columns.data();
        C* restValues = scratch.coefficients.data();
        std::size_t front = 0, back = 0;
        for (std::size_t k = 0; k < size; ++k) {
            const std::uint32_t c = out[k];
            const std::size_t pivot = c < nbPivots;
            if (!binary) {
                const C value = g.coefficients[k];
                coefficients[front] = value;
                restValues[back] = value;
            }
            out[front] = c;
            restColumns[back] = c;
            front += pivot;
            back += pivot ^ 1;
        }
        std::copy(restColumns, restColumns + back, out + front);
        if (!binary) std::copy(restValues, restValues + back, coefficients + front);
    });

    auto view = [&](const StepRow& row, const Placed& p) {
        const SparsePolynomial<C>& g = ctx.polynomials[row.polynomial];
        const C* coefficients = nullptr;
        if (!binary)
            coefficients = p.coefficients == SHARED ? g.coefficients.data() : &matrix.ownCoefficients[p.coefficients];
        return SparseRowView<C>{&matrix.columns[p.columns], coefficients, std::uint32_t(g.monomials.size())};
    };
    matrix.step.reducers.reserve(step.reducers.size());
    matrix.step.rows.reserve(step.rows.size());
    for (std::size_t r = 0; r < nbRows; ++r)
        (r < step.reducers.size() ? matrix.step.reducers : matrix.step.rows).push_back(view(rowAt(r), placed[r]));
}

template void buildStepMatrix<PrimeField>(F4Context<PrimeField>&, SymbolicStep&, StepMatrix<std::uint32_t>&);
template void buildStepMatrix<BinaryField>(F4Context<BinaryField>&, SymbolicStep&, StepMatrix<std::uint8_t>&);
template void buildStepMatrix<BinaryExtensionField>(F4Context<BinaryExtensionField>&, SymbolicStep&,
                                                    StepMatrix<std::uint64_t>&);

}  // namespace F4
