// The step reduction over GF(2^n).  For n >= 17 accumulators hold xors of unreduced
// carry-less products: below 2^(2n - 1), so 64-bit words for n <= 32 and 128-bit words above;
// an entry is reduced modulo the defining polynomial once, when the scan reads its column.
// For n <= 16 the rows are reduced in lane groups (LaneReduction below) and every entry stays
// canonical.

#include "SparseReduction.h"

#include <velmora/BinaryRowKernels.h>
#include <velmora/ExtensionLaneTables.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

namespace F4 {
namespace sparse {
namespace {

// Reduction of a product of degree <= 2n - 2 modulo P of degree n: the part of degree >= n,
// h = a >> n (degree <= n - 2), is replaced by h * t^n mod P, looked up byte by byte:
// _tables[b][v] = v * t^(n + 8b) mod P.
class Reducer {
public:
    Reducer(std::uint64_t modulus, int degree) : _degree(degree), _mask((std::uint64_t(1) << degree) - 1) {
        std::uint64_t power[64];  // power[i] = t^(n + i) mod P
        power[0] = modulus & _mask;
        for (int i = 1; i < 64; ++i) power[i] = timesT(power[i - 1], modulus);
        _bytes = (degree - 1 + 7) / 8;
        for (int b = 0; b < _bytes; ++b)
            for (int v = 0; v < 256; ++v) {
                std::uint64_t r = 0;
                for (int j = 0; j < 8; ++j)
                    if (((v >> j) & 1) && 8 * b + j < degree - 1) r ^= power[8 * b + j];
                _tables[b][v] = r;
            }
    }

    template <typename A>
    std::uint64_t reduce(A a) const {
        std::uint64_t r = std::uint64_t(a) & _mask;
        const std::uint64_t high = std::uint64_t(a >> _degree);
        for (int b = 0; b < _bytes; ++b) r ^= _tables[b][(high >> (8 * b)) & 255];
        return r;
    }

    std::uint64_t timesT(std::uint64_t x, std::uint64_t modulus) const {
        x <<= 1;
        return (x >> _degree) & 1 ? (x ^ modulus) & _mask : x;
    }

private:
    int _degree;
    int _bytes;
    std::uint64_t _mask;
    std::uint64_t _tables[8][256];
};

// The field operations every form of the reduction shares: coefficients are canonical words.
struct ExtensionArithmetic {
    using Coefficient = std::uint64_t;
    static constexpr bool hasCoefficients = true;

    const Reducer* reducer;
    std::uint64_t modulus;
    int degree;

    bool canonical(std::uint64_t c) const { return (c >> degree) == 0; }

    std::uint64_t multiply(std::uint64_t a, std::uint64_t b) const {
        // Shift-and-add, reducing after every step: a stays below 2^n.
        std::uint64_t r = 0;
        for (; b; b >>= 1) {
            if (b & 1) r ^= a;
            a = reducer->timesT(a, modulus);
        }
        return r;
    }

    // Extended Euclid on polynomials: the invariants u * a = r (mod P), v * a = s (mod P).
    std::uint64_t inverse(std::uint64_t a) const {
        std::uint64_t r = modulus, s = a, u = 0, v = 1;
        while (s != 0) {
            const int shift = r == 0 ? -1 : __builtin_clzll(s) - __builtin_clzll(r);
            if (shift < 0) {
                std::swap(r, s);
                std::swap(u, v);
                continue;
            }
            r ^= s << shift;
            u ^= multiplyShift(v, shift);
        }
        if (r != 1)
            throw std::invalid_argument("reduceStep: the defining polynomial is not irreducible");
        return u;
    }

    // v * t^shift mod P.
    std::uint64_t multiplyShift(std::uint64_t v, int shift) const {
        for (int i = 0; i < shift; ++i) v = reducer->timesT(v, modulus);
        return v;
    }
};

template <typename A>
using CarrylessKernel = void (*)(A*, const std::uint32_t*, const std::uint64_t*, std::size_t,
                                 std::uint64_t, int);

// Accumulators of unreduced carry-less products, reduced when read.
template <typename A>
struct ExtensionPolicy : ExtensionArithmetic {
    using Accumulator = A;

    CarrylessKernel<A> kernel;
    const std::uint32_t* identity;  // identity[k] == k, as long as the step is wide

    A load(std::uint64_t c) const { return c; }
    std::uint64_t read(A a) const { return reducer->reduce(a); }

    // A dense row is a sparse one whose columns are 0, 1, 2, ...
    void eliminateDense(A* acc, const std::uint64_t* row, std::uint32_t count, std::uint64_t v) const {
        kernel(acc, identity, row, count, v, degree);
    }

    void eliminate(A* acc, const SparseRowView<std::uint64_t>& pivot, std::uint64_t v) const {
        kernel(acc, pivot.columns + 1, pivot.coefficients + 1, pivot.size - 1, v, degree);
    }
};

// Entry `lane` of a lane group, lanes of `bytes` bytes (little-endian, as the tables see them).
inline std::uint64_t laneAt(const LaneGroup& g, int lane, int bytes) {
    std::uint64_t v = 0;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&g) + lane * bytes, std::size_t(bytes));
    return v;
}

inline void setLane(LaneGroup& g, int lane, int bytes, std::uint64_t v) {
    std::memcpy(reinterpret_cast<unsigned char*>(&g) + lane * bytes, &v, std::size_t(bytes));
}

// The number of non-zero lanes of `bytes` bytes in x: bit 0 of each lane becomes the or of
// the lane's bits (the shifts bring in only bits of the same lane there).
inline int nonZeroLanes(std::uint64_t x, int bytes) {
    if (bytes == 2) x |= x >> 8;
    x |= x >> 4;
    x |= x >> 2;
    x |= x >> 1;
    return __builtin_popcountll(x & (bytes == 2 ? 0x0001000100010001u : 0x0101010101010101u));
}

// The reduction of a step over a small field (n <= 16) with its rows in lane groups: lanes()
// rows side by side, each reducer eliminated from all of them at once.
//   1. The rows, in the order of their leading columns, go by lanes() into one group each,
//      which is reduced by the reducers from the group's first leading column on (a reducer is
//      skipped only when all its lanes are zero in its column); the non-zero remainders are
//      written out sparse.
//   2. When the remainders are dense enough (the same test as the generic reduction's), they
//      are echelonized as a dense block over the columns that occur in them: each group of
//      remainders (groups shared among the threads) is eliminated by the pivots known so far,
//      column by column; in a column without a pivot the first non-zero lane, made monic, is
//      installed as its pivot by an atomic exchange (or, when another thread was first, the
//      winner is used) and the group is eliminated by it like by any other.  Then the pivots,
//      again in groups, are reduced by the pivots of their later columns: the reduced row
//      echelon form, unique, so the same at every thread count.
//      Otherwise the remainders go through the generic reduction, as the rows of a step with
//      the same reducers (whose first phase then only copies them).
// Policy: the generic reduction's policy of the field (its remainders are canonical rows);
// U: the lanes' word.
template <typename U, class Policy>
class LaneReduction {
public:
    using Row = SparseRowView<std::uint64_t>;

    // nbThread for the reduction by the reducers, echelonThreads for the new pivots (as in
    // StepReduction).
    LaneReduction(const Policy& policy, const ExtensionLaneTables& tables, const SparseStep<std::uint64_t>& step,
                  int nbThread, int echelonThreads)
        : _policy(policy), _tables(tables), _step(step), _nbThread(std::max(1, nbThread)),
          _echelonThreads(std::max(1, echelonThreads)),
          _lanes(std::size_t(tables.lanes())), _bytes(tables.laneBytes()), _windows(tables.windows()),
          _kernel(kernel<std::uint64_t>()), _denseKernel(kernel<U>()) {}

    SparseRowSet<std::uint64_t> run() {
        reduceByReducers();
        if (denseEnough()) return echelonizeDense();
        return reduceRest();
    }

private:
    template <typename C>
    using Kernel = void (*)(LaneGroup*, const std::uint32_t*, const C*, std::size_t, const LaneGroup*, int);

    // The form chosen by setBinaryKernelPath.
    template <typename C>
    static Kernel<C> kernel() {
        switch (binaryKernelPath()) {
            case BinaryKernelPath::Scalar: return addMulLanesScalar<C>;
            case BinaryKernelPath::Avx2: return addMulLanesAvx2<C>;
            default: return addMulLanesSse2<C>;
        }
    }

    std::size_t groups(std::size_t count) const { return (count + _lanes - 1) / _lanes; }

    std::uint64_t lane(const LaneGroup& g, std::size_t r) const { return laneAt(g, int(r), _bytes); }
    void setLaneTo(LaneGroup& g, std::size_t r, std::uint64_t v) const { setLane(g, int(r), _bytes, v); }

    // Phase 1.
    void reduceByReducers() {
        const std::size_t count = _step.rows.size();
        const std::uint32_t nbPiv = _step.nbPivots, width = _step.width;
        _order.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) _order[i] = i;
        std::stable_sort(_order.begin(), _order.end(), [this](std::uint32_t a, std::uint32_t b) {
            return _step.rows[a].columns[0] < _step.rows[b].columns[0];
        });
        _buffers.assign(groups(count), RowBuffer<std::uint64_t>());
        _slots.assign(count, RowSlot());
        const Row* reducers = _step.reducers.data();
        forEachRow<LaneGroup>(groups(count), width, _nbThread, [&](int, std::size_t g, LaneGroup* acc) {
            const std::size_t first = g * _lanes, last = std::min(count, first + _lanes);
            for (std::size_t r = first; r < last; ++r) {
                const Row& row = _step.rows[_order[r]];
                for (std::uint32_t k = 0; k < row.size; ++k) setLaneTo(acc[row.columns[k]], r - first, row.coefficients[k]);
            }
            const std::uint32_t from = _step.rows[_order[first]].columns[0];
            LaneGroup products[16 * ExtensionLaneTables::maxWindows];
            constexpr std::uint32_t ahead = 8;
            for (std::uint32_t c = from; c < nbPiv; ++c) {
                const LaneGroup v = acc[c];
                if (v.isZero()) continue;
                acc[c] = LaneGroup{};
                if (c + ahead < nbPiv) {
                    __builtin_prefetch(reducers[c + ahead].columns);
                    __builtin_prefetch(reducers[c + ahead].coefficients);
                }
                _tables.build(v, products);
                _kernel(acc, reducers[c].columns + 1, reducers[c].coefficients + 1, reducers[c].size - 1, products,
                        _windows);
            }
            const std::uint32_t start = std::max(from, nbPiv);
            std::size_t entries = 0;
            for (std::uint32_t c = start; c < width; ++c)
                for (std::uint64_t word : acc[c].words) entries += nonZeroLanes(word, _bytes);
            RowBuffer<std::uint64_t>& out = _buffers[g];
            out.columns.reserve(entries);
            out.coefficients.reserve(entries);
            for (std::size_t r = first; r < last; ++r) {
                RowSlot& slot = _slots[_order[r]];
                slot.thread = std::uint32_t(g);
                slot.offset = out.columns.size();
                for (std::uint32_t c = start; c < width; ++c)
                    if (const std::uint64_t e = lane(acc[c], r - first)) {
                        out.columns.push_back(c);
                        out.coefficients.push_back(e);
                    }
                slot.size = std::uint32_t(out.columns.size() - slot.offset);
            }
            std::fill(acc + start, acc + width, LaneGroup{});
        });
    }

    Row slotView(const RowSlot& slot) const {
        const RowBuffer<std::uint64_t>& b = _buffers[slot.thread];
        return Row{b.columns.data() + slot.offset, b.coefficients.data() + slot.offset, slot.size};
    }

    // The generic reduction's test of the remainders; their columns go to _denseColumns.
    bool denseEnough() {
        return remaindersDenseEnough(_slots, _buffers, _step.width, _step.nbPivots, _denseColumns);
    }

    // The remainders through the generic reduction.
    SparseRowSet<std::uint64_t> reduceRest() {
        SparseStep<std::uint64_t> rest;
        rest.width = _step.width;
        rest.nbPivots = _step.nbPivots;
        rest.reducers = _step.reducers;
        rest.checked = true;
        std::vector<std::uint32_t> source;  // row of the step for each row of rest
        for (std::uint32_t i = 0; i < _slots.size(); ++i)
            if (_slots[i].size > 0) {
                rest.rows.push_back(slotView(_slots[i]));
                source.push_back(i);
            }
        std::vector<std::uint8_t> marks;
        if (_step.pivotRows) rest.pivotRows = &marks;
        SparseRowSet<std::uint64_t> result = StepReduction<Policy>(_policy, rest, _nbThread, _echelonThreads).run();
        if (_step.pivotRows) {
            _step.pivotRows->assign(_slots.size(), 0);
            for (std::size_t j = 0; j < source.size(); ++j) (*_step.pivotRows)[source[j]] = marks[j];
        }
        return result;
    }

    // Phase 2 on the dense block, then the reduction of its pivots.
    SparseRowSet<std::uint64_t> echelonizeDense() {
        const std::uint32_t nbPiv = _step.nbPivots;
        const std::uint32_t w = std::uint32_t(_denseColumns.size());
        std::vector<std::uint32_t> index(_step.width - nbPiv);
        for (std::uint32_t k = 0; k < w; ++k) index[_denseColumns[k] - nbPiv] = k;
        std::vector<std::uint32_t> identity(w);
        for (std::uint32_t k = 0; k < w; ++k) identity[k] = k;
        // Rows of the step with a non-zero remainder, by the remainder's leading column: on one
        // thread this is plain Gaussian elimination.
        std::vector<std::uint32_t> remainders;
        for (std::uint32_t i = 0; i < _slots.size(); ++i)
            if (_slots[i].size > 0) remainders.push_back(i);
        std::stable_sort(remainders.begin(), remainders.end(), [this](std::uint32_t a, std::uint32_t b) {
            return slotView(_slots[a]).columns[0] < slotView(_slots[b]).columns[0];
        });
        const std::size_t most = std::min<std::size_t>(remainders.size(), w);  // the rank at most
        // A thread keeps the slot of a pivot that lost its column for its next one: at most
        // one slot per thread goes unused.
        checkLargeAllocation((most + std::size_t(_echelonThreads)) * w * sizeof(U));
        std::vector<U> pivots((most + std::size_t(_echelonThreads)) * w);
        std::unique_ptr<std::atomic<std::int32_t>[]> pivotOf(new std::atomic<std::int32_t>[w]);
        for (std::uint32_t c = 0; c < w; ++c) pivotOf[c].store(-1, std::memory_order_relaxed);
        std::atomic<std::int32_t> slots{0};
        std::vector<std::int32_t> spare(std::size_t(_echelonThreads), -1);
        if (_step.pivotRows) _step.pivotRows->assign(_slots.size(), 0);
        forEachRow<LaneGroup>(groups(remainders.size()), w, _echelonThreads,
                              [&](int thread, std::size_t g, LaneGroup* acc) {
            const std::size_t first = g * _lanes, last = std::min(remainders.size(), first + _lanes);
            std::uint32_t from = w;
            for (std::size_t r = first; r < last; ++r) {
                const Row row = slotView(_slots[remainders[r]]);
                from = std::min(from, index[row.columns[0] - nbPiv]);
                for (std::uint32_t k = 0; k < row.size; ++k)
                    setLaneTo(acc[index[row.columns[k] - nbPiv]], r - first, row.coefficients[k]);
            }
            LaneGroup products[16 * ExtensionLaneTables::maxWindows];
            for (std::uint32_t c = from; c < w; ++c) {
                const LaneGroup v = acc[c];
                if (v.isZero()) continue;
                std::int32_t p = pivotOf[c].load(std::memory_order_acquire);
                if (p < 0) {
                    // The first non-zero lane, made monic, as the pivot of c; when another
                    // thread installed one meanwhile, the group is eliminated by that one.
                    std::size_t r = 0;
                    while (lane(v, r) == 0) ++r;
                    const std::uint64_t inverse = _policy.inverse(lane(v, r));
                    std::int32_t& slot = spare[std::size_t(thread)];
                    if (slot < 0) slot = slots.fetch_add(1, std::memory_order_relaxed);
                    U* pivot = &pivots[std::size_t(slot) * w];
                    for (std::uint32_t x = c; x < w; ++x) pivot[x] = U(_policy.multiply(lane(acc[x], r), inverse));
                    if (pivotOf[c].compare_exchange_strong(p, slot, std::memory_order_acq_rel)) {
                        p = slot;
                        slot = -1;
                        if (_step.pivotRows) (*_step.pivotRows)[remainders[first + r]] = 1;
                    }
                }
                _tables.build(v, products);
                _denseKernel(acc + c, identity.data(), &pivots[std::size_t(p) * w + c], w - c, products, _windows);
            }
        });
        _buffers.clear();
        _buffers.shrink_to_fit();
        _slots.clear();
        // The pivots by leading column, reduced in groups.
        std::vector<std::uint32_t> leads;
        for (std::uint32_t c = 0; c < w; ++c)
            if (pivotOf[c].load(std::memory_order_relaxed) >= 0) leads.push_back(c);
        std::vector<RowBuffer<std::uint64_t>> out(groups(leads.size()));
        std::vector<std::uint32_t> sizes(leads.size());
        forEachRow<LaneGroup>(groups(leads.size()), w, _echelonThreads, [&](int, std::size_t g, LaneGroup* acc) {
            const std::size_t first = g * _lanes, last = std::min(leads.size(), first + _lanes);
            for (std::size_t r = first; r < last; ++r) {
                const U* pivot = &pivots[std::size_t(pivotOf[leads[r]].load(std::memory_order_relaxed)) * w];
                for (std::uint32_t x = leads[r]; x < w; ++x) setLaneTo(acc[x], r - first, pivot[x]);
            }
            LaneGroup products[16 * ExtensionLaneTables::maxWindows];
            std::size_t own = first;  // the lane whose own leading column is c, if any
            for (std::uint32_t c = leads[first]; c < w; ++c) {
                LaneGroup v = acc[c];
                const std::int32_t p = pivotOf[c].load(std::memory_order_relaxed);
                if (p < 0 || v.isZero()) continue;
                while (own < last && leads[own] < c) ++own;
                if (own < last && leads[own] == c) setLaneTo(v, own - first, 0);
                if (v.isZero()) continue;
                _tables.build(v, products);
                _denseKernel(acc + c, identity.data(), &pivots[std::size_t(p) * w + c], w - c, products, _windows);
            }
            RowBuffer<std::uint64_t>& o = out[g];
            for (std::size_t r = first; r < last; ++r) {
                const std::size_t before = o.columns.size();
                for (std::uint32_t x = leads[r]; x < w; ++x)
                    if (const std::uint64_t e = lane(acc[x], r - first)) {
                        o.columns.push_back(_denseColumns[x]);
                        o.coefficients.push_back(e);
                    }
                sizes[r] = std::uint32_t(o.columns.size() - before);
            }
            std::fill(acc + leads[first], acc + w, LaneGroup{});
        });
        return gather(out, sizes);
    }

    // The rows of out (by group, the rows of sizes back to back) as one row set; each group
    // is freed once copied.
    static SparseRowSet<std::uint64_t> gather(std::vector<RowBuffer<std::uint64_t>>& out,
                                              const std::vector<std::uint32_t>& sizes) {
        SparseRowSet<std::uint64_t> result;
        std::size_t total = 0;
        for (std::uint32_t size : sizes) total += size;
        checkLargeAllocation(total * (sizeof(std::uint32_t) + sizeof(std::uint64_t)));
        result.offsets.reserve(sizes.size() + 1);
        result.columns.reserve(total);
        result.coefficients.reserve(total);
        for (std::uint32_t size : sizes) result.offsets.push_back(result.offsets.back() + size);
        for (RowBuffer<std::uint64_t>& o : out) {
            result.columns.insert(result.columns.end(), o.columns.begin(), o.columns.end());
            result.coefficients.insert(result.coefficients.end(), o.coefficients.begin(), o.coefficients.end());
            o = RowBuffer<std::uint64_t>();
        }
        return result;
    }

    const Policy& _policy;
    const ExtensionLaneTables& _tables;
    const SparseStep<std::uint64_t>& _step;
    const int _nbThread;
    const int _echelonThreads;
    const std::size_t _lanes;
    const int _bytes;
    const int _windows;
    const Kernel<std::uint64_t> _kernel;
    const Kernel<U> _denseKernel;
    std::vector<std::uint32_t> _order;                // rows of the step by leading column
    std::vector<RowBuffer<std::uint64_t>> _buffers;   // by group: the remainders, each of its exact size
    std::vector<RowSlot> _slots;                      // by row of the step: its remainder in _buffers
    std::vector<std::uint32_t> _denseColumns;         // step column of each column of the dense block
};

// Whether the step is reduced in lane groups (laneGroupTuning): a group costs about as much
// per reducer as a few rows on their own, and a table of products for each reducer it meets.
inline bool laneGroupsPay(const SparseStep<std::uint64_t>& step) {
    const LaneGroupTuning& tuning = laneGroupTuning();
    if (step.rows.size() < tuning.minRows) return false;
    std::size_t entries = 0;
    for (const auto& r : step.reducers) entries += r.size;
    return entries >= tuning.minReducerEntries * step.reducers.size();
}

}  // namespace
}  // namespace sparse

template <>
SparseRowSet<std::uint64_t> reduceStep<BinaryExtensionField>(const SparseStep<std::uint64_t>& step,
                                                            const BinaryExtensionField& field,
                                                            int nbThread) {
    const int n = field.degree;
    if (n < 1 || n > 63)
        throw std::invalid_argument("reduceStep: the degree " + std::to_string(n) +
                                    " of the extension is not in 1..63");
    if ((field.modulus >> n) != 1)
        throw std::invalid_argument("reduceStep: the defining polynomial does not have degree " +
                                    std::to_string(n));
    if ((field.modulus & 1) == 0 && n > 1)
        throw std::invalid_argument("reduceStep: the defining polynomial is divisible by t");
    const sparse::Reducer reducer(field.modulus, n);
    const sparse::ExtensionArithmetic arithmetic{&reducer, field.modulus, n};
    std::vector<std::uint32_t> identity(step.width);
    for (std::uint32_t k = 0; k < step.width; ++k) identity[k] = k;
    const bool pclmul = carrylessVariant() == CarrylessVariant::Pclmul;
    const sparse::ExtensionPolicy<std::uint64_t> narrow{
        arithmetic, pclmul ? addMulCarryless64Pclmul : addMulCarryless64Scalar, identity.data()};
    if (n <= ExtensionLaneTables::maxDegree && sparse::laneGroupsPay(step)) {
        if (!step.checked) sparse::checkStep(arithmetic, step, nbThread);
        const ExtensionLaneTables lanes(field.modulus, n);
        const int phase1 = sparse::stepThreads(step, nbThread);
        if (n <= 8)
            return sparse::LaneReduction<std::uint8_t, sparse::ExtensionPolicy<std::uint64_t>>(narrow, lanes, step,
                                                                                               phase1, nbThread)
                .run();
        return sparse::LaneReduction<std::uint16_t, sparse::ExtensionPolicy<std::uint64_t>>(narrow, lanes, step,
                                                                                            phase1, nbThread)
            .run();
    }
    if (n <= 32) return sparse::reduceWith(narrow, step, nbThread);
    return sparse::reduceWith(
        sparse::ExtensionPolicy<CarrylessWide>{
            arithmetic, pclmul ? addMulCarryless128Pclmul : addMulCarryless128Scalar, identity.data()},
        step, nbThread);
}

}  // namespace F4
