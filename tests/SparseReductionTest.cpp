// The reduction of sparse F4 steps, against a naive exact reference: Gauss-Jordan elimination
// of the dense matrix [reducers; rows] to reduced row echelon form, whose rows with a leading
// column at or after nbPivots are exactly what reduceStep must return.

#include <velmora/BinaryRowKernels.h>
#include <velmora/ExtensionLaneTables.h>
#include <velmora/MemoryBudget.h>
#include <velmora/PrimeRowKernels.h>
#include <velmora/SparseMatrix.h>

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace F4;
using velmora_test::makeRng;
using velmora_test::scaled;
using velmora_test::seedTrace;

namespace {

// ---------------------------------------------------------------------------------------------
// Reference arithmetic, written independently of the library: plain remainders over Z/pZ, a
// bit-by-bit carry-less multiply with bit-by-bit reduction over GF(2^n).

__extension__ typedef unsigned __int128 U128;

struct RefPrime {
    std::uint64_t p;
    std::uint64_t add(std::uint64_t a, std::uint64_t b) const { return (a + b) % p; }
    std::uint64_t sub(std::uint64_t a, std::uint64_t b) const { return (a + p - b) % p; }
    std::uint64_t mul(std::uint64_t a, std::uint64_t b) const { return std::uint64_t(U128(a) * b % p); }
    std::uint64_t inv(std::uint64_t a) const {
        // Extended Euclid over the integers.
        long long r0 = (long long)p, r1 = (long long)a, s0 = 0, s1 = 1;
        while (r1 != 0) {
            const long long q = r0 / r1;
            long long t = r0 - q * r1;
            r0 = r1, r1 = t;
            t = s0 - q * s1;
            s0 = s1, s1 = t;
        }
        return std::uint64_t((s0 % (long long)p + (long long)p) % (long long)p);
    }
};

U128 clmulBitByBit(std::uint64_t a, std::uint64_t b) {
    U128 r = 0;
    for (int i = 0; b >> i; ++i)
        if ((b >> i) & 1) r ^= U128(a) << i;
    return r;
}

std::uint64_t reduceBitByBit(U128 x, std::uint64_t modulus, int degree) {
    for (int i = 2 * degree - 2; i >= degree; --i)
        if ((x >> i) & 1) x ^= U128(modulus) << (i - degree);
    return std::uint64_t(x);
}

struct RefExtension {
    std::uint64_t modulus;
    int degree;
    std::uint64_t add(std::uint64_t a, std::uint64_t b) const { return a ^ b; }
    std::uint64_t sub(std::uint64_t a, std::uint64_t b) const { return a ^ b; }
    std::uint64_t mul(std::uint64_t a, std::uint64_t b) const {
        return reduceBitByBit(clmulBitByBit(a, b), modulus, degree);
    }
    std::uint64_t inv(std::uint64_t a) const {
        // a^(2^n - 2) = a^2 * a^4 * ... * a^(2^(n-1)).
        std::uint64_t r = 1, s = a;
        for (int i = 1; i < degree; ++i) {
            s = mul(s, s);
            r = mul(r, s);
        }
        return r;
    }
};

using DenseRow = std::vector<std::uint64_t>;

// Gauss-Jordan elimination; returns the non-zero rows of the reduced row echelon form.
template <class R>
std::vector<DenseRow> referenceEchelon(std::vector<DenseRow> m, std::size_t width, const R& f) {
    std::size_t rank = 0;
    for (std::size_t c = 0; c < width && rank < m.size(); ++c) {
        std::size_t pivot = rank;
        while (pivot < m.size() && m[pivot][c] == 0) ++pivot;
        if (pivot == m.size()) continue;
        std::swap(m[rank], m[pivot]);
        const std::uint64_t inverse = f.inv(m[rank][c]);
        for (auto& x : m[rank]) x = f.mul(x, inverse);
        for (std::size_t i = 0; i < m.size(); ++i)
            if (i != rank && m[i][c] != 0) {
                const std::uint64_t factor = m[i][c];
                for (std::size_t x = c; x < width; ++x) m[i][x] = f.sub(m[i][x], f.mul(factor, m[rank][x]));
            }
        ++rank;
    }
    m.resize(rank);
    return m;
}

// ---------------------------------------------------------------------------------------------
// Steps owned by the test: the views of SparseStep point into these arrays.

template <typename C>
struct OwnedStep {
    SparseStep<C> step;
    std::vector<std::unique_ptr<std::vector<std::uint32_t>>> columns;
    std::vector<std::unique_ptr<std::vector<C>>> coefficients;

    SparseRowView<C> add(std::vector<std::uint32_t> cols, std::vector<C> coefs) {
        columns.emplace_back(new std::vector<std::uint32_t>(std::move(cols)));
        coefficients.emplace_back(new std::vector<C>(std::move(coefs)));
        return SparseRowView<C>{columns.back()->data(),
                                coefficients.back()->empty() ? nullptr : coefficients.back()->data(),
                                std::uint32_t(columns.back()->size())};
    }
};

struct Shape {
    std::uint32_t width;
    std::uint32_t nbPivots;
    std::uint32_t nbRows;
    double density;      // of the entries after the leading one
    bool adversarial;    // every coefficient p - 1 (the largest products) over Z/pZ
};

// A random step.  Half of the reducers of each length share one coefficient array, as the
// multiples of one polynomial do.
template <typename C, class Draw>
OwnedStep<C> randomStep(const Shape& s, std::mt19937_64& rng, bool withCoefficients, Draw draw) {
    OwnedStep<C> o;
    o.step.width = s.width;
    o.step.nbPivots = s.nbPivots;
    std::bernoulli_distribution keep(s.density);
    auto makeRow = [&](std::uint32_t first, bool monic) {
        std::vector<std::uint32_t> cols{first};
        for (std::uint32_t c = first + 1; c < s.width; ++c)
            if (keep(rng)) cols.push_back(c);
        std::vector<C> coefs;
        if (withCoefficients)
            for (std::size_t k = 0; k < cols.size(); ++k) coefs.push_back(k == 0 && monic ? C(1) : draw(rng));
        return std::make_pair(cols, coefs);
    };
    std::vector<const C*> sharedBySize(s.width + 1, nullptr);
    for (std::uint32_t i = 0; i < s.nbPivots; ++i) {
        auto row = makeRow(i, true);
        SparseRowView<C> view = o.add(row.first, row.second);
        const C*& shared = sharedBySize[view.size];
        if (withCoefficients && shared && (rng() & 1))
            view.coefficients = shared;
        else if (withCoefficients)
            shared = view.coefficients;
        o.step.reducers.push_back(view);
    }
    std::uniform_int_distribution<std::uint32_t> lead(0, s.width - 1);
    for (std::uint32_t i = 0; i < s.nbRows; ++i) {
        auto row = makeRow(lead(rng), false);
        o.step.rows.push_back(o.add(row.first, row.second));
    }
    return o;
}

template <typename C>
std::vector<DenseRow> densify(const SparseRowSet<C>& set, std::uint32_t width) {
    std::vector<DenseRow> rows;
    for (std::size_t r = 0; r < set.size(); ++r) {
        DenseRow row(width, 0);
        for (std::size_t k = set.offsets[r]; k < set.offsets[r + 1]; ++k)
            row[set.columns[k]] = set.coefficients.empty() ? 1 : std::uint64_t(set.coefficients[k]);
        rows.push_back(row);
    }
    return rows;
}

template <typename C, class R>
std::vector<DenseRow> referenceResult(const SparseStep<C>& step, const R& f) {
    std::vector<DenseRow> m;
    auto put = [&](const SparseRowView<C>& v) {
        DenseRow row(step.width, 0);
        for (std::uint32_t k = 0; k < v.size; ++k)
            row[v.columns[k]] = v.coefficients ? std::uint64_t(v.coefficients[k]) : 1;
        m.push_back(row);
    };
    for (const auto& v : step.reducers) put(v);
    for (const auto& v : step.rows) put(v);
    std::vector<DenseRow> echelon = referenceEchelon(m, step.width, f);
    std::vector<DenseRow> result;
    for (const DenseRow& row : echelon) {
        const auto lead = std::find_if(row.begin(), row.end(), [](std::uint64_t x) { return x != 0; });
        if (std::uint32_t(lead - row.begin()) >= step.nbPivots) result.push_back(row);
    }
    return result;
}

template <typename C>
void expectSameSet(const SparseRowSet<C>& a, const SparseRowSet<C>& b) {
    EXPECT_EQ(a.offsets, b.offsets);
    EXPECT_EQ(a.columns, b.columns);
    EXPECT_EQ(a.coefficients, b.coefficients);
}

// Restores the tuning a test changed.
struct TuningGuard {
    SparseReductionTuning saved = sparseReductionTuning();
    ~TuningGuard() { sparseReductionTuning() = saved; }
};

// The kernel variants a test runs under: each entry selects one (and the last restores the
// default); an empty list runs the default only.
using Variants = std::vector<std::function<void()>>;

// reduceStep at 1 and 8 threads, and at 8 threads with every phase forced parallel (after two
// rows on the calling thread, and from the first row; and a step of 2 row groups or more
// probed and shared as it is probed), with the rows reduced one at a time,
// in groups (whatever the step's first group took) and groups refused by their size, then
// with the lower right block forced dense and forced sparse, under every kernel variant:
// all equal to the reference.
// A copy of STEP whose rows keep their first entry and have their pivot entries and their
// other entries alternate at random after it, each block in its order (the order the engine's
// multiples of a polynomial have), declared so by orderedPerBlock.
template <typename C>
OwnedStep<C> blocksAlternating(const SparseStep<C>& step, std::mt19937_64& rng) {
    OwnedStep<C> o;
    o.step = step;
    o.step.orderedPerBlock = true;
    auto mix = [&](const SparseRowView<C>& row) {
        std::vector<std::size_t> pivots, others, order{0};
        for (std::uint32_t k = 1; k < row.size; ++k) (row.columns[k] < step.nbPivots ? pivots : others).push_back(k);
        std::size_t a = 0, b = 0;
        while (a < pivots.size() || b < others.size())
            order.push_back(b == others.size() || (a < pivots.size() && rng() % 2) ? pivots[a++] : others[b++]);
        std::vector<std::uint32_t> columns;
        std::vector<C> coefficients;
        for (std::size_t k : order) {
            columns.push_back(row.columns[k]);
            if (row.coefficients) coefficients.push_back(row.coefficients[k]);
        }
        return o.add(std::move(columns), std::move(coefficients));
    };
    for (auto& r : o.step.reducers) r = mix(r);
    for (auto& r : o.step.rows) r = mix(r);
    return o;
}

template <class Field, class R, typename C>
void checkAgainstReference(const SparseStep<C>& step, const Field& field, const R& ref,
                           const Variants& variants = Variants()) {
    const std::vector<DenseRow> expected = referenceResult(step, ref);
    const std::size_t rounds = std::max<std::size_t>(1, variants.size());
    for (std::size_t v = 0; v < rounds; ++v) {
        SCOPED_TRACE("kernel variant " + std::to_string(v));
        if (!variants.empty()) variants[v]();
        const SparseRowSet<C> one = reduceStep(step, field, 1);
        EXPECT_EQ(densify(one, step.width), expected);
        expectSameSet(reduceStep(step, field, 8), one);
        TuningGuard guard;
        {
            // The same rows with their blocks alternating: one row at a time, in groups, at 1
            // and 8 threads.
            std::mt19937_64 rng = makeRng(99);
            const OwnedStep<C> alternating = blocksAlternating(step, rng);
            for (RowGrouping grouping : {RowGrouping::Off, RowGrouping::Always}) {
                sparseReductionTuning().rowGrouping = grouping;
                expectSameSet(reduceStep(alternating.step, field, 1), one);
                expectSameSet(reduceStep(alternating.step, field, 8), one);
            }
            sparseReductionTuning().rowGrouping = guard.saved.rowGrouping;
        }
        // Two rows on the calling thread, then shared; a step this small has its reduction by
        // the reducers on the calling thread alone and only its new pivots shared.
        sparseReductionTuning().parallelMilliseconds = 1e-9;
        expectSameSet(reduceStep(step, field, 8), one);
        // A step whose rows cross more columns than they make eliminations is shared too.
        sparseReductionTuning().serialScanColumns = 0;
        expectSameSet(reduceStep(step, field, 8), one);
        sparseReductionTuning().serialScanColumns = guard.saved.serialScanColumns;
        // A few rows against reducers of more than serialReducerEntries entries are shared from
        // the first, one thread each.
        if (step.rows.size() >= 2 && step.rows.size() <= 64) {
            sparseReductionTuning().parallelMilliseconds = guard.saved.parallelMilliseconds;
            sparseReductionTuning().serialReducerEntries = 1;
            expectSameSet(reduceStep(step, field, int(step.rows.size())), one);
            sparseReductionTuning().serialReducerEntries = guard.saved.serialReducerEntries;
        }
        sparseReductionTuning().parallelMilliseconds = 0;  // every row in the region
        expectSameSet(reduceStep(step, field, 8), one);
        sparseReductionTuning().groupsPerThread = 0;  // probed at 8 threads, the rest taken while probing
        expectSameSet(reduceStep(step, field, 8), one);
        {
            // Probed after an unclear finding that says the rows take long: the other threads
            // reduce the rest in groups while the calling thread probes, then as it decides.
            RowGroupHistory unclear{true, 0.9, 1.0, step.width, 0};
            SparseStep<C> following = step;
            following.groupHistory = &unclear;
            expectSameSet(reduceStep(following, field, 8), one);
            if (std::is_same<C, std::uint32_t>::value && step.rows.size() >= 2 * kPrimeRowGroup) {
                EXPECT_NE(unclear.groupRatio, 0.9);  // the probe recorded its own finding
            }
        }
        sparseReductionTuning().groupsPerThread = guard.saved.groupsPerThread;
        // Steps too small to probe follow an earlier step's finding: groups or single rows,
        // shared from the first row or not; so do large ones after a clear finding at their
        // width (the last two); a probed step records its own.
        for (const RowGroupHistory& before :
             {RowGroupHistory{true, 0.05, 1.0, 0, 0}, RowGroupHistory{true, 20.0, 1e-9, 0, 0},
              RowGroupHistory{true, 0.9, 1e-9, 0, 0}, RowGroupHistory{true, 0.05, 1.0, step.width, 0},
              RowGroupHistory{true, 20.0, 1e-9, step.width, 0}}) {
            RowGroupHistory history = before;
            SparseStep<C> following = step;
            following.groupHistory = &history;
            sparseReductionTuning().parallelMilliseconds = guard.saved.parallelMilliseconds;
            expectSameSet(reduceStep(following, field, 1), one);
            history = before;
            expectSameSet(reduceStep(following, field, 8), one);
            sparseReductionTuning().parallelMilliseconds = 0;
            history = before;
            expectSameSet(reduceStep(following, field, 8), one);
            if (std::is_same<C, std::uint32_t>::value && step.rows.size() >= 2 * kPrimeRowGroup) {
                RowGroupHistory fresh;
                following.groupHistory = &fresh;
                expectSameSet(reduceStep(following, field, 1), one);
                EXPECT_TRUE(fresh.known);
                EXPECT_GT(fresh.groupRatio, 0);
            }
        }
        sparseReductionTuning().rowGrouping = RowGrouping::Off;
        expectSameSet(reduceStep(step, field, 1), one);
        sparseReductionTuning().rowGrouping = RowGrouping::Always;
        expectSameSet(reduceStep(step, field, 1), one);
        expectSameSet(reduceStep(step, field, 8), one);
        // Narrow groups at every thread count, always and as probed (at 8 threads while the
        // other threads already reduce).
        sparseReductionTuning().groupCacheBytes = 0;
        expectSameSet(reduceStep(step, field, 1), one);
        expectSameSet(reduceStep(step, field, 8), one);
        sparseReductionTuning().rowGrouping = RowGrouping::Probe;
        sparseReductionTuning().groupsPerThread = 0;
        expectSameSet(reduceStep(step, field, 1), one);
        expectSameSet(reduceStep(step, field, 8), one);
        sparseReductionTuning().groupsPerThread = guard.saved.groupsPerThread;
        sparseReductionTuning().rowGrouping = RowGrouping::Always;
        sparseReductionTuning().groupCacheBytes = guard.saved.groupCacheBytes;
        // The wide accumulator refused: narrow groups (over Z/pZ), then none at all; for
        // entries of 8 bytes and of 2 (the groups of odd p below 2^16).
        for (std::size_t entryBytes : {8, 2})
            for (unsigned group : {kPrimeRowGroup, kPrimeNarrowRowGroup}) {
                sparseReductionTuning().groupMaxBytes = std::size_t(step.width) * group * entryBytes - 1;
                expectSameSet(reduceStep(step, field, 1), one);
                expectSameSet(reduceStep(step, field, 8), one);
            }
        sparseReductionTuning().groupMaxBytes = guard.saved.groupMaxBytes;
        sparseReductionTuning().rowGrouping = RowGrouping::Probe;
        sparseReductionTuning().denseDensity = 0;
        sparseReductionTuning().denseMinRows = 0;
        expectSameSet(reduceStep(step, field, 1), one);
        expectSameSet(reduceStep(step, field, 8), one);
        // The dense block one row at a time, in wide groups and in narrow ones (over Z/pZ).
        for (double fill : {2.0, 0.0}) {
            sparseReductionTuning().denseGroupFill = fill;
            for (std::size_t cache : {guard.saved.groupCacheBytes, std::size_t(0)}) {
                sparseReductionTuning().groupCacheBytes = cache;
                expectSameSet(reduceStep(step, field, 1), one);
                expectSameSet(reduceStep(step, field, 8), one);
            }
        }
        sparseReductionTuning().denseGroupFill = guard.saved.denseGroupFill;
        sparseReductionTuning().groupCacheBytes = guard.saved.groupCacheBytes;
        sparseReductionTuning().denseMaxBytes = 0;  // too large for the dense form: sparse again
        expectSameSet(reduceStep(step, field, 1), one);
        expectSameSet(reduceStep(step, field, 8), one);
    }
}

const Shape kShapes[] = {
    {1, 0, 1, 0.0, false},       // one column
    {40, 0, 30, 0.3, false},     // no reducers: echelonization only
    {40, 40, 10, 0.2, false},    // every column a pivot: all rows reduce to zero
    {60, 20, 80, 0.05, false},   // more rows than the rank can hold
    {120, 70, 40, 0.03, false},  // sparse
    {120, 70, 40, 0.5, false},   // dense
    {150, 64, 65, 0.9, true},    // nearly full, largest coefficients
    {90, 45, 45, 0.2, true},
};

template <class Field, class R, class Draw>
void runShapes(const Field& field, const R& ref, bool withCoefficients, Draw draw, std::uint64_t salt,
               const Variants& variants) {
    using C = typename FieldTraits<Field>::Coefficient;
    std::mt19937_64 rng = makeRng(salt);
    const int repeats = scaled(3);
    for (const Shape& s : kShapes)
        for (int rep = 0; rep < repeats; ++rep) {
            SCOPED_TRACE(seedTrace() + " width " + std::to_string(s.width) + " pivots " +
                         std::to_string(s.nbPivots) + " rows " + std::to_string(s.nbRows) + " density " +
                         std::to_string(s.density) + " repeat " + std::to_string(rep));
            OwnedStep<C> o = randomStep<C>(s, rng, withCoefficients,
                                           [&](std::mt19937_64& g) { return draw(g, s.adversarial); });
            checkAgainstReference(o.step, field, ref, variants);
            if (::testing::Test::HasFailure()) return;
        }
}

}  // namespace

// Every prime kernel variant the CPU runs, the default last.
Variants primeVariants() {
    Variants v;
    for (PrimeKernelVariant variant : {PrimeKernelVariant::Scalar, PrimeKernelVariant::Sse42, PrimeKernelVariant::Avx2})
        if (primeKernelVariantSupported(variant)) v.push_back([variant] { setPrimeKernelVariant(variant); });
    v.push_back([] { setPrimeKernelVariant(PrimeKernelVariant::Auto); });
    return v;
}

TEST(SparseReduction, PrimeFieldsMatchNaiveElimination) {
    for (std::uint32_t p : {2u, 3u, 251u, 65521u, 2147483647u, 4294967291u}) {
        SCOPED_TRACE("p = " + std::to_string(p));
        auto draw = [p](std::mt19937_64& rng, bool adversarial) {
            return adversarial ? std::uint32_t(p - 1) : std::uint32_t(1 + rng() % (p - 1));
        };
        runShapes(PrimeField{p}, RefPrime{p}, true, draw, p, primeVariants());
    }
}

// The vector forms of the dense Z/pZ kernels against the scalar ones, at every length up to
// a few vectors (the scalar tails), at the extreme values (accumulators just below p^2 and at
// 0, multipliers and coefficients p - 1); the entries past the length must stay untouched.
TEST(SparseReduction, DenseKernelsMatchScalar) {
    std::mt19937_64 rng = makeRng(7);
    SCOPED_TRACE(seedTrace());
    using Add = void (*)(std::uint64_t*, const std::uint32_t*, std::size_t, std::uint32_t);
    using Wrap = void (*)(std::uint64_t*, const std::uint32_t*, std::size_t, std::uint32_t, std::uint64_t);
    struct Variant {
        PrimeKernelVariant variant;
        Add add;
        Wrap wrap;
    };
    const Variant variants[] = {{PrimeKernelVariant::Sse42, addMulRowPrimeSse42, subMulRowPrimeWrapSse42},
                                {PrimeKernelVariant::Avx2, addMulRowPrimeAvx2, subMulRowPrimeWrapAvx2}};
    const std::size_t canary = 5;
    for (const Variant& v : variants) {
        if (!primeKernelVariantSupported(v.variant)) continue;
        SCOPED_TRACE(primeKernelVariantName(v.variant));
        for (std::uint64_t p : {3ull, 65521ull, 2147483647ull, 4294967291ull})
            for (std::size_t count = 0; count <= 19; ++count) {
                SCOPED_TRACE("p = " + std::to_string(p) + ", count " + std::to_string(count));
                const std::uint64_t p2 = p * p;
                std::vector<std::uint32_t> row(count + canary);
                std::vector<std::uint64_t> acc(count + canary);
                for (std::size_t k = 0; k < row.size(); ++k) {
                    row[k] = k % 3 == 0 ? std::uint32_t(p - 1) : std::uint32_t(rng() % p);
                    acc[k] = k % 4 == 0 ? p2 - 1 : k % 4 == 1 ? 0 : rng() % p2;
                }
                for (std::uint32_t m : {std::uint32_t(1), std::uint32_t(p - 1), std::uint32_t(rng() % p)}) {
                    std::vector<std::uint64_t> expected = acc, got = acc;
                    subMulRowPrimeWrapScalar(expected.data(), row.data(), count, m, p2);
                    v.wrap(got.data(), row.data(), count, m, p2);
                    EXPECT_EQ(got, expected);
                    for (std::size_t k = 0; k < count; ++k) {
                        EXPECT_LT(got[k], p2);
                        EXPECT_EQ(got[k] % p, (acc[k] % p + p - std::uint64_t(U128(m) * row[k] % p)) % p);
                    }
                    expected = acc, got = acc;
                    addMulRowPrimeScalar(expected.data(), row.data(), count, m);
                    v.add(got.data(), row.data(), count, m);
                    EXPECT_EQ(got, expected);
                    for (std::size_t k = count; k < acc.size(); ++k) EXPECT_EQ(got[k], acc[k]);
                }
            }
    }
}

// A reducer row for the row-group kernels: up to `count` distinct columns below `width` in any
// order, leaving two columns out (their entries must stay untouched), and coefficients below
// p, every third one p - 1.
void groupKernelRow(std::mt19937_64& rng, std::uint32_t width, std::size_t count, std::uint64_t p,
                    std::vector<std::uint32_t>& columns, std::vector<std::uint32_t>& coefficients) {
    std::vector<std::uint32_t> all(width);
    for (std::uint32_t c = 0; c < width; ++c) all[c] = c;
    std::shuffle(all.begin(), all.end(), rng);
    columns.assign(all.begin(), all.begin() + std::min<std::size_t>(count, width - 2));
    coefficients.clear();
    for (std::size_t k = 0; k < columns.size(); ++k)
        coefficients.push_back(k % 3 == 0 ? std::uint32_t(p - 1) : std::uint32_t(rng() % p));
}

// The row-group kernels: the scalar form against products computed lane by lane with 128-bit
// arithmetic, the vector forms against the scalar one, on columns in any order with gaps
// (the entries of other columns must stay untouched), lanes with multiplier 0 and p - 1, runs
// of four lanes all at 0 (which the vector forms leave out), and accumulators at 0 and just
// below p^2.
template <unsigned G>
void checkRowGroupKernels() {
    SCOPED_TRACE("groups of " + std::to_string(G) + " rows");
    using Add = void (*)(std::uint64_t*, const std::uint32_t*, const std::uint32_t*, std::size_t, const std::uint32_t*);
    using Wrap = void (*)(std::uint64_t*, const std::uint32_t*, const std::uint32_t*, std::size_t, const std::uint32_t*,
                          std::uint64_t);
    struct Variant {
        PrimeKernelVariant variant;
        Add add;
        Wrap wrap, flipped;
    };
    const Variant variants[] = {
        {PrimeKernelVariant::Scalar, addMulRowsPrimeScalar<G>, subMulRowsPrimeWrapScalar<G>, subMulRowsPrimeFlippedScalar<G>},
        {PrimeKernelVariant::Sse42, addMulRowsPrimeSse42<G>, subMulRowsPrimeWrapSse42<G>, subMulRowsPrimeFlippedSse42<G>},
        {PrimeKernelVariant::Avx2, addMulRowsPrimeAvx2<G>, subMulRowsPrimeWrapAvx2<G>, subMulRowsPrimeFlippedAvx2<G>}};
    constexpr std::uint64_t flip = 0x8000000000000000ULL;
    std::mt19937_64 rng = makeRng(G);
    SCOPED_TRACE(seedTrace());
    const std::uint32_t width = 40;
    for (std::uint64_t p : {3ull, 65521ull, 2147483647ull, 4294967291ull})
        for (std::size_t count : {0, 1, 2, 7, 19, 33})
            for (unsigned quietVectors : {0x0u, 0x5u, 0xau, 0x8u, 0xeu, 0x1u, 0xfu}) {
                SCOPED_TRACE("p = " + std::to_string(p) + ", count " + std::to_string(count) + ", quiet vectors " +
                             std::to_string(quietVectors));
                const std::uint64_t p2 = p * p;
                std::vector<std::uint32_t> columns, coefficients;
                groupKernelRow(rng, width, count, p, columns, coefficients);
                // Multipliers 0 and p - 1 among the others, and runs of four lanes all at 0 (bit
                // j / 4 of quietVectors): the vector kernels leave such runs out.
                std::vector<std::uint32_t> m(G);
                for (unsigned j = 0; j < G; ++j)
                    m[j] = (quietVectors >> (j / 4) & 1) || j % 4 == 0 ? 0
                           : j % 4 == 1                                ? std::uint32_t(p - 1)
                                                                       : std::uint32_t(rng() % p);
                // 64-byte aligned, as the reduction's accumulators are.
                std::unique_ptr<std::uint64_t[]> storage(new std::uint64_t[std::size_t(width) * G + 8]);
                std::uint64_t* start = storage.get();
                while (reinterpret_cast<std::uintptr_t>(start) % 64 != 0) ++start;
                for (std::size_t x = 0; x < std::size_t(width) * G; ++x)
                    start[x] = x % 5 == 0 ? p2 - 1 : x % 5 == 1 ? 0 : rng() % p2;
                const std::vector<std::uint64_t> before(start, start + std::size_t(width) * G);
                // The flipped words: a = w ^ 2^63 below q, the largest multiple of p below 2^64, at
                // q - 1, at 0, at 2^63 (the zero word) and anywhere.
                const std::uint64_t q = (~std::uint64_t(0) / p) * p;
                std::vector<std::uint64_t> flippedBefore(before.size());
                for (std::size_t x = 0; x < flippedBefore.size(); ++x)
                    flippedBefore[x] = (x % 4 == 0 ? q - 1 : x % 4 == 1 ? 0 : x % 4 == 2 ? flip : rng() % q) ^ flip;
                std::vector<std::uint64_t> added = before, wrapped = before, flipped = flippedBefore;
                for (std::size_t k = 0; k < columns.size(); ++k)
                    for (unsigned j = 0; j < G; ++j) {
                        const std::size_t x = std::size_t(G) * columns[k] + j;
                        const U128 product = U128(m[j]) * coefficients[k];
                        added[x] = std::uint64_t(before[x] + product);
                        wrapped[x] = std::uint64_t(before[x] >= product ? before[x] - product : before[x] + p2 - product);
                        const U128 a = flippedBefore[x] ^ flip;
                        flipped[x] = std::uint64_t(a >= product ? a - product : a + q - product) ^ flip;
                        // The residue the word stands for, (a - 2^63) mod p, drops by the product.
                        const U128 offset = U128(flip) % p;
                        const U128 residueBefore = (a + p - offset) % p;
                        const U128 residueAfter = (U128(flipped[x] ^ flip) + p - offset) % p;
                        ASSERT_TRUE(residueAfter == (residueBefore + p - product % p) % p);
                    }
                for (const Variant& v : variants) {
                    if (!primeKernelVariantSupported(v.variant)) continue;
                    SCOPED_TRACE(primeKernelVariantName(v.variant));
                    std::copy(before.begin(), before.end(), start);
                    v.add(start, columns.data(), coefficients.data(), columns.size(), m.data());
                    EXPECT_TRUE(std::equal(added.begin(), added.end(), start));
                    std::copy(before.begin(), before.end(), start);
                    v.wrap(start, columns.data(), coefficients.data(), columns.size(), m.data(), p2);
                    EXPECT_TRUE(std::equal(wrapped.begin(), wrapped.end(), start));
                    std::copy(flippedBefore.begin(), flippedBefore.end(), start);
                    v.flipped(start, columns.data(), coefficients.data(), columns.size(), m.data(), q);
                    EXPECT_TRUE(std::equal(flipped.begin(), flipped.end(), start));
                }
            }
}

TEST(SparseReduction, RowGroupKernelsMatchScalar) {
    checkRowGroupKernels<kPrimeRowGroup>();
    checkRowGroupKernels<kPrimeNarrowRowGroup>();
}

// The 16-bit row-group kernels: the scalar form against products computed lane by lane,
// the vector forms (Montgomery products) against the scalar one, for moduli at both ends of
// the range, lanes with multiplier 0, 1 and p - 1, and entries at 0 and p - 1; the entries of
// other columns stay untouched.
template <unsigned G>
void checkHalfRowGroupKernels() {
    SCOPED_TRACE("groups of " + std::to_string(G) + " rows");
    using Kernel = void (*)(std::uint16_t*, const std::uint32_t*, const std::uint32_t*, std::size_t,
                            const std::uint16_t*, const Montgomery16&);
    const std::pair<PrimeKernelVariant, Kernel> variants[] = {{PrimeKernelVariant::Scalar, subMulRowsPrime16Scalar<G>},
                                                              {PrimeKernelVariant::Sse42, subMulRowsPrime16Sse42<G>},
                                                              {PrimeKernelVariant::Avx2, subMulRowsPrime16Avx2<G>}};
    std::mt19937_64 rng = makeRng(G + 1);
    SCOPED_TRACE(seedTrace());
    const std::uint32_t width = 40;
    for (std::uint32_t p : {3u, 251u, 32749u, 32771u, 65521u})
        for (std::size_t count : {0, 1, 2, 7, 19, 33}) {
            SCOPED_TRACE("p = " + std::to_string(p) + ", count " + std::to_string(count));
            const Montgomery16 modulus(p);
            std::vector<std::uint32_t> columns, coefficients;
            groupKernelRow(rng, width, count, p, columns, coefficients);
            std::vector<std::uint16_t> v(G);
            for (unsigned j = 0; j < G; ++j)
                v[j] = std::uint16_t(j % 4 == 0 ? 0 : j % 4 == 1 ? p - 1 : j % 4 == 2 ? 1 : rng() % p);
            std::unique_ptr<std::uint16_t[]> storage(new std::uint16_t[std::size_t(width) * G + 32]);
            std::uint16_t* start = storage.get();
            while (reinterpret_cast<std::uintptr_t>(start) % 64 != 0) ++start;
            for (std::size_t x = 0; x < std::size_t(width) * G; ++x)
                start[x] = std::uint16_t(x % 5 == 0 ? p - 1 : x % 5 == 1 ? 0 : rng() % p);
            const std::vector<std::uint16_t> before(start, start + std::size_t(width) * G);
            std::vector<std::uint16_t> expected = before;
            for (std::size_t k = 0; k < columns.size(); ++k)
                for (unsigned j = 0; j < G; ++j) {
                    const std::size_t x = std::size_t(G) * columns[k] + j;
                    const std::uint64_t product = std::uint64_t(v[j]) * coefficients[k] % p;
                    expected[x] = std::uint16_t((before[x] + p - product) % p);
                }
            for (const auto& [variant, kernel] : variants) {
                if (!primeKernelVariantSupported(variant)) continue;
                SCOPED_TRACE(primeKernelVariantName(variant));
                std::copy(before.begin(), before.end(), start);
                kernel(start, columns.data(), coefficients.data(), columns.size(), v.data(), modulus);
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), start));
            }
        }
}

TEST(SparseReduction, HalfRowGroupKernelsMatchScalar) {
    checkHalfRowGroupKernels<kPrimeRowGroup>();
    checkHalfRowGroupKernels<kPrimeNarrowRowGroup>();
    // Every odd modulus of the range has its constants; the others are refused.
    for (std::uint32_t p = 3; p < (1u << 16); p += 2) {
        const Montgomery16 m(p);
        ASSERT_EQ(std::uint16_t(p * m.inverse), 1u) << p;
        ASSERT_EQ(m.r2, (std::uint64_t(1) << 32) % p) << p;
    }
    for (std::uint32_t p : {0u, 1u, 2u, 4u, 65536u, 65537u}) EXPECT_THROW(Montgomery16{p}, std::invalid_argument) << p;
}

TEST(SparseReduction, BinaryFieldMatchesNaiveElimination) {
    Variants variants;
    for (BinaryKernelPath path : {BinaryKernelPath::Scalar, BinaryKernelPath::Sse42, BinaryKernelPath::Avx2,
                                  BinaryKernelPath::Best})
        variants.push_back([path] { setBinaryKernelPath(path); });
    runShapes(BinaryField{}, RefPrime{2}, false, [](std::mt19937_64&, bool) { return std::uint8_t(1); }, 2,
              variants);
}

struct ExtensionCase {
    int degree;
    std::uint64_t modulus;  // irreducible
};
const ExtensionCase kExtensions[] = {
    {1, 0x3},         {2, 0x7},          {4, 0x13},          {8, 0x11B},         {9, 0x211},
    {15, 0x8003},     {16, 0x1002B},     {17, 0x20009},      {31, 0x80000009},   {32, 0x10000008D},
    {33, 0x200002001}, {63, 0x8000000000000003},
};

TEST(SparseReduction, ExtensionFieldsMatchNaiveElimination) {
    // The carry-less forms (n >= 17) and the lane-group forms (n <= 16).
    Variants variants{[] { setCarrylessVariant(CarrylessVariant::Scalar); }};
    if (carrylessVariantSupported(CarrylessVariant::Pclmul))
        variants.push_back([] { setCarrylessVariant(CarrylessVariant::Pclmul); });
    variants.push_back([] { setCarrylessVariant(CarrylessVariant::Auto); });
    // The lane groups forced on every step under each form, then on none, then the default.
    for (BinaryKernelPath path : {BinaryKernelPath::Scalar, BinaryKernelPath::Sse42, BinaryKernelPath::Avx2})
        variants.push_back([path] {
            setBinaryKernelPath(path);
            laneGroupTuning() = LaneGroupTuning{0, 0};
        });
    variants.push_back([] { laneGroupTuning() = LaneGroupTuning{std::size_t(-1), 0}; });
    variants.push_back([] {
        setBinaryKernelPath(BinaryKernelPath::Best);
        laneGroupTuning() = LaneGroupTuning();
    });
    for (const ExtensionCase& e : kExtensions) {
        SCOPED_TRACE("degree " + std::to_string(e.degree));
        const std::uint64_t top = (std::uint64_t(1) << e.degree) - 1;
        auto draw = [top](std::mt19937_64& rng, bool adversarial) {
            const std::uint64_t v = adversarial ? top : rng() & top;
            return v == 0 ? std::uint64_t(1) : v;
        };
        runShapes(BinaryExtensionField{e.modulus, e.degree}, RefExtension{e.modulus, e.degree}, true, draw,
                  e.modulus, variants);
    }
}

// Mod 5, reducers x0 + x2 and x1 + 2 x2 + x3, rows 3 x0 + x1 and x2 + x3 + x4, worked by hand.
TEST(SparseReduction, SmallStepByHand) {
    OwnedStep<std::uint32_t> o;
    o.step.width = 5;
    o.step.nbPivots = 2;
    o.step.reducers.push_back(o.add({0, 2}, {1, 1}));
    o.step.reducers.push_back(o.add({1, 2, 3}, {1, 2, 1}));
    o.step.rows.push_back(o.add({0, 1}, {3, 1}));
    o.step.rows.push_back(o.add({2, 3, 4}, {1, 1, 1}));
    // 3 x0 + x1 - 3 (x0 + x2) - (x1 + 2 x2 + x3) = -5 x2 - x3 = 4 x3 (mod 5): the row x3.
    // The second row x2 + x3 + x4 minus x3 gives x2 + x4.
    const SparseRowSet<std::uint32_t> r = reduceStep(o.step, PrimeField{5}, 1);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r.columns, (std::vector<std::uint32_t>{2, 4, 3}));
    EXPECT_EQ(r.coefficients, (std::vector<std::uint32_t>{1, 1, 1}));
    EXPECT_EQ(r.offsets, (std::vector<std::size_t>{0, 2, 3}));
}

TEST(SparseReduction, EmptyAndTrivialSteps) {
    SparseStep<std::uint32_t> empty;
    EXPECT_EQ(reduceStep(empty, PrimeField{7}, 4).size(), 0u);
    OwnedStep<std::uint32_t> o;
    o.step.width = 3;
    o.step.nbPivots = 1;
    o.step.reducers.push_back(o.add({0, 2}, {1, 5}));
    EXPECT_EQ(reduceStep(o.step, PrimeField{7}, 4).size(), 0u);  // reducers only
    o.step.rows.push_back(o.add({0, 2}, {3, 1}));  // 3 times the reducer: zero
    o.step.rows.push_back(o.add({0, 2}, {6, 2}));  // 6 times the reducer: zero
    EXPECT_EQ(reduceStep(o.step, PrimeField{7}, 4).size(), 0u);
    o.step.rows.push_back(o.add({1}, {4}));
    o.step.rows.push_back(o.add({1}, {2}));  // the same row up to a factor
    const auto r = reduceStep(o.step, PrimeField{7}, 1);
    EXPECT_EQ(r.columns, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(r.coefficients, (std::vector<std::uint32_t>{1}));
}

// The rows reduceStep marks as having given new pivots: as many as the result has rows, and
// the step made of them alone (with the same reducers) reduces to the same result, on the
// sparse and the dense path, at 1 and 8 threads (where races decide which rows win).
template <class Field, class Draw>
void checkMarkedPivotRows(const Field& field, Draw draw, std::uint64_t salt) {
    using C = typename FieldTraits<Field>::Coefficient;
    std::mt19937_64 rng = makeRng(salt);
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(seedTrace() + " width " + std::to_string(s.width) + " rows " + std::to_string(s.nbRows));
        OwnedStep<C> o = randomStep<C>(s, rng, true, draw);
        // Duplicated rows, so that some rows must reduce to zero.
        const std::size_t n = o.step.rows.size();
        for (std::size_t i = 0; i < n; i += 2) o.step.rows.push_back(o.step.rows[i]);
        const SparseRowSet<C> full = reduceStep(o.step, field, 1);
        TuningGuard guard;
        for (bool dense : {false, true})
            for (int threads : {1, 8}) {
                SCOPED_TRACE(std::string(dense ? "dense" : "sparse") + " at " + std::to_string(threads) + " threads");
                sparseReductionTuning().parallelMilliseconds = 0;
                sparseReductionTuning().denseDensity = dense ? 0 : 2;
                sparseReductionTuning().denseMinRows = 0;
                std::vector<std::uint8_t> marks;
                SparseStep<C> step = o.step;
                step.pivotRows = &marks;
                expectSameSet(reduceStep(step, field, threads), full);
                ASSERT_EQ(marks.size(), step.rows.size());
                step.rows.clear();
                for (std::size_t i = 0; i < marks.size(); ++i)
                    if (marks[i]) step.rows.push_back(o.step.rows[i]);
                EXPECT_EQ(step.rows.size(), full.size());
                step.pivotRows = nullptr;
                expectSameSet(reduceStep(step, field, threads), full);
            }
    }
}

TEST(SparseReduction, MarkedPivotRowsSpanTheResult) {
    const std::uint32_t p = 65521;
    checkMarkedPivotRows(PrimeField{p}, [&](std::mt19937_64& g) { return std::uint32_t(1 + g() % (p - 1)); }, 77);
    // The small extension fields with their rows in lane groups on every step.
    const LaneGroupTuning saved = laneGroupTuning();
    laneGroupTuning() = LaneGroupTuning{0, 0};
    for (const auto& field : {BinaryExtensionField{0x11B, 8}, BinaryExtensionField{0x1002B, 16}}) {
        SCOPED_TRACE("degree " + std::to_string(field.degree));
        const std::uint64_t top = (std::uint64_t(1) << field.degree) - 1;
        checkMarkedPivotRows(field, [top](std::mt19937_64& g) { return 1 + g() % top; }, 78);
    }
    laneGroupTuning() = saved;
}

// Long chains of the largest products: every multiplier and coefficient is p - 1 or close to
// it, and hundreds of products land in the same few columns.  At 4294967291 each product is
// (p - 1)^2, nearly 2^64; at 65521 the accumulator adds them all without reducing.
TEST(SparseReduction, LargestProductsInLongChains) {
    for (std::uint32_t p : {4294967291u, 2147483647u, 65521u}) {
        SCOPED_TRACE("p = " + std::to_string(p));
        OwnedStep<std::uint32_t> o;
        const std::uint32_t n = 300;
        o.step.width = n + 4;
        o.step.nbPivots = n;
        for (std::uint32_t i = 0; i < n; ++i)
            o.step.reducers.push_back(o.add({i, n, n + 1, n + 2}, {1, p - 1, p - 1 - i % 2, p - 1 - i % 3}));
        std::vector<std::uint32_t> cols;
        for (std::uint32_t i = 0; i < n + 4; ++i) cols.push_back(i);
        o.step.rows.push_back(o.add(cols, std::vector<std::uint32_t>(cols.size(), p - 1)));
        o.step.rows.push_back(o.add({0, n + 1, n + 3}, {p - 1, p - 1, p - 2}));
        // More such rows, leading one column apart: a full group of rows and one more.
        for (std::uint32_t lead = 1; lead <= kPrimeRowGroup; ++lead)
            o.step.rows.push_back(o.add(std::vector<std::uint32_t>(cols.begin() + lead, cols.end()),
                                        std::vector<std::uint32_t>(cols.size() - lead, p - 1 - lead % 2)));
        checkAgainstReference(o.step, PrimeField{p}, RefPrime{p}, primeVariants());
    }
}

TEST(SparseReduction, CarrylessKernelsMatchBitByBitProduct) {
    std::mt19937_64 rng = makeRng(64);
    SCOPED_TRACE(seedTrace());
    const std::uint32_t width = 37;
    for (int degree = 1; degree <= 63; ++degree) {
        SCOPED_TRACE("degree " + std::to_string(degree));
        const std::uint64_t top = (std::uint64_t(1) << degree) - 1;
        std::vector<std::uint32_t> columns;
        std::vector<std::uint64_t> coefficients;
        for (std::uint32_t c = 0; c < width; c += 1 + rng() % 3) {
            columns.push_back(c);
            coefficients.push_back(c % 5 == 0 ? top : rng() & top);
        }
        for (std::uint64_t m : {std::uint64_t(1), top, rng() & top}) {
            std::vector<U128> expected(width);
            for (std::uint32_t c = 0; c < width; ++c) expected[c] = U128(rng()) << (rng() % 64);
            std::vector<U128> start = expected;
            for (std::size_t k = 0; k < columns.size(); ++k)
                expected[columns[k]] ^= clmulBitByBit(m, coefficients[k]);
            std::vector<CarrylessWide> wide(start.begin(), start.end());
            addMulCarryless128Scalar(wide.data(), columns.data(), coefficients.data(), columns.size(), m, degree);
            EXPECT_TRUE(std::equal(wide.begin(), wide.end(), expected.begin()));
            if (carrylessVariantSupported(CarrylessVariant::Pclmul)) {
                std::vector<CarrylessWide> fast(start.begin(), start.end());
                addMulCarryless128Pclmul(fast.data(), columns.data(), coefficients.data(), columns.size(), m,
                                         degree);
                EXPECT_TRUE(std::equal(fast.begin(), fast.end(), expected.begin()));
            }
            if (degree > 32) continue;
            std::vector<std::uint64_t> narrow(start.begin(), start.end());
            addMulCarryless64Scalar(narrow.data(), columns.data(), coefficients.data(), columns.size(), m, degree);
            for (std::uint32_t c = 0; c < width; ++c) EXPECT_EQ(narrow[c], std::uint64_t(expected[c]));
            if (carrylessVariantSupported(CarrylessVariant::Pclmul)) {
                std::vector<std::uint64_t> fast(start.begin(), start.end());
                addMulCarryless64Pclmul(fast.data(), columns.data(), coefficients.data(), columns.size(), m,
                                        degree);
                EXPECT_EQ(fast, narrow);
            }
        }
    }
}

// The lane-group products, lane by lane against the bit-by-bit product, for every n the
// groups take (1..16: lanes of one byte up to 8, of two from 9), with the SSE2 form equal to
// the plain one for each coefficient width; the groups the columns miss stay as they were.
TEST(SparseReduction, LaneKernelsMatchBitByBitProduct) {
    std::mt19937_64 rng = makeRng(66);
    SCOPED_TRACE(seedTrace());
    const std::uint32_t width = 41;
    for (int degree = 1; degree <= ExtensionLaneTables::maxDegree; ++degree) {
        SCOPED_TRACE("degree " + std::to_string(degree));
        const std::uint64_t top = (std::uint64_t(1) << degree) - 1;
        const std::uint64_t modulus = (top + 1) | (rng() & top) | 1;
        const RefExtension ref{modulus, degree};
        const ExtensionLaneTables tables(modulus, degree);
        const int bytes = degree <= 8 ? 1 : 2;
        ASSERT_EQ(tables.laneBytes(), bytes);
        ASSERT_EQ(tables.lanes(), int(sizeof(LaneGroup)) / bytes);
        auto laneOf = [bytes](const LaneGroup& g, int r) {
            std::uint64_t v = 0;
            std::memcpy(&v, reinterpret_cast<const unsigned char*>(&g) + r * bytes, std::size_t(bytes));
            return v;
        };
        auto randomGroup = [&](bool extreme) {
            LaneGroup g;
            for (int r = 0; r < tables.lanes(); ++r) {
                const std::uint64_t v = extreme ? top : rng() & top;
                std::memcpy(reinterpret_cast<unsigned char*>(&g) + r * bytes, &v, std::size_t(bytes));
            }
            return g;
        };
        std::vector<std::uint32_t> columns;
        std::vector<std::uint64_t> coefficients;
        for (std::uint32_t c = 0; c < width; c += 1 + rng() % 3) {
            columns.push_back(c);
            coefficients.push_back(c % 5 == 0 ? top : rng() & top);
        }
        for (int round = 0; round < 4; ++round) {
            const LaneGroup v = randomGroup(round == 0);
            std::vector<LaneGroup> start(width);
            for (LaneGroup& g : start) g = randomGroup(false);
            std::vector<LaneGroup> products(16 * ExtensionLaneTables::maxWindows);
            tables.build(v, products.data());
            std::vector<LaneGroup> plain = start;
            addMulLanesScalar(plain.data(), columns.data(), coefficients.data(), columns.size(), products.data(),
                              tables.windows());
            std::vector<std::uint64_t> column(width, ~std::uint64_t(0));  // coefficient by column
            for (std::size_t k = 0; k < columns.size(); ++k) column[columns[k]] = coefficients[k];
            for (std::uint32_t c = 0; c < width; ++c)
                for (int r = 0; r < tables.lanes(); ++r) {
                    const std::uint64_t before = laneOf(start[c], r);
                    const std::uint64_t expected =
                        column[c] == ~std::uint64_t(0) ? before : before ^ ref.mul(laneOf(v, r), column[c]);
                    ASSERT_EQ(laneOf(plain[c], r), expected) << "column " << c << " lane " << r;
                }
            auto same = [&](const std::vector<LaneGroup>& got) {
                for (std::uint32_t c = 0; c < width; ++c)
                    EXPECT_TRUE(std::equal(std::begin(got[c].words), std::end(got[c].words), std::begin(plain[c].words)))
                        << "column " << c;
            };
            // Every form on the coefficients in every width they fit.
            auto forms = [](auto scalar, auto sse2, auto avx2) {
                std::vector<decltype(scalar)> f{scalar, sse2};
                if (binaryKernelsHaveAvx2()) f.push_back(avx2);
                return f;
            };
            for (auto kernel : forms(addMulLanesScalar<std::uint64_t>, addMulLanesSse2<std::uint64_t>,
                                     addMulLanesAvx2<std::uint64_t>)) {
                std::vector<LaneGroup> fast = start;
                kernel(fast.data(), columns.data(), coefficients.data(), columns.size(), products.data(),
                       tables.windows());
                same(fast);
            }
            const std::vector<std::uint16_t> narrow(coefficients.begin(), coefficients.end());
            for (auto kernel : forms(addMulLanesScalar<std::uint16_t>, addMulLanesSse2<std::uint16_t>,
                                     addMulLanesAvx2<std::uint16_t>)) {
                std::vector<LaneGroup> fast = start;
                kernel(fast.data(), columns.data(), narrow.data(), columns.size(), products.data(), tables.windows());
                same(fast);
            }
            if (degree > 8) continue;
            const std::vector<std::uint8_t> bytes8(coefficients.begin(), coefficients.end());
            for (auto kernel : forms(addMulLanesScalar<std::uint8_t>, addMulLanesSse2<std::uint8_t>,
                                     addMulLanesAvx2<std::uint8_t>)) {
                std::vector<LaneGroup> fast = start;
                kernel(fast.data(), columns.data(), bytes8.data(), columns.size(), products.data(), tables.windows());
                same(fast);
            }
        }
    }
    EXPECT_THROW(ExtensionLaneTables(0x20009, 17), std::invalid_argument);
    EXPECT_THROW(ExtensionLaneTables(0x1, 0), std::invalid_argument);
    EXPECT_THROW(ExtensionLaneTables(0x11B, 7), std::invalid_argument);
}

// Under a memory cap the process has already passed, a step refuses its accumulators (of
// 8 bytes a column: 2 MB here).
TEST(SparseReduction, MemoryCapRefusesTheStep) {
    OwnedStep<std::uint32_t> o;
    o.step.width = 1 << 18;
    o.step.nbPivots = 1;
    o.step.reducers.push_back(o.add({0, 5}, {1, 3}));
    o.step.rows.push_back(o.add({0, 7, (1 << 18) - 1}, {2, 1, 4}));
    o.step.rows.push_back(o.add({5, 9}, {6, 1}));
    setMemoryLimit(1);
    EXPECT_THROW(reduceStep(o.step, PrimeField{7}, 1), std::bad_alloc);
    useDefaultMemoryLimit();
    EXPECT_NO_THROW(reduceStep(o.step, PrimeField{7}, 1));
}

// Each case breaks one rule of a well-formed step; the message names the fault.
TEST(SparseReduction, MalformedStepsThrow) {
    struct Case {
        const char* name;
        void (*mutate)(OwnedStep<std::uint32_t>&);
        const char* message;
    };
    const Case cases[] = {
        {"reducer lead", [](OwnedStep<std::uint32_t>& o) { o.step.reducers[1] = o.step.reducers[0]; },
         "reducer 1 has leading column 0"},
        {"reducer not monic", [](OwnedStep<std::uint32_t>& o) { o.step.reducers[0] = o.add({0, 3}, {2, 1}); },
         "reducer 0 has a leading coefficient other than 1"},
        {"columns out of order", [](OwnedStep<std::uint32_t>& o) { o.step.rows[0] = o.add({3, 2}, {1, 1}); },
         "row 0: column 2 at position 1 does not follow the column 3"},
        {"repeated column", [](OwnedStep<std::uint32_t>& o) { o.step.rows[1] = o.add({2, 2}, {1, 1}); },
         "row 1: column 2 at position 1"},
        {"column past width", [](OwnedStep<std::uint32_t>& o) { o.step.rows[0] = o.add({1, 5}, {1, 1}); },
         "row 0: column 5 at position 1 is not below the width 5"},
        {"empty row", [](OwnedStep<std::uint32_t>& o) { o.step.rows[0].size = 0; }, "row 0 is empty"},
        {"no coefficients", [](OwnedStep<std::uint32_t>& o) { o.step.rows[1].coefficients = nullptr; },
         "row 1 has no coefficients"},
        {"coefficient not reduced", [](OwnedStep<std::uint32_t>& o) { o.step.rows[0] = o.add({2}, {7}); },
         "row 0: coefficient at position 0 is not a canonical"},
        {"blocks alternating, undeclared", [](OwnedStep<std::uint32_t>& o) { o.step.rows[0] = o.add({0, 3, 1}, {1, 1, 1}); },
         "row 0: column 1 at position 2 does not follow the column 3"},
        {"first column not smallest", [](OwnedStep<std::uint32_t>& o) {
             o.step.orderedPerBlock = true;
             o.step.rows[0] = o.add({2, 1}, {1, 1});
         }, "row 0: column 1 at position 1 is not after the first column 2"},
        {"pivot block out of order", [](OwnedStep<std::uint32_t>& o) {
             o.step.orderedPerBlock = true;
             o.step.nbPivots = 3;
             o.step.reducers.push_back(o.add({2, 4}, {1, 1}));
             o.step.rows[1] = o.add({0, 3, 2, 4, 1}, {1, 1, 1, 1, 1});
         }, "row 1: column 1 at position 4 does not follow the column 2"},
        {"other block repeated", [](OwnedStep<std::uint32_t>& o) {
             o.step.orderedPerBlock = true;
             o.step.rows[1] = o.add({0, 3, 1, 3}, {1, 1, 1, 1});
         }, "row 1: column 3 at position 3 does not follow the column 3"},
        {"too many pivots", [](OwnedStep<std::uint32_t>& o) { o.step.nbPivots = 6; }, "6 pivots for a width of 5"},
        {"reducer count", [](OwnedStep<std::uint32_t>& o) { o.step.reducers.pop_back(); }, "1 reducers for 2 pivots"},
    };
    // Checked on one thread, then on 8 with the step's rows checked in parallel and a second
    // fault in a later row: the message still names the first fault.
    TuningGuard guard;
    for (bool parallel : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (parallel ? ", checked in parallel" : ""));
            sparseReductionTuning().parallelTerms = parallel ? 0 : guard.saved.parallelTerms;
            OwnedStep<std::uint32_t> o;
            o.step.width = 5;
            o.step.nbPivots = 2;
            o.step.reducers.push_back(o.add({0, 3}, {1, 4}));
            o.step.reducers.push_back(o.add({1, 2, 4}, {1, 1, 6}));
            o.step.rows.push_back(o.add({0, 2}, {3, 3}));
            o.step.rows.push_back(o.add({2, 4}, {5, 1}));
            ASSERT_NO_THROW(reduceStep(o.step, PrimeField{7}, 2));
            c.mutate(o);
            if (parallel)
                for (int k = 0; k < 200; ++k) o.step.rows.push_back(o.add({4, 3}, {1, 1}));  // out of order
            try {
                reduceStep(o.step, PrimeField{7}, parallel ? 8 : 2);
                ADD_FAILURE() << "no exception";
            } catch (const std::invalid_argument& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        }
    SparseStep<std::uint32_t> empty;
    EXPECT_THROW(reduceStep(empty, PrimeField{9}, 1), std::invalid_argument);
    EXPECT_THROW(reduceStep(empty, PrimeField{4294967295u}, 1), std::invalid_argument);
    SparseStep<std::uint64_t> none;
    EXPECT_THROW(reduceStep(none, BinaryExtensionField{0x11B, 9}, 1), std::invalid_argument);
    EXPECT_THROW(reduceStep(none, BinaryExtensionField{0x11B, 0}, 1), std::invalid_argument);
    EXPECT_THROW(reduceStep(none, BinaryExtensionField{0x11B, 64}, 1), std::invalid_argument);
    // A reducible defining polynomial is found when a leading coefficient has no inverse.
    OwnedStep<std::uint64_t> x;
    x.step.width = 2;
    x.step.rows.push_back(x.add({0, 1}, {0x3, 1}));  // t + 1 divides t^2 + 1
    EXPECT_THROW(reduceStep(x.step, BinaryExtensionField{0x5, 2}, 1), std::invalid_argument);
    OwnedStep<std::uint64_t> y;
    y.step.width = 1;
    y.step.rows.push_back(y.add({0}, {0x4}));  // not below 2^2
    EXPECT_THROW(reduceStep(y.step, BinaryExtensionField{0x7, 2}, 1), std::invalid_argument);
}
