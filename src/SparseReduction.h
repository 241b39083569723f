#ifndef VELMORA_SPARSE_REDUCTION_H
#define VELMORA_SPARSE_REDUCTION_H

// The reduction of one sparse step, written once over a field policy.  A policy F gives
//   Coefficient, Accumulator, hasCoefficients,
//   Accumulator load(Coefficient) const           entry of a freshly loaded row
//   Coefficient read(Accumulator) const           canonical value of an accumulated entry
//   void eliminate(Accumulator* acc, const SparseRowView<Coefficient>& pivot, Coefficient v) const
//                                                 acc -= v * pivot over the pivot's entries 1.. (the
//                                                 caller clears the entry of the leading column)
//   void eliminateDense(Accumulator* acc, const Coefficient* row, std::uint32_t count, Coefficient v) const
//                                                 acc[k] -= v * row[k] for k < count
//   Coefficient inverse(Coefficient), multiply(Coefficient, Coefficient) const
//   bool canonical(Coefficient) const
// Accumulator(c) of a canonical coefficient c is an accumulator entry standing for c.
// A policy may also give (RowGroup below; the others reduce phase 1 one row at a time)
//   static constexpr unsigned rowGroup            G > 1: phase 1 reduces G rows at once
//   static constexpr unsigned narrowRowGroup      a smaller G for many threads on wide steps
//   template <unsigned G>                         (G rowGroup or narrowRowGroup)
//   void eliminateGroup(Accumulator* acc, const SparseRowView<Coefficient>& pivot, const Coefficient* v) const
//                                                 acc[G*c + j] -= v[j] * pivot[c] over the pivot's entries
//                                                 1.., for j < G (v[j] may be 0); acc is 64-byte aligned
//   GroupAccumulator, groupLoad, groupRead, eliminateReducerGroup<G>  (groupRead(0) == 0)
//                                                 the same for the groups of phase 1, whose entries may
//                                                 be of another type than the rows' (Accumulator if absent)
//
// The step is reduced in three phases, each a loop over independent rows:
//   1. every row to reduce is loaded into a dense accumulator and reduced by the reducers in
//      column order; its non-zero remainder is written back sparse.  With a row group G, G rows
//      of neighbouring leading columns share one accumulator, their entries of a column side
//      by side: the rows of a step meet mostly the same reducers, so each entry of a reducer is
//      read once for G rows and updates them with a few vector operations on adjacent words;
//   2. the remainders are echelonized among themselves: each is reduced by the new pivots known
//      so far and, if non-zero, made monic and installed as the pivot of its leading column by
//      an atomic exchange; a row that loses the race for its column is reduced further by the
//      winner.  Which row wins depends on timing, not the row space spanned;
//   3. every new pivot is reduced by the new pivots of its later columns, which yields the
//      reduced row echelon form of that row space: the result is unique, so it is the same at
//      every thread count.
// When the remainders fill enough of the block they span (SparseReductionTuning), phases 2 and
// 3 run the same way on dense rows over the columns that occur in the block: the pivots are
// contiguous arrays and an elimination is one pass over a row.

#include <velmora/MemoryBudget.h>
#include <velmora/SparseMatrix.h>

#include "WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace F4 {
namespace sparse {

// The row group of a policy: F::rowGroup where it has one, else 1.
template <class F, class = void>
struct RowGroup : std::integral_constant<unsigned, 1> {};
template <class F>
struct RowGroup<F, std::void_t<decltype(F::rowGroup)>> : std::integral_constant<unsigned, F::rowGroup> {};
// Its narrow row group: F::narrowRowGroup where it has one, else the row group.
template <class F, class = void>
struct NarrowRowGroup : RowGroup<F> {};
template <class F>
struct NarrowRowGroup<F, std::void_t<decltype(F::narrowRowGroup)>>
    : std::integral_constant<unsigned, F::narrowRowGroup> {};

// The accumulator entries of a policy's row groups in phase 1: F::GroupAccumulator where it
// has one (read by groupRead, written by groupLoad and eliminateReducerGroup), else those of
// its rows.
template <class F, class = void>
struct GroupAccumulatorOf {
    using type = typename F::Accumulator;
};
template <class F>
struct GroupAccumulatorOf<F, std::void_t<typename F::GroupAccumulator>> {
    using type = typename F::GroupAccumulator;
};

// A zeroed accumulator on whole cache lines of its own: a group of row entries never
// straddles two lines, and no two threads' accumulators share one.  calloc leaves fresh
// pages to the kernel, which hands them out zeroed, instead of writing them.
struct AlignedFree {
    void* block = nullptr;
    void operator()(void*) const { std::free(block); }
};
template <typename A>
using AccumulatorArray = std::unique_ptr<A[], AlignedFree>;
template <typename A>
AccumulatorArray<A> zeroedAccumulator(std::size_t size) {
    static_assert(std::is_trivially_destructible<A>::value && std::is_trivially_default_constructible<A>::value,
                  "accumulator entries are plain words, zero when all their bytes are");
    constexpr std::size_t line = 64;
    void* block = std::calloc(size * sizeof(A) + line, 1);
    if (block == nullptr) throw std::bad_alloc();
    const std::uintptr_t aligned = (reinterpret_cast<std::uintptr_t>(block) + line - 1) & ~std::uintptr_t(line - 1);
    return AccumulatorArray<A>(reinterpret_cast<A*>(aligned), AlignedFree{block});
}

// (a - b) mod 2^64, plus p2 when the subtraction borrows; the borrow decides without a branch
// (it is data-dependent and would be mispredicted about half the time).
inline std::uint64_t subtractWrapping(std::uint64_t a, std::uint64_t b, std::uint64_t p2) {
    std::uint64_t d;
    const std::uint64_t borrow = __builtin_sub_overflow(a, b, &d);
    return d + (p2 & (0 - borrow));
}

// Entries written by one thread: rows back to back.  Each on cache lines of its own, as the
// buffers of all threads sit side by side in one vector.
template <typename C>
struct alignas(64) RowBuffer {
    std::vector<std::uint32_t> columns;
    std::vector<C> coefficients;
};

// Where the result of one row went: buffer (thread) and position, size 0 for a zero row.
struct RowSlot {
    std::uint32_t thread = 0;
    std::uint32_t size = 0;
    std::size_t offset = 0;
};

// Whether the remainders of phase 1 (SLOTS into the per-thread BUFFERS) fill at least the tuned
// fraction of the block spanned by the non-pivot columns that occur in them.  Those columns,
// increasing, go to denseColumns (when there are enough rows to test).
template <typename C>
bool remaindersDenseEnough(const std::vector<RowSlot>& slots, const std::vector<RowBuffer<C>>& buffers,
                           std::uint32_t width, std::uint32_t nbPiv, std::vector<std::uint32_t>& denseColumns) {
    const SparseReductionTuning& tuning = sparseReductionTuning();
    std::size_t rows = 0, entries = 0;
    for (const RowSlot& slot : slots)
        if (slot.size > 0) ++rows, entries += slot.size;
    if (rows == 0 || rows < tuning.denseMinRows) return false;
    std::vector<std::uint8_t> seen(width - nbPiv, 0);
    for (const RowBuffer<C>& buffer : buffers)
        for (std::uint32_t c : buffer.columns) seen[c - nbPiv] = 1;
    denseColumns.clear();
    for (std::uint32_t c = 0; c < width - nbPiv; ++c)
        if (seen[c]) denseColumns.push_back(c + nbPiv);
    const double cells = double(rows) * double(denseColumns.size());
    return double(entries) >= tuning.denseDensity * cells && cells * double(sizeof(C)) <= double(tuning.denseMaxBytes);
}

std::string describeRow(const char* kind, std::size_t index);

// A row's check: columns below the width and strictly increasing (with perBlock, strictly
// increasing within the pivot columns [0, nbPivots) and within the others, the first column
// the smallest), coefficients canonical.
template <class F>
void checkRow(const F& field, const SparseRowView<typename F::Coefficient>& row, std::uint32_t width,
              std::uint32_t nbPivots, bool perBlock, const char* kind, std::size_t index) {
    if (row.size == 0) throw std::invalid_argument(describeRow(kind, index) + " is empty");
    if (row.columns == nullptr) throw std::invalid_argument(describeRow(kind, index) + " has no columns");
    if (F::hasCoefficients && row.coefficients == nullptr)
        throw std::invalid_argument(describeRow(kind, index) + " has no coefficients");
    // Every entry is tested without a branch (loops the compiler vectorizes); only a row that
    // fails is read again entry by entry, for the message.
    const std::uint32_t* columns = row.columns;
    const std::uint32_t first = columns[0];
    unsigned bad = first >= width;
    if (!perBlock) {
        for (std::uint32_t k = 1; k < row.size; ++k)
            bad |= unsigned(columns[k] >= width) | unsigned(columns[k] <= columns[k - 1]);
    } else {
        // The last column seen in each block, plus one (0: none yet).
        std::uint64_t lastPivot = first < nbPivots ? std::uint64_t(first) + 1 : 0;
        std::uint64_t lastOther = first < nbPivots ? 0 : std::uint64_t(first) + 1;
        for (std::uint32_t k = 1; k < row.size; ++k) {
            const std::uint64_t c = columns[k];
            const bool pivot = c < nbPivots;
            const std::uint64_t last = pivot ? lastPivot : lastOther;
            bad |= unsigned(c >= width) | unsigned(c <= first) | unsigned(c + 1 <= last);
            lastPivot = pivot ? c + 1 : lastPivot;
            lastOther = pivot ? lastOther : c + 1;
        }
    }
    if (F::hasCoefficients)
        for (std::uint32_t k = 0; k < row.size; ++k) bad |= unsigned(!field.canonical(row.coefficients[k]));
    if (bad == 0) return;
    std::uint32_t lastPivot = 0, lastOther = 0;
    bool seenPivot = false, seenOther = false;
    for (std::uint32_t k = 0; k < row.size; ++k) {
        const std::uint32_t c = row.columns[k];
        if (c >= width)
            throw std::invalid_argument(describeRow(kind, index) + ": column " + std::to_string(c) +
                                        " at position " + std::to_string(k) + " is not below the width " +
                                        std::to_string(width));
        const bool pivot = c < nbPivots;
        if (k > 0 && perBlock && c <= first)
            throw std::invalid_argument(describeRow(kind, index) + ": column " + std::to_string(c) +
                                        " at position " + std::to_string(k) + " is not after the first column " +
                                        std::to_string(first));
        const bool seen = perBlock ? (pivot ? seenPivot : seenOther) : k > 0;
        const std::uint32_t last = perBlock ? (pivot ? lastPivot : lastOther) : k > 0 ? row.columns[k - 1] : 0;
        if (seen && c <= last)
            throw std::invalid_argument(describeRow(kind, index) + ": column " + std::to_string(c) +
                                        " at position " + std::to_string(k) +
                                        " does not follow the column " + std::to_string(last));
        (pivot ? seenPivot : seenOther) = true;
        (pivot ? lastPivot : lastOther) = c;
        if (F::hasCoefficients && !field.canonical(row.coefficients[k]))
            throw std::invalid_argument(describeRow(kind, index) + ": coefficient at position " +
                                        std::to_string(k) + " is not a canonical field element");
    }
}

// Throws for the first malformed reducer or row, in that order.  A large step is checked on
// several threads first; only when one of them finds a fault are the rows checked again in
// order, so that the message names the same row at every thread count.
template <class F>
void checkStep(const F& field, const SparseStep<typename F::Coefficient>& step, int nbThread) {
    if (step.nbPivots > step.width)
        throw std::invalid_argument("reduceStep: " + std::to_string(step.nbPivots) +
                                    " pivots for a width of " + std::to_string(step.width));
    if (step.reducers.size() != step.nbPivots)
        throw std::invalid_argument("reduceStep: " + std::to_string(step.reducers.size()) +
                                    " reducers for " + std::to_string(step.nbPivots) + " pivots");
    auto check = [&](std::size_t i) {
        if (i < step.reducers.size()) {
            const auto& reducer = step.reducers[i];
            checkRow(field, reducer, step.width, step.nbPivots, step.orderedPerBlock, "reducer", i);
            if (reducer.columns[0] != i)
                throw std::invalid_argument(describeRow("reducer", i) + " has leading column " +
                                            std::to_string(reducer.columns[0]));
            if (F::hasCoefficients && !(reducer.coefficients[0] == 1))
                throw std::invalid_argument(describeRow("reducer", i) + " has a leading coefficient other than 1");
        } else {
            const std::size_t r = i - step.reducers.size();
            checkRow(field, step.rows[r], step.width, step.nbPivots, step.orderedPerBlock, "row", r);
        }
    };
    const std::size_t count = step.reducers.size() + step.rows.size();
    std::size_t entries = 0;
    for (const auto& row : step.reducers) entries += row.size;
    for (const auto& row : step.rows) entries += row.size;
    if (nbThread > 1 && entries >= sparseReductionTuning().parallelTerms) {
        std::atomic<bool> faulty{false};
        parallelFor(nbThread, 0, count, [&](int, std::size_t i) {
            if (faulty.load(std::memory_order_relaxed)) return;
            try {
                check(i);
            } catch (const std::invalid_argument&) {
                faulty.store(true, std::memory_order_relaxed);
            }
        });
        if (!faulty.load()) return;
    }
    for (std::size_t i = 0; i < count; ++i) check(i);
}

// checkAllocation reads /proc (several microseconds): only allocations of a megabyte or more
// are checked, which are the ones that can take a process past its cap.
inline void checkLargeAllocation(std::size_t bytes) {
    if (bytes >= (std::size_t(1) << 20)) checkAllocation(bytes);
}

// The threads worth waking for work expected to take `milliseconds` of processor time: one per
// 3 parallelMilliseconds of it (a thread that joins costs an accumulator and cold caches), at
// least 1, at most maxThreads; maxThreads when parallelMilliseconds is 0.
inline int threadsForWork(double milliseconds, int maxThreads) {
    const double budget = sparseReductionTuning().parallelMilliseconds;
    if (budget <= 0) return maxThreads;
    return int(std::min<double>(maxThreads, std::max<double>(1, milliseconds / (3 * budget))));
}

inline double threadMilliseconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Runs body(thread, index, accumulator) for index in [0, count).  The rows are independent, so
// how they are shared changes nothing but the time: they are first taken in order on the
// calling thread (thread 0); once that has taken parallelMilliseconds of its processor time (and
// rows remain), the rest are shared among the pool's threads (WorkerPool.h) one row at a time,
// one thread per 3 parallelMilliseconds of the time the remaining rows are expected to take at
// the rate measured so far (a thread that joins costs an accumulator and cold caches), at most maxThreads.  Small phases so never wake a worker; the
// calling thread keeps its accumulator.  Each thread owns one zeroed accumulator of `width`
// entries, which body must leave zeroed.  An exception thrown by body on any thread (an
// allocation) stops the loop and is rethrown.
// The form below takes the calling thread's accumulator (zeroed, `width` entries) from the caller.
template <typename A, class Body>
void forEachRow(std::size_t count, std::size_t width, int maxThreads, Body&& body, AccumulatorArray<A> own);

template <typename A, class Body>
void shareRows(std::size_t next, std::size_t count, std::size_t width, int threads, Body&& body,
               AccumulatorArray<A> own);

template <typename A, class Body>
void forEachRow(std::size_t count, std::size_t width, int maxThreads, Body&& body) {
    if (count == 0) return;
    checkLargeAllocation(width * sizeof(A));
    forEachRow<A>(count, width, maxThreads, std::forward<Body>(body), zeroedAccumulator<A>(width));
}

template <typename A, class Body>
void forEachRow(std::size_t count, std::size_t width, int maxThreads, Body&& body, AccumulatorArray<A> own) {
    if (count == 0) return;
    const double budget = sparseReductionTuning().parallelMilliseconds;
    std::size_t next = 0;
    int threads = maxThreads;
    if (maxThreads <= 1) {
        while (next < count) body(0, next++, own.get());
        return;
    }
    if (budget > 0) {
        // The calling thread's processor time decides: time the thread spends preempted on a
        // busy machine is no work that other threads could share.  That clock is a system
        // call, so it is started only once the phase has run for budget / 8 by the wall clock,
        // and read again only when the wall clock says the budget may be used up.  The wall
        // clock is read after rows 1, 2, 4, ... and then every 64 rows.
        const auto wallStart = std::chrono::steady_clock::now();
        double cpuStart = 0;
        double elapsed = 0;        // processor time of the calling thread over the rows ...
        std::size_t measured = 0;  // ... [timedFrom, timedFrom + measured)
        std::size_t timedFrom = 0;
        bool timing = false;
        std::size_t stride = 1;
        while (next < count) {
            body(0, next++, own.get());
            if (next % stride != 0) continue;
            if (stride < 64) stride *= 2;
            const double wall =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
            if (!timing) {
                if (wall >= budget / 8) {
                    timing = true;
                    cpuStart = threadMilliseconds();
                    timedFrom = next;
                }
                continue;
            }
            if (wall < budget + budget / 8) continue;
            elapsed = threadMilliseconds() - cpuStart;
            measured = next - timedFrom;
            if (elapsed >= budget) break;
        }
        if (next == count) return;
        const double remaining = elapsed / double(std::max<std::size_t>(1, measured)) * double(count - next);
        threads = threadsForWork(remaining, maxThreads);
        if (threads <= 1) {
            while (next < count) body(0, next++, own.get());
            return;
        }
    }
    shareRows<A>(next, count, width, threads, std::forward<Body>(body), std::move(own));
}

// The rows [next, count) of a forEachRow loop shared among `threads` threads, one row at a time
// (dynamic schedule); the calling thread, thread 0, uses `own`, the others accumulators of their
// own, allocated when they take their first row.
template <typename A, class Body>
void shareRows(std::size_t next, std::size_t count, std::size_t width, int threads, Body&& body,
               AccumulatorArray<A> own) {
    checkLargeAllocation(std::size_t(threads - 1) * width * sizeof(A));
    std::exception_ptr failure;
    std::mutex failureMutex;
    std::atomic<bool> failed{false};
    std::atomic<std::size_t> shared{next};
    runOnThreads(threads, [&](int thread) {
        AccumulatorArray<A> acc;
        try {
            // A worker that joins late finds no row left: it allocates nothing.
            A* mine = thread == 0 ? own.get() : nullptr;
            for (std::size_t i; !failed.load(std::memory_order_relaxed) &&
                                (i = shared.fetch_add(1, std::memory_order_relaxed)) < count;) {
                if (mine == nullptr) {
                    acc = zeroedAccumulator<A>(width);
                    mine = acc.get();
                }
                body(thread, i, mine);
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure) failure = std::current_exception();
            failed.store(true, std::memory_order_relaxed);
        }
    });
    if (failure) std::rethrow_exception(failure);
}

// The threads a step's rows are reduced by the reducers on: 1 for a step whose reducers are
// too small for that phase to share its rows (SparseReductionTuning::serialStepWork and
// serialScanColumns), which then takes the one-thread path, row groups and all; otherwise
// nbThread.  (The new pivots among the reduced rows can still be much work, as in the final
// inter-reduction of a basis, whose reducers are few: their loops take threads as they find it
// worth it.)
template <typename C>
int stepThreads(const SparseStep<C>& step, int nbThread) {
    const SparseReductionTuning& tuning = sparseReductionTuning();
    if (nbThread <= 1 || tuning.parallelMilliseconds <= 0) return std::max(1, nbThread);
    double reducerEntries = 0;
    for (const SparseRowView<C>& reducer : step.reducers) reducerEntries += reducer.size;
    const double eliminations = double(step.rows.size()) * reducerEntries;
    if (reducerEntries >= double(tuning.serialReducerEntries) || eliminations >= tuning.serialStepWork) return nbThread;
    double scanned = 0;  // the columns the rows' scans cross
    for (const SparseRowView<C>& row : step.rows) scanned += double(step.width - row.columns[0]);
    return scanned >= double(tuning.serialScanColumns) && scanned > eliminations ? nbThread : 1;
}

template <class F>
class StepReduction {
public:
    using C = typename F::Coefficient;
    using A = typename F::Accumulator;
    using GA = typename GroupAccumulatorOf<F>::type;  // of phase 1's row groups
    using Row = SparseRowView<C>;

    // nbThread for the reduction by the reducers (phase 1), echelonThreads for the new pivots
    // (phases 2 and 3, whose loops stay on the calling thread while they are short).
    StepReduction(const F& field, const SparseStep<C>& step, int nbThread, int echelonThreads)
        : _field(field), _step(step), _width(step.width), _nbPiv(step.nbPivots),
          _nbThread(std::max(1, nbThread)), _echelonThreads(std::max(1, echelonThreads)) {}

    SparseRowSet<C> run() {
        if (_step.pivotRows) _step.pivotRows->assign(_step.rows.size(), 0);
        reduceByReducers();
        if (denseEnough()) return echelonizeDense();
        echelonizeSparse();
        return backSubstitute();
    }

private:
    struct OwnedRow {
        RowBuffer<C> entries;
        Row view;
    };

    // A new pivot of the dense block: entries[k] belongs to block column lead + k, entries[0] == 1.
    struct DensePivot {
        std::uint32_t lead;
        std::vector<C> entries;
    };

    void load(A* acc, const Row& row) const {
        for (std::uint32_t k = 0; k < row.size; ++k)
            acc[row.columns[k]] = _field.load(F::hasCoefficients ? row.coefficients[k] : C(1));
    }

    // Scans acc over [from, _width): a non-zero entry in a column with a pivot (lookup(c) not
    // null) is eliminated, the others are appended to out.  Leaves acc zero over the range.
    template <class Lookup>
    void scan(A* acc, std::uint32_t from, Lookup&& lookup, RowBuffer<C>& out) const {
        for (std::uint32_t c = from; c < _width; ++c) {
            const A a = acc[c];
            if (a == A(0)) continue;
            acc[c] = A(0);
            const C v = _field.read(a);
            if (v == C(0)) continue;
            if (const Row* pivot = lookup(c))
                _field.eliminate(acc, *pivot, v);
            else {
                out.columns.push_back(c);
                if (F::hasCoefficients) out.coefficients.push_back(v);
            }
        }
    }

    // The scan of phase 1: every column before nbPivots has its reducer.  Most rows of a step
    // meet most reducers, and each reducer starts with a cache miss, so the first lines of the
    // reducer a few columns ahead are fetched while the current one is eliminated.  With
    // Count, returns the number of reducers met (else 0).
    template <bool Count = false>
    std::size_t scanReducers(A* acc, std::uint32_t from, RowBuffer<C>& out) const {
        constexpr std::uint32_t ahead = 8;
        const Row* reducers = _step.reducers.data();
        std::size_t met = 0;
        for (std::uint32_t c = from; c < _nbPiv; ++c) {
            const A a = acc[c];
            if (a == A(0)) continue;
            acc[c] = A(0);
            const C v = _field.read(a);
            if (v == C(0)) continue;
            if (c + ahead < _nbPiv) {
                __builtin_prefetch(reducers[c + ahead].columns);
                if (F::hasCoefficients) __builtin_prefetch(reducers[c + ahead].coefficients);
            }
            _field.eliminate(acc, reducers[c], v);
            if (Count) ++met;
        }
        scan(acc, std::max(from, _nbPiv), [](std::uint32_t) { return static_cast<const Row*>(nullptr); }, out);
        return met;
    }

    void append(RowBuffer<C>& buffer, RowSlot& slot, int thread, const RowBuffer<C>& row) const {
        slot.thread = std::uint32_t(thread);
        slot.offset = buffer.columns.size();
        slot.size = std::uint32_t(row.columns.size());
        buffer.columns.insert(buffer.columns.end(), row.columns.begin(), row.columns.end());
        buffer.coefficients.insert(buffer.coefficients.end(), row.coefficients.begin(), row.coefficients.end());
    }

    Row slotView(const RowSlot& slot) const {
        const RowBuffer<C>& buffer = _reduced[slot.thread];
        return Row{buffer.columns.data() + slot.offset,
                   F::hasCoefficients ? buffer.coefficients.data() + slot.offset : nullptr, slot.size};
    }

    // Phase 1.  A row meets the reducers from its leading column on, so the rows that lead
    // earliest take longest: they are handed out first, and the dynamic schedule ends on short
    // rows.  Neighbours in this order lead close to each other, which is what a group needs.
    void reduceByReducers() {
        const std::size_t count = _step.rows.size();
        _reduced.assign(_nbThread, RowBuffer<C>());
        _slots.assign(count, RowSlot());
        std::vector<std::uint32_t> order(count);
        for (std::uint32_t i = 0; i < count; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
            return _step.rows[a].columns[0] < _step.rows[b].columns[0];
        });
        // Where neither group fits, the wide path takes the rows one at a time.
        if constexpr (NarrowRowGroup<F>::value != RowGroup<F>::value)
            if (groupSize(_width, _nbThread, sizeof(GA)) == NarrowRowGroup<F>::value)
                return reduceByReducers(order, NarrowRowGroup<F>());
        reduceByReducers(order, RowGroup<F>());
    }

    // The row group for accumulators of `width` columns of `entryBytes` bytes a lane on
    // `threads` threads: the wide one while the wide groups of all threads stay within the
    // shared-cache bound, else the narrow one where its accumulator is small enough, else none
    // (1).  The bound is for 8-byte entries; narrower ones get proportionally more bytes
    // (SparseReductionTuning::groupCacheBytes).
    static unsigned groupSize(std::size_t width, int threads, std::size_t entryBytes) {
        const SparseReductionTuning& tuning = sparseReductionTuning();
        const double wide = double(width) * RowGroup<F>::value * double(entryBytes);
        const double narrow = double(width) * NarrowRowGroup<F>::value * double(entryBytes);
        const double cache = double(tuning.groupCacheBytes) * double(sizeof(std::uint64_t)) / double(entryBytes);
        if (wide <= double(tuning.groupMaxBytes) && double(threads) * wide <= cache)
            return RowGroup<F>::value;
        return narrow <= double(tuning.groupMaxBytes) ? NarrowRowGroup<F>::value : 1;
    }

    // body(std::integral_constant<unsigned, G>()) for `group`, one of the policy's group sizes
    // (nothing for a policy without groups).
    template <class Body>
    static void withGroupSize(unsigned group, Body&& body) {
        if constexpr (RowGroup<F>::value > 1) {
            if (group == RowGroup<F>::value)
                body(std::integral_constant<unsigned, RowGroup<F>::value>());
            else
                body(std::integral_constant<unsigned, NarrowRowGroup<F>::value>());
        }
        (void)group, (void)body;
    }

    template <unsigned G>
    void reduceByReducers(const std::vector<std::uint32_t>& order, std::integral_constant<unsigned, G>) {
        if constexpr (G > 1) {
            const SparseReductionTuning& tuning = sparseReductionTuning();
            // Without reducers a row is only copied: a group would cost a G times wider accumulator.
            if (tuning.rowGrouping != RowGrouping::Off && order.size() >= 2 && _nbPiv > 0 &&
                double(_width) * G * sizeof(GA) <= double(tuning.groupMaxBytes)) {
                if (tuning.rowGrouping == RowGrouping::Always)
                    return reduceGroupsByReducers<G>(order.data(), order.size(), nullptr);
                const bool fewGroups = _nbThread > 1 && order.size() < tuning.groupsPerThread * G * unsigned(_nbThread);
                if (!fewGroups && order.size() >= 2 * G) {
                    RowGroupHistory* history = _step.groupHistory;
                    if (history == nullptr || !clearFinding(*history)) {
                        const int threads = probeThreads(order.size(), history);
                        if (threads > 1) return reduceByReducersProbedShared<G>(order, threads);
                        return reduceByReducersProbed<G>(order);
                    }
                    ++history->spared;
                    return reduceByReducersAsBefore<G>(order, *history);
                }
                if (_step.groupHistory != nullptr && _step.groupHistory->known)
                    return reduceByReducersAsBefore<G>(order, *_step.groupHistory);
            }
        }
        reduceRowsByReducers(order.data(), order.size());
    }

    // Whether a large step may follow the last probe instead of being probed itself.
    bool clearFinding(const RowGroupHistory& history) const {
        constexpr int mostSpared = 3;
        return history.known && (history.groupRatio <= 0.5 || history.groupRatio >= 2) &&
               history.spared < mostSpared && _width <= 2 * std::uint64_t(history.probedWidth) &&
               2 * std::uint64_t(_width) >= history.probedWidth;
    }

    // A step not probed, after one that was: groups when they take less time at the last
    // probe's ratio, counted in rounds of the threads (a lone group costs as much as a full
    // one, and a thread reduces one group or one row at a time); and when the rows take long
    // enough at the last probe's rate, they are shared among the threads from the first.
    template <unsigned G>
    void reduceByReducersAsBefore(const std::vector<std::uint32_t>& order, const RowGroupHistory& history) {
        const std::size_t count = order.size(), threads = std::size_t(_nbThread), groups = (count + G - 1) / G;
        const double rowRounds = double((count + threads - 1) / threads);
        const double groupRounds = double((groups + threads - 1) / threads) * G * history.groupRatio;
        const bool grouped = groupRounds < rowRounds;
        const double work = history.rowMilliseconds * double(_nbPiv) * (grouped ? double(groups) * G * history.groupRatio
                                                                                : double(count));
        const int share = _nbThread > 1 ? threadsForWork(work, int(std::min(threads, grouped ? groups : count))) : 1;
        // Too little work at that rate for several threads: forEachRow measures it again.
        if (grouped) return reduceGroupsByReducers<G>(order.data(), count, nullptr, share > 1 ? share : 0);
        reduceRowsByReducers(order.data(), count, nullptr, share > 1 ? share : 0);
    }

    // The rows of a probe: those of even rank among the first 2 G (the group, into even) and,
    // sampled one at a time, order[2 j + 1] for j a multiple of G / sampled; the others go to rest.
    template <unsigned G, unsigned sampled>
    static void splitForProbe(const std::vector<std::uint32_t>& order, std::uint32_t (&even)[G],
                              std::vector<std::uint32_t>& rest) {
        static_assert(G % sampled == 0, "samples spread evenly over the odd ranks");
        for (unsigned j = 0; j < G; ++j) even[j] = order[2 * j];
        rest.reserve(order.size() - G - sampled);
        for (unsigned j = 0; j < G; ++j)
            if (j % (G / sampled) != 0) rest.push_back(order[2 * j + 1]);
        rest.insert(rest.end(), order.begin() + 2 * G, order.end());
    }

    // Whether groups pay depends on how many of the reducers the rows of a group share and on
    // the width (a group's accumulator is G times wider): the first 2 G rows decide.  Those of
    // even rank are reduced as one group, and `sampled` rows of odd rank spread over the same
    // ranks one at a time (the two lead alike); per row, the faster way takes the rest.  Either
    // way gives the same remainders.  Both are timed on the calling thread; with several
    // threads, the time they took says how many threads the rest is worth, and it is shared
    // among them right away.
    template <unsigned G>
    void reduceByReducersProbed(const std::vector<std::uint32_t>& order) {
        constexpr unsigned sampled = 4;
        std::uint32_t even[G];
        std::vector<std::uint32_t> rest;
        splitForProbe<G, sampled>(order, even, rest);
        checkLargeAllocation(std::size_t(_width) * (G * sizeof(GA) + sizeof(A)));
        AccumulatorArray<GA> groupAcc = zeroedAccumulator<GA>(std::size_t(_width) * G);
        AccumulatorArray<A> rowAcc = zeroedAccumulator<A>(_width);
        std::vector<RowBuffer<C>> out(G);
        const bool timed = _nbThread > 1;
        const ProbeFinding found = probe<G, sampled>(order, even, groupAcc.get(), rowAcc.get(), out.data(), timed);
        // The accumulators (left zeroed) serve the calling thread for the rest.
        int threads = 1;
        if (timed) {
            // As in forEachRow, at the rate of the probe.
            const double perRow = found.groups ? found.groupCpu / G : found.rowsCpu / sampled;
            threads = threadsForWork(perRow * double(rest.size()), _nbThread);
        }
        if (found.groups)
            reduceGroupsByReducers<G>(rest.data(), rest.size(), std::move(groupAcc), threads);
        else
            reduceRowsByReducers(rest.data(), rest.size(), std::move(rowAcc), threads);
    }

    template <class Duration>
    static double milliseconds(Duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    }

    struct ProbeFinding {
        bool groups;             // the group took less time per row than the sampled rows
        double groupCpu, rowsCpu;  // their processor time (0 when not timed)
    };

    // The probe itself, on the calling thread (thread 0): the group `even` in groupAcc, then the
    // `sampled` rows one at a time in rowAcc (both left zeroed), out holding G scratch rows;
    // what it found goes into the history when there is one.  With `timed`, the processor time
    // of both is measured too (a system call each).
    template <unsigned G, unsigned sampled>
    ProbeFinding probe(const std::vector<std::uint32_t>& order, const std::uint32_t (&even)[G], GA* groupAcc,
                       A* rowAcc, RowBuffer<C>* out, bool timed) {
        const double cpuStart = timed ? threadMilliseconds() : 0;
        const auto start = std::chrono::steady_clock::now();
        reduceGroup<G>(0, even, G, groupAcc, out);
        const double cpuMiddle = timed ? threadMilliseconds() : 0;
        const auto middle = std::chrono::steady_clock::now();
        for (unsigned j = 0; j < G; j += G / sampled) reduceRow(0, order[2 * j + 1], rowAcc, out[0]);
        const double cpuEnd = timed ? threadMilliseconds() : 0;
        const auto end = std::chrono::steady_clock::now();
        const double group = milliseconds(middle - start), rows = milliseconds(end - middle);
        if (_step.groupHistory != nullptr) {
            RowGroupHistory& history = *_step.groupHistory;
            history.known = true;
            history.groupRatio = rows > 0 ? group * sampled / (rows * G) : 1;
            history.rowMilliseconds = (timed ? cpuEnd - cpuMiddle : rows) / sampled / std::max<double>(1, _nbPiv);
            history.probedWidth = _width;
            history.spared = 0;
        }
        return ProbeFinding{(middle - start) * sampled < (end - middle) * G, cpuMiddle - cpuStart, cpuEnd - cpuMiddle};
    }

    // The threads worth waking while a step of `count` rows is probed: as many as the rows take at
    // the last probe's rate (in groups, at its ratio, when they were faster); 1 without one.
    int probeThreads(std::size_t count, const RowGroupHistory* history) const {
        if (_nbThread <= 1 || history == nullptr || !history->known) return 1;
        const double work =
            history->rowMilliseconds * double(_nbPiv) * double(count) * std::min(1.0, history->groupRatio);
        return threadsForWork(work, _nbThread);
    }

    // The probe of reduceByReducersProbed on the calling thread while `threads` - 1 others already
    // reduce the rest in groups (either way gives the same remainders); once the probe has
    // decided, the rest still untaken goes in groups or one row at a time, as it found.
    template <unsigned G>
    void reduceByReducersProbedShared(const std::vector<std::uint32_t>& order, int threads) {
        constexpr unsigned sampled = 4;
        std::uint32_t even[G];
        std::vector<std::uint32_t> rest;
        splitForProbe<G, sampled>(order, even, rest);
        checkLargeAllocation(std::size_t(threads) * _width * (G * sizeof(GA) + sizeof(A)));
        constexpr int probing = 0, inGroups = 1, oneByOne = 2;
        std::atomic<int> decided{probing};
        std::atomic<std::size_t> taken{0};
        std::atomic<bool> failed{false};
        std::exception_ptr failure;
        std::mutex failureMutex;
        std::vector<std::vector<RowBuffer<C>>> scratch(_nbThread, std::vector<RowBuffer<C>>(G));
        const std::size_t count = rest.size();
        runOnThreads(threads, [&](int thread) {
            AccumulatorArray<GA> groupAcc;
            AccumulatorArray<A> rowAcc;
            try {
                if (thread == 0) {
                    groupAcc = zeroedAccumulator<GA>(std::size_t(_width) * G);
                    rowAcc = zeroedAccumulator<A>(_width);
                    const bool groups =
                        probe<G, sampled>(order, even, groupAcc.get(), rowAcc.get(), scratch[0].data(), true).groups;
                    decided.store(groups ? inGroups : oneByOne, std::memory_order_release);
                }
                for (;;) {
                    if (failed.load(std::memory_order_relaxed)) break;
                    if (decided.load(std::memory_order_acquire) == oneByOne) {
                        const std::size_t i = taken.fetch_add(1, std::memory_order_relaxed);
                        if (i >= count) break;
                        if (!rowAcc) rowAcc = zeroedAccumulator<A>(_width);
                        reduceRow(thread, rest[i], rowAcc.get(), scratch[thread][0]);
                    } else {
                        const std::size_t i = taken.fetch_add(G, std::memory_order_relaxed);
                        if (i >= count) break;
                        if (!groupAcc) groupAcc = zeroedAccumulator<GA>(std::size_t(_width) * G);
                        reduceGroup<G>(thread, rest.data() + i, unsigned(std::min<std::size_t>(G, count - i)),
                                       groupAcc.get(), scratch[thread].data());
                    }
                }
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) failure = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        });
        if (failure) std::rethrow_exception(failure);
    }

    // Phase 1 one row at a time over order[0, count): with `threads` 0 through forEachRow (the
    // calling thread first, then as many threads as the work proves worth), else shared among
    // exactly that many threads from the start.  own: the calling thread's accumulator, if any.
    void reduceRowsByReducers(const std::uint32_t* order, std::size_t count, AccumulatorArray<A> own = nullptr,
                              int threads = 0) {
        if (threads == 0 && fewLongRows(order, count)) threads = int(count);
        std::vector<RowBuffer<C>> scratch(_nbThread);
        auto body = [&](int thread, std::size_t next, A* acc) { reduceRow(thread, order[next], acc, scratch[thread]); };
        runPhase1(count, _width, threads, body, std::move(own));
    }

    template <typename X, class Body>
    void runPhase1(std::size_t count, std::size_t width, int threads, Body& body, AccumulatorArray<X> own) {
        if (count == 0) return;
        if (!own) {
            checkLargeAllocation(width * sizeof(X));
            own = zeroedAccumulator<X>(width);
        }
        if (threads == 0)
            forEachRow<X>(count, width, _nbThread, body, std::move(own));
        else if (threads == 1)
            for (std::size_t i = 0; i < count; ++i) body(0, i, own.get());
        else
            shareRows<X>(0, count, width, threads, body, std::move(own));
    }

    // Whether the rows order[0, count), no more than the threads, each meet reducers of at least
    // serialReducerEntries entries from their leading columns on.  Such reducers leave the caches
    // and each row takes milliseconds (fourvar-4's steps of 2 rows, 8 ms each): forEachRow would
    // time the first row on the calling thread and then find too little left to share, so the
    // rows are shared from the first, one thread each.
    bool fewLongRows(const std::uint32_t* order, std::size_t count) const {
        const SparseReductionTuning& tuning = sparseReductionTuning();
        if (_nbThread <= 1 || count < 2 || count > std::size_t(_nbThread) || tuning.parallelMilliseconds <= 0)
            return false;
        std::uint32_t lead = 0;  // the latest leading column among the rows
        for (std::size_t k = 0; k < count; ++k) {
            const Row& row = _step.rows[order[k]];
            lead = std::max(lead, row.size == 0 ? _nbPiv : std::min(row.columns[0], _nbPiv));
        }
        std::size_t entries = 0;
        for (std::uint32_t c = lead; c < _nbPiv && entries < tuning.serialReducerEntries; ++c)
            entries += _step.reducers[c].size;
        return entries >= tuning.serialReducerEntries;
    }

    void reduceRow(int thread, std::uint32_t i, A* acc, RowBuffer<C>& out) {
        const Row& row = _step.rows[i];
        out.columns.clear();
        out.coefficients.clear();
        load(acc, row);
        if (_step.reducersMet)
            __atomic_add_fetch(_step.reducersMet, scanReducers<true>(acc, row.columns[0], out), __ATOMIC_RELAXED);
        else
            scanReducers(acc, row.columns[0], out);
        if (!out.columns.empty()) append(_reduced[thread], _slots[i], thread, out);
    }

    // Phase 1 on groups of G consecutive rows of `order` (the last one may be short); threads
    // and own as for reduceRowsByReducers.
    template <unsigned G>
    void reduceGroupsByReducers(const std::uint32_t* order, std::size_t count, AccumulatorArray<GA> own,
                                int threads = 0) {
        std::vector<std::vector<RowBuffer<C>>> scratch(_nbThread, std::vector<RowBuffer<C>>(G));
        auto body = [&](int thread, std::size_t group, GA* acc) {
            const std::size_t first = group * G;
            reduceGroup<G>(thread, order + first, unsigned(std::min<std::size_t>(G, count - first)), acc,
                           scratch[thread].data());
        };
        runPhase1((count + G - 1) / G, std::size_t(_width) * G, threads, body, std::move(own));
    }

    // Rows rows[0, lanes) in lanes [0, lanes) of acc, whose entry j of column c is acc[G * c + j];
    // the lanes from `lanes` on stay zero.  out holds G scratch rows.
    template <unsigned G>
    void reduceGroup(int thread, const std::uint32_t* rows, unsigned lanes, GA* acc, RowBuffer<C>* out) {
        const Row* reducers = _step.reducers.data();
        std::uint32_t from = _width;
        for (unsigned j = 0; j < lanes; ++j) {
            const Row& row = _step.rows[rows[j]];
            for (std::uint32_t k = 0; k < row.size; ++k)
                acc[std::size_t(G) * row.columns[k] + j] = _field.groupLoad(F::hasCoefficients ? row.coefficients[k] : C(1));
            from = std::min(from, row.columns[0]);
        }
        constexpr std::uint32_t ahead = 8;
        C v[G];
        // A copy the stores into acc cannot alias, so that its moduli stay in registers.
        const F field = _field;
        for (std::uint32_t c = from; c < _nbPiv; ++c) {
            GA* entries = acc + std::size_t(G) * c;
            GA any = GA(0);
            for (unsigned j = 0; j < G; ++j) any |= entries[j];
            if (any == GA(0)) continue;
            // groupRead(0) is 0, so the lanes are read without a branch: which of them are zero
            // follows no pattern the branch predictor could learn.
            C live = C(0);
            for (unsigned j = 0; j < G; ++j) {
                v[j] = field.groupRead(entries[j]);
                live |= v[j];
            }
            for (unsigned j = 0; j < G; ++j) entries[j] = GA(0);
            if (live == C(0)) continue;
            if (c + ahead < _nbPiv) {
                __builtin_prefetch(reducers[c + ahead].columns);
                if (F::hasCoefficients) __builtin_prefetch(reducers[c + ahead].coefficients);
            }
            field.template eliminateReducerGroup<G>(acc, reducers[c], v);
        }
        for (unsigned j = 0; j < G; ++j) out[j].columns.clear(), out[j].coefficients.clear();
        for (std::uint32_t c = std::max(from, _nbPiv); c < _width; ++c) {
            GA* entries = acc + std::size_t(G) * c;
            for (unsigned j = 0; j < G; ++j) {
                const GA a = entries[j];
                if (a == GA(0)) continue;
                entries[j] = GA(0);
                const C x = _field.groupRead(a);
                if (x == C(0)) continue;
                out[j].columns.push_back(c);
                if (F::hasCoefficients) out[j].coefficients.push_back(x);
            }
        }
        for (unsigned j = 0; j < lanes; ++j)
            if (!out[j].columns.empty()) append(_reduced[thread], _slots[rows[j]], thread, out[j]);
    }

    // Each row is marked by the one thread that reduces it.
    void markPivotRow(std::uint32_t row) const {
        if (_step.pivotRows) (*_step.pivotRows)[row] = 1;
    }

    const Row* pivotAt(std::uint32_t c) const { return _pivots[c - _nbPiv].load(std::memory_order_acquire); }

    // The non-zero remainders, those with early leading columns first: on one thread phase 2
    // is then plain Gaussian elimination.
    std::vector<std::uint32_t> remainderOrder() const {
        std::vector<std::uint32_t> order;
        for (std::uint32_t i = 0; i < _slots.size(); ++i)
            if (_slots[i].size > 0) order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
            return slotView(_slots[a]).columns[0] < slotView(_slots[b]).columns[0];
        });
        return order;
    }

    // Phase 2, sparse.
    void echelonizeSparse() {
        const std::vector<std::uint32_t> order = remainderOrder();
        _pivots.reset(new std::atomic<const Row*>[_width - _nbPiv]);
        for (std::uint32_t c = 0; c < _width - _nbPiv; ++c) _pivots[c].store(nullptr, std::memory_order_relaxed);
        const int threads = _echelonThreads;
        _owned.clear();
        _owned.resize(threads);
        std::vector<RowBuffer<C>> scratch(threads);
        forEachRow<A>(order.size(), _width, threads, [&](int thread, std::size_t i, A* acc) {
            RowBuffer<C>& out = scratch[thread];
            const Row start = slotView(_slots[order[i]]);
            load(acc, start);
            std::uint32_t from = start.columns[0];
            for (;;) {
                out.columns.clear();
                out.coefficients.clear();
                scan(acc, from, [this](std::uint32_t c) { return pivotAt(c); }, out);
                if (out.columns.empty()) return;
                if (F::hasCoefficients && !(out.coefficients[0] == C(1))) {
                    const C inverse = _field.inverse(out.coefficients[0]);
                    out.coefficients[0] = C(1);
                    for (std::size_t k = 1; k < out.coefficients.size(); ++k)
                        out.coefficients[k] = _field.multiply(out.coefficients[k], inverse);
                }
                // An exact copy: the scratch rows keep the capacity of the longest row so far.
                std::unique_ptr<OwnedRow> owned(new OwnedRow);
                owned->entries.columns.assign(out.columns.begin(), out.columns.end());
                owned->entries.coefficients.assign(out.coefficients.begin(), out.coefficients.end());
                owned->view = Row{owned->entries.columns.data(),
                                  F::hasCoefficients ? owned->entries.coefficients.data() : nullptr,
                                  std::uint32_t(owned->entries.columns.size())};
                const std::uint32_t lead = owned->view.columns[0];
                const Row* expected = nullptr;
                if (_pivots[lead - _nbPiv].compare_exchange_strong(expected, &owned->view,
                                                                   std::memory_order_acq_rel)) {
                    _owned[thread].push_back(std::move(owned));
                    markPivotRow(order[i]);
                    return;
                }
                // Another row took the column meanwhile: go on reducing by it.
                load(acc, Row{out.columns.data(), F::hasCoefficients ? out.coefficients.data() : nullptr,
                              std::uint32_t(out.columns.size())});
                from = lead;
            }
        });
        _reduced.clear();
        _reduced.shrink_to_fit();
        _slots.clear();
    }

    // Phase 3: every new pivot reduced by the new pivots of later columns, gathered in column order.
    SparseRowSet<C> backSubstitute() {
        std::vector<const Row*> pivots;
        for (std::uint32_t c = _nbPiv; c < _width; ++c)
            if (const Row* p = pivotAt(c)) pivots.push_back(p);
        const int threads = _echelonThreads;
        _reduced.assign(threads, RowBuffer<C>());
        _slots.assign(pivots.size(), RowSlot());
        std::vector<RowBuffer<C>> scratch(threads);
        forEachRow<A>(pivots.size(), _width, threads, [&](int thread, std::size_t i, A* acc) {
            const Row& pivot = *pivots[i];
            RowBuffer<C>& out = scratch[thread];
            out.columns.assign(1, pivot.columns[0]);
            out.coefficients.clear();
            if (F::hasCoefficients) out.coefficients.push_back(C(1));
            bool reducible = false;
            for (std::uint32_t k = 1; k < pivot.size && !reducible; ++k)
                reducible = pivotAt(pivot.columns[k]) != nullptr;
            if (!reducible) {
                append(_reduced[thread], _slots[i], thread,
                       RowBuffer<C>{std::vector<std::uint32_t>(pivot.columns, pivot.columns + pivot.size),
                                    F::hasCoefficients ? std::vector<C>(pivot.coefficients,
                                                                        pivot.coefficients + pivot.size)
                                                       : std::vector<C>()});
                return;
            }
            const Row tail{pivot.columns + 1, F::hasCoefficients ? pivot.coefficients + 1 : nullptr,
                           pivot.size - 1};
            load(acc, tail);
            scan(acc, tail.columns[0], [this](std::uint32_t c) { return pivotAt(c); }, out);
            append(_reduced[thread], _slots[i], thread, out);
        });
        return gather();
    }

    // The rows of the current phase, in slot order, as one row set.
    SparseRowSet<C> gather() const {
        SparseRowSet<C> result;
        std::size_t total = 0;
        for (const RowSlot& slot : _slots) total += slot.size;
        checkLargeAllocation(total * (sizeof(std::uint32_t) + (F::hasCoefficients ? sizeof(C) : 0)));
        result.offsets.reserve(_slots.size() + 1);
        result.columns.reserve(total);
        if (F::hasCoefficients) result.coefficients.reserve(total);
        for (const RowSlot& slot : _slots) {
            const Row row = slotView(slot);
            result.columns.insert(result.columns.end(), row.columns, row.columns + row.size);
            if (F::hasCoefficients)
                result.coefficients.insert(result.coefficients.end(), row.coefficients,
                                           row.coefficients + row.size);
            result.offsets.push_back(result.columns.size());
        }
        return result;
    }

    // Whether the remainders fill at least the tuned fraction of the block spanned by the
    // non-pivot columns that occur in them; if so, those columns are kept in _denseColumns.
    bool denseEnough() { return remaindersDenseEnough(_slots, _reduced, _width, _nbPiv, _denseColumns); }

    const DensePivot* densePivotAt(std::uint32_t c) const {
        return _densePivots[c].load(std::memory_order_acquire);
    }

    // The dense form of scan over block columns [from, w): entries of pivot columns are
    // eliminated and cleared, the others are left canonical in acc.  Returns the first column
    // left non-zero, or w.
    std::uint32_t scanDense(A* acc, std::uint32_t from, std::uint32_t w) const {
        std::uint32_t lead = w;
        for (std::uint32_t c = from; c < w; ++c) {
            const A a = acc[c];
            if (a == A(0)) continue;
            const C v = _field.read(a);
            if (v == C(0)) {
                acc[c] = A(0);
            } else if (const DensePivot* pivot = densePivotAt(c)) {
                acc[c] = A(0);
                _field.eliminateDense(acc + c + 1, pivot->entries.data() + 1, w - c - 1, v);
            } else {
                acc[c] = A(v);
                if (lead == w) lead = c;
            }
        }
        return lead;
    }

    // A remainder of the dense block in acc (block columns, `from` on) becomes a new pivot: it
    // is reduced by the pivots there are until its leading entry has none, normalized and
    // offered for that column; when another row took the column meanwhile, it goes on reducing
    // by that one.  Leaves acc zero.
    void settleDenseRow(int thread, std::uint32_t row, A* acc, std::uint32_t from,
                        std::vector<std::vector<std::unique_ptr<DensePivot>>>& owned) {
        const std::uint32_t w = std::uint32_t(_denseColumns.size());
        for (;;) {
            const std::uint32_t lead = scanDense(acc, from, w);
            if (lead == w) return;
            std::unique_ptr<DensePivot> pivot(new DensePivot{lead, std::vector<C>(w - lead)});
            const C inverse = _field.inverse(C(acc[lead]));
            for (std::uint32_t x = lead; x < w; ++x) {
                const C v = C(acc[x]);
                pivot->entries[x - lead] = v == C(0) || !F::hasCoefficients ? v : _field.multiply(v, inverse);
                acc[x] = A(0);
            }
            const DensePivot* expected = nullptr;
            if (_densePivots[lead].compare_exchange_strong(expected, pivot.get(), std::memory_order_acq_rel)) {
                owned[thread].push_back(std::move(pivot));
                markPivotRow(row);
                return;
            }
            for (std::uint32_t x = lead; x < w; ++x) acc[x] = A(pivot->entries[x - lead]);
            from = lead;
        }
    }

    // The group size of the dense block's loops over `count` rows of `entries` entries in all:
    // as in phase 1; none (1) for rows that fill too little of the block.
    unsigned denseGroup(std::size_t count, double entries) const {
        const SparseReductionTuning& tuning = sparseReductionTuning();
        if (RowGroup<F>::value == 1 || tuning.rowGrouping == RowGrouping::Off || count < 2 ||
            entries < tuning.denseGroupFill * double(count) * double(_denseColumns.size()))
            return 1;
        return groupSize(_denseColumns.size(), _echelonThreads, sizeof(A));
    }

    // The group form of scanDense over block columns [from, w) of G lanes (lane j of column c in
    // acc[G c + j]): the entries of the pivot columns are eliminated and cleared, each pivot read
    // once for all lanes; the others are left canonical (so that a lane taken on by scanDense
    // starts again within the accumulators' bound).
    template <unsigned G>
    void scanDenseGroup(A* acc, std::uint32_t from, std::uint32_t w, const std::vector<std::uint32_t>& blockColumns) const {
        C v[G];
        for (std::uint32_t c = from; c < w; ++c) {
            A* entries = acc + std::size_t(G) * c;
            A any = A(0);
            for (unsigned j = 0; j < G; ++j) any |= entries[j];
            if (any == A(0)) continue;
            const DensePivot* pivot = densePivotAt(c);
            bool live = false;
            for (unsigned j = 0; j < G; ++j) {
                v[j] = entries[j] == A(0) ? C(0) : _field.read(entries[j]);
                entries[j] = pivot ? A(0) : A(v[j]);
                live |= v[j] != C(0);
            }
            if (pivot && live)
                _field.template eliminateGroup<G>(acc, Row{blockColumns.data() + c, pivot->entries.data(), w - c}, v);
        }
    }

    // Phase 2 on G remainders order[0, lanes) of the dense block at once, lane j of block column
    // c in acc[G c + j]: each pivot there is when the scan reaches its column is read once for
    // all of them.  Then each lane, taken out into rowAcc, settles as a single row (the pivots
    // made meanwhile, by the group's earlier lanes among others, reduce it further).
    template <unsigned G>
    void echelonizeDenseGroup(int thread, const std::uint32_t* order, unsigned lanes, A* acc, A* rowAcc,
                              const std::vector<std::uint32_t>& index, const std::vector<std::uint32_t>& blockColumns,
                              std::vector<std::vector<std::unique_ptr<DensePivot>>>& owned) {
        const std::uint32_t w = std::uint32_t(_denseColumns.size());
        std::uint32_t from = w;
        for (unsigned j = 0; j < lanes; ++j) {
            const Row row = slotView(_slots[order[j]]);
            for (std::uint32_t k = 0; k < row.size; ++k)
                acc[std::size_t(G) * index[row.columns[k] - _nbPiv] + j] =
                    _field.load(F::hasCoefficients ? row.coefficients[k] : C(1));
            from = std::min(from, index[row.columns[0] - _nbPiv]);
        }
        scanDenseGroup<G>(acc, from, w, blockColumns);
        for (unsigned j = 0; j < lanes; ++j) {
            std::uint32_t first = w;
            for (std::uint32_t x = from; x < w; ++x) {
                A& a = acc[std::size_t(G) * x + j];
                if (a == A(0)) continue;
                rowAcc[x] = a;
                a = A(0);
                if (first == w) first = x;
            }
            if (first < w) settleDenseRow(thread, order[j], rowAcc, first, owned);
        }
    }

    // Phase 3 on G new pivots of the dense block at once (their tails in the lanes of acc, as in
    // phase 2): reduced by the pivots of the later columns, written to their slots.
    template <unsigned G>
    void backSubstituteDenseGroup(int thread, const DensePivot* const* pivots, std::size_t first, unsigned lanes,
                                  A* acc, const std::vector<std::uint32_t>& blockColumns, RowBuffer<C>& out) {
        const std::uint32_t w = std::uint32_t(_denseColumns.size());
        std::uint32_t from = w;
        for (unsigned j = 0; j < lanes; ++j) {
            const DensePivot& pivot = *pivots[j];
            for (std::uint32_t x = pivot.lead + 1; x < w; ++x)
                acc[std::size_t(G) * x + j] = A(pivot.entries[x - pivot.lead]);
            from = std::min(from, pivot.lead + 1);
        }
        scanDenseGroup<G>(acc, from, w, blockColumns);
        for (unsigned j = 0; j < lanes; ++j) {
            const DensePivot& pivot = *pivots[j];
            out.columns.assign(1, _denseColumns[pivot.lead]);
            out.coefficients.assign(1, C(1));
            for (std::uint32_t x = pivot.lead + 1; x < w; ++x) {
                A& a = acc[std::size_t(G) * x + j];
                if (a == A(0)) continue;
                out.columns.push_back(_denseColumns[x]);
                out.coefficients.push_back(C(a));
                a = A(0);
            }
            append(_reduced[thread], _slots[first + j], thread, out);
        }
    }

    // Phases 2 and 3 on the dense block: G rows at a time where groups are taken (over Z/pZ),
    // else one at a time.
    SparseRowSet<C> echelonizeDense() {
        const std::uint32_t w = std::uint32_t(_denseColumns.size());
        std::vector<std::uint32_t> index(_width - _nbPiv);
        for (std::uint32_t k = 0; k < w; ++k) index[_denseColumns[k] - _nbPiv] = k;
        const std::vector<std::uint32_t> order = remainderOrder();
        checkLargeAllocation(order.size() * std::size_t(w) * sizeof(C));  // at most one pivot per remainder
        _densePivots.reset(new std::atomic<const DensePivot*>[w]);
        for (std::uint32_t c = 0; c < w; ++c) _densePivots[c].store(nullptr, std::memory_order_relaxed);
        const int threads = _echelonThreads;
        std::vector<std::vector<std::unique_ptr<DensePivot>>> owned(threads);
        double entries = 0;
        for (std::uint32_t i : order) entries += _slots[i].size;
        const unsigned group = denseGroup(order.size(), entries);
        std::vector<std::uint32_t> blockColumns;  // 0, 1, ..., w - 1: a dense pivot's columns
        if (group > 1) {
            blockColumns.resize(w);
            for (std::uint32_t k = 0; k < w; ++k) blockColumns[k] = k;
        }
        // forEachRow over groups of `group` consecutive items of [0, count):
        // body(thread, first item, items in the group, accumulator of accWidth entries).
        auto forEachGroup = [&](std::size_t count, std::size_t accWidth, auto&& body) {
            forEachRow<A>((count + group - 1) / group, accWidth, threads, [&](int thread, std::size_t g, A* acc) {
                const std::size_t first = g * group;
                body(thread, first, unsigned(std::min<std::size_t>(group, count - first)), acc);
            });
        };
        if (group == 1) {
            forEachRow<A>(order.size(), w, threads, [&](int thread, std::size_t i, A* acc) {
                const Row row = slotView(_slots[order[i]]);
                for (std::uint32_t k = 0; k < row.size; ++k)
                    acc[index[row.columns[k] - _nbPiv]] = _field.load(F::hasCoefficients ? row.coefficients[k] : C(1));
                settleDenseRow(thread, order[i], acc, index[row.columns[0] - _nbPiv], owned);
            });
        } else {
            // A group's accumulator is followed by the single row its lanes settle in.
            withGroupSize(group, [&](auto size) {
                constexpr unsigned G = decltype(size)::value;
                forEachGroup(order.size(), std::size_t(w) * (G + 1), [&](int thread, std::size_t first, unsigned lanes, A* acc) {
                    echelonizeDenseGroup<G>(thread, order.data() + first, lanes, acc, acc + std::size_t(w) * G, index,
                                            blockColumns, owned);
                });
            });
        }
        _reduced.clear();
        std::vector<const DensePivot*> pivots;
        for (std::uint32_t c = 0; c < w; ++c)
            if (const DensePivot* p = densePivotAt(c)) pivots.push_back(p);
        _reduced.assign(threads, RowBuffer<C>());
        _slots.assign(pivots.size(), RowSlot());
        std::vector<RowBuffer<C>> scratch(threads);
        // The new pivots are as dense as the rows they come from, or denser.
        if (group > 1 && pivots.size() >= 2) {
            withGroupSize(group, [&](auto size) {
                constexpr unsigned G = decltype(size)::value;
                forEachGroup(pivots.size(), std::size_t(w) * G, [&](int thread, std::size_t first, unsigned lanes, A* acc) {
                    backSubstituteDenseGroup<G>(thread, pivots.data() + first, first, lanes, acc, blockColumns,
                                                scratch[thread]);
                });
            });
            return gather();
        }
        forEachRow<A>(pivots.size(), w, threads, [&](int thread, std::size_t i, A* acc) {
            const DensePivot& pivot = *pivots[i];
            for (std::uint32_t x = pivot.lead + 1; x < w; ++x) acc[x] = A(pivot.entries[x - pivot.lead]);
            scanDense(acc, pivot.lead + 1, w);
            RowBuffer<C>& out = scratch[thread];
            out.columns.assign(1, _denseColumns[pivot.lead]);
            out.coefficients.clear();
            if (F::hasCoefficients) out.coefficients.push_back(C(1));
            for (std::uint32_t x = pivot.lead + 1; x < w; ++x)
                if (acc[x] != A(0)) {
                    out.columns.push_back(_denseColumns[x]);
                    if (F::hasCoefficients) out.coefficients.push_back(C(acc[x]));
                    acc[x] = A(0);
                }
            append(_reduced[thread], _slots[i], thread, out);
        });
        return gather();
    }

    const F& _field;
    const SparseStep<C>& _step;
    const std::uint32_t _width;
    const std::uint32_t _nbPiv;
    const int _nbThread;
    const int _echelonThreads;
    std::vector<RowBuffer<C>> _reduced;  // per thread: the rows written by the current phase
    std::vector<RowSlot> _slots;         // per row of the current phase
    std::unique_ptr<std::atomic<const Row*>[]> _pivots;  // new pivot by column - nbPivots
    std::vector<std::vector<std::unique_ptr<OwnedRow>>> _owned;  // per thread: the new pivots it made
    std::vector<std::uint32_t> _denseColumns;  // step column of each column of the dense block
    std::unique_ptr<std::atomic<const DensePivot*>[]> _densePivots;  // by block column
};

template <class F>
SparseRowSet<typename F::Coefficient> reduceWith(const F& field,
                                                  const SparseStep<typename F::Coefficient>& step,
                                                  int nbThread) {
    if (!step.checked) checkStep(field, step, nbThread);
    return StepReduction<F>(field, step, stepThreads(step, nbThread), nbThread).run();
}

}  // namespace sparse
}  // namespace F4

#endif
