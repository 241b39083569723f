// Prime-field matrices: the lazy row kernels (every instruction-set variant against the
// scalar one and against exact arithmetic) and echelonizePrime against a naive exact
// reduced row echelon form in 128-bit integers.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <velmora/ElementPrime.h>
#include <velmora/Matrix.h>
#include <velmora/PrimeRowKernels.h>
#include <velmora/Settings.h>
#include "TestUtil.h"

using F4::ElementPrime;
using F4::Matrix;
using F4::PrimeKernelConstants;
using F4::PrimeKernelVariant;

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

// Restores the settings a test changes.
struct SettingsGuard {
    // Thread count and verbosity go back to what they were at construction. The kernel variant and
    // the block sizes go back to fixed values, Auto and 64, whatever they were before.
    int nbThread = F4::NB_THREAD, verbose = F4::VERBOSE;
    ~SettingsGuard() {
        F4::NB_THREAD = nbThread;
        F4::VERBOSE = verbose;
        F4::setPrimeKernelVariant(PrimeKernelVariant::Auto);
        Matrix<ElementPrime<short>>::PRIME_BLOCK_SIZE = 64;
        Matrix<ElementPrime<int>>::PRIME_BLOCK_SIZE = 64;
        Matrix<ElementPrime<long>>::PRIME_BLOCK_SIZE = 64;
    }
};

// The scalar kernel is left out because most callers use it as the reference; those that want it
// tested alike append it. AVX2 is listed only where supported, since running it elsewhere would be
// an illegal instruction.
std::vector<PrimeKernelVariant> vectorVariants() {
    std::vector<PrimeKernelVariant> v{PrimeKernelVariant::Sse42};
    if (F4::primeKernelVariantSupported(PrimeKernelVariant::Avx2)) v.push_back(PrimeKernelVariant::Avx2);
    return v;
}

template <typename W>
void runVariant(PrimeKernelVariant v, W* t, const W* s, W c, int start, int end,
                const PrimeKernelConstants<W>& k) {
    // Auto falls into the default branch and runs the scalar kernel here. Nothing checks for AVX2
    // support, so callers must take their variants from vectorVariants.
    switch (v) {
        case PrimeKernelVariant::Sse42: F4::addMultRowPrimeSse42(t, s, c, start, end, k); break;
        case PrimeKernelVariant::Avx2: F4::addMultRowPrimeAvx2(t, s, c, start, end, k); break;
        default: F4::addMultRowPrimeScalar(t, s, c, start, end, k); break;
    }
}

// A row as the matrices allocate it: 64-byte aligned, capacity a multiple of 16, zeroed.
template <typename W>
struct Row {
    int width, capacity;
    W* data;
    explicit Row(int w) : width(w), capacity(Matrix<ElementPrime<W>>::rowCapacity(w)) {
        data = reinterpret_cast<W*>(Matrix<ElementPrime<W>>::allocateRow(w));
    }
    // The tail past the width is copied too, so a copy can be compared with its source over the
    // whole capacity. Each Row owns its buffer and frees it; assignment is deleted because a
    // memberwise one would leave two owners of one pointer.
    Row(const Row& o) : Row(o.width) { std::copy(o.data, o.data + capacity, data); }
    Row& operator=(const Row&) = delete;
    ~Row() { std::free(data); }
    W& operator[](int i) { return data[i]; }
    W operator[](int i) const { return data[i]; }
};

// Largest magnitude a lazy entry may reach. An entry of up to MAX is kept unreduced, and a product
// of two canonical values then adds at most h * h, which is 125 * 125 = 15625 for p = 251.
template <typename W>
i128 lazyBound(W p) {
    const i128 h = p / 2;
    return i128(ElementPrime<W>::maxFor()) + h * h;
}

// The % operator keeps the sign of x, so a negative remainder is moved up by p: for x = -7 and p =
// 3 it gives -1, and the result is 2.
i128 residue(i128 x, i128 p) {
    x %= p;
    return x < 0 ? x + p : x;
}

// Values at the edges of the lazy range: the bound, MAX and MAX + 1 on both sides,
// canonical extremes, and random lazy values.
template <typename W>
W extremeTarget(std::mt19937_64& rng, W p) {
    const i128 max = ElementPrime<W>::maxFor(), bound = lazyBound(p), h = p / 2;
    const i128 picks[] = {0, max, -max, max + 1, -max - 1, bound, -bound, h, -h, 1, -1};
    // Draws 0 to 10 choose one of the eleven listed values and 11 to 15 a random one, so about two
    // targets in three sit on an edge.
    std::uniform_int_distribution<int> which(0, 15);
    const int w = which(rng);
    if (w < 11) return W(picks[w]);
    std::uniform_int_distribution<long> any(-long(bound), long(bound));
    return W(any(rng));
}

// Canonical means within [-h, h] with h = p / 2, not [0, p). Three draws in eight give h, -h or 0,
// as the largest factors produce the largest products. For p = 2 both 1 and -1 can come out.
template <typename W>
W canonicalRandom(std::mt19937_64& rng, W p) {
    const long h = long(p / 2);
    std::uniform_int_distribution<int> which(0, 7);
    switch (which(rng)) {
        case 0: return W(h);
        case 1: return W(-h);
        case 2: return 0;
        default: return W(std::uniform_int_distribution<long>(-h, h)(rng));
    }
}

// Checks the scalar kernel in 128-bit arithmetic, then holds each vector variant to the scalar
// result word for word, not just modulo p. The modulus of the element type is static and stays at
// p afterwards.
template <typename W>
void checkKernelVariants(W p) {
    SCOPED_TRACE(velmora_test::seedTrace());
    SCOPED_TRACE("p = " + std::to_string(long(p)));
    ElementPrime<W>::setModulo(p);
    const auto k = F4::primeKernelConstants(p, ElementPrime<W>::MAX);
    // Entries in one 16-byte vector: 8 shorts, 4 ints or 2 longs.
    constexpr int L = int(16 / sizeof(W));
    const i128 h = p / 2, bound = lazyBound(p);
    auto rng = velmora_test::makeRng(std::uint64_t(p));
    // The last two lie outside the canonical range, so the kernels have to reduce the multiplier
    // themselves. For p = 251 the last is -125 - 753 = -878, and 878 * 125 = 109750 would not fit
    // a short.
    const W multipliers[] = {W(h), W(-h), 0, 1, -1, W(h + p), W(-h - 3 * i128(p))};
    const int rounds = velmora_test::scaled(400, 40);
    for (int round = 0; round < rounds; ++round) {
        // Short widths come up in order, starting with the empty row, before random ones take
        // over.
        const int width = round < 70 ? round : int(rng() % 90);
        Row<W> target(width), source(width);
        for (int i = 0; i < width; ++i) {
            target[i] = extremeTarget(rng, p);
            source[i] = canonicalRandom(rng, p);
        }
        const int start = width ? int(rng() % (width + 1)) : 0;
        const int end = std::max(start, width ? int(rng() % (width + 1)) : 0);
        // Every third round takes the next special multiplier: rounds 0, 3, ..., 18 go through all
        // seven and round 21 starts again.
        W c = round % 3 ? canonicalRandom(rng, p) : multipliers[round / 3 % 7];
        SCOPED_TRACE("width " + std::to_string(width) + ", [" + std::to_string(start) + ", " +
                     std::to_string(end) + "), c = " + std::to_string(long(c)));

        Row<W> scalar(target);
        F4::addMultRowPrimeScalar(scalar.data, source.data, c, start, end, k);
        // The scalar kernel against exact arithmetic: the vector range is touched and
        // keeps residue + c*y within the lazy bound; nothing else changes.
        const int first = start / L * L, last = (end + L - 1) / L * L;
        for (int i = 0; i < scalar.capacity; ++i) {
            if (i >= first && i < last) {
                const i128 expect = residue(i128(target[i]) + i128(c) * source[i], p);
                ASSERT_EQ(residue(scalar[i], p), expect) << "entry " << i;
                ASSERT_LE(i128(scalar[i] < 0 ? -i128(scalar[i]) : i128(scalar[i])), bound)
                    << "entry " << i;
            } else {
                ASSERT_EQ(scalar[i], target[i]) << "untouched entry " << i;
            }
            // The widened range may run into the tail. Source and target are both zero there, so
            // the tail must remain zero.
            if (i >= width) {
                ASSERT_EQ(scalar[i], 0) << "tail entry " << i;
            }
        }
        for (PrimeKernelVariant v : vectorVariants()) {
            Row<W> vec(target);
            runVariant(v, vec.data, source.data, c, start, end, k);
            for (int i = 0; i < vec.capacity; ++i)
                ASSERT_EQ(vec[i], scalar[i]) << F4::primeKernelVariantName(v) << " entry " << i;
        }
    }
}

// 251, 65521 and 4294967291 are the largest primes below 2^8, 2^16 and 2^32, so each word type is
// tried with the largest products it has to hold.
TEST(PrimeRowKernels, VariantsMatchScalarAndExactArithmetic) {
    checkKernelVariants<short>(2);
    checkKernelVariants<short>(3);
    checkKernelVariants<short>(251);
    checkKernelVariants<int>(257);
    checkKernelVariants<int>(65521);
    checkKernelVariants<long>(65537);
    checkKernelVariants<long>(4294967291L);
}

// The touched set is the 16-byte vector range of [start, end) for every variant: with
// c = 0 and every entry at MAX + 1, exactly the touched entries get reduced.
template <typename W>
void checkTouchedSet(W p) {
    ElementPrime<W>::setModulo(p);
    const auto k = F4::primeKernelConstants(p, ElementPrime<W>::MAX);
    constexpr int L = int(16 / sizeof(W));
    // MAX + 1 is the smallest value that gets reduced. With c = 0 nothing is added, so an entry
    // equal to MAX + 1 - reduct shows that the kernel processed it.
    const W maxPlus = W(ElementPrime<W>::MAX + 1), reduced = W(maxPlus - k.reduct);
    const int width = 40;
    std::vector<PrimeKernelVariant> variants = vectorVariants();
    variants.push_back(PrimeKernelVariant::Scalar);
    for (PrimeKernelVariant v : variants) {
        for (int start = 0; start <= width; ++start) {
            for (int end = 0; end <= width; ++end) {
                Row<W> target(width), source(width);
                for (int i = 0; i < width; ++i) target[i] = maxPlus;
                runVariant(v, target.data, source.data, W(0), start, end, k);
                // Reversed ranges are not skipped, and the same formula decides them. With L = 4,
                // start 6 and end 5 give [4, 8), so one vector is touched, while start 8 and end 3
                // give first = 8 and last = 4, so none is.
                const int first = start / L * L, last = (end + L - 1) / L * L;
                for (int i = 0; i < target.capacity; ++i) {
                    const W expect = i >= width ? W(0) : (i >= first && i < last ? reduced : maxPlus);
                    ASSERT_EQ(target[i], expect) << F4::primeKernelVariantName(v) << " p " << long(p)
                                                 << " [" << start << ", " << end << ") entry " << i;
                }
            }
        }
    }
}

TEST(PrimeRowKernels, WidenedRangeIsTheSixteenByteVectorRange) {
    checkTouchedSet<short>(251);
    checkTouchedSet<int>(65521);
    checkTouchedSet<long>(4294967291L);
}

// The reduction test is strictly greater than MAX, on both signs.
template <typename W>
void checkReductionThreshold(W p) {
    ElementPrime<W>::setModulo(p);
    const auto k = F4::primeKernelConstants(p, ElementPrime<W>::MAX);
    const W max = ElementPrime<W>::MAX, h = W(p / 2), top = W(max + W(h * h));
    // Each pair is an entry and what it must become. top is the largest value of the lazy range,
    // and it too is brought down by a single reduct.
    const W cases[][2] = {{max, max},
                          {W(-max), W(-max)},
                          {W(max + 1), W(max + 1 - k.reduct)},
                          {W(-max - 1), W(-max - 1 + k.reduct)},
                          {top, W(top - k.reduct)},
                          {W(-top), W(-top + k.reduct)},
                          {0, 0}};
    std::vector<PrimeKernelVariant> variants = vectorVariants();
    variants.push_back(PrimeKernelVariant::Scalar);
    for (PrimeKernelVariant v : variants) {
        for (auto& cs : cases) {
            Row<W> target(1), source(1);
            target[0] = cs[0];
            // The source row is zero, so the multiplier -h adds nothing and the outcome is the
            // reduction alone.
            runVariant(v, target.data, source.data, W(-h), 0, 1, k);
            EXPECT_EQ(target[0], cs[1]) << F4::primeKernelVariantName(v) << " p " << long(p) << " x "
                                        << long(cs[0]);
        }
    }
}

TEST(PrimeRowKernels, EntryAtMaxIsKeptAndMaxPlusOneReduced) {
    checkReductionThreshold<short>(251);
    checkReductionThreshold<short>(2);
    checkReductionThreshold<int>(65521);
    checkReductionThreshold<long>(4294967291L);
    checkReductionThreshold<long>(65537);
}

// A long run of multiply-adds into one row stays in the lazy range, and normalizing
// gives the exact residues; normalizeRow and multRow touch only [start, end).
template <typename W>
void checkAccumulation(W p) {
    SCOPED_TRACE(velmora_test::seedTrace());
    SCOPED_TRACE("p = " + std::to_string(long(p)));
    ElementPrime<W>::setModulo(p);
    // 37 is no multiple of a vector length, so the last vector of the multiply-add reaches into
    // the padding.
    Matrix<ElementPrime<W>> m(2, 37);
    W* acc = reinterpret_cast<W*>(m._matrix[0]);
    W* src = reinterpret_cast<W*>(m._matrix[1]);
    auto rng = velmora_test::makeRng(7 + std::uint64_t(p));
    std::vector<i128> exact(37, 0);
    const i128 bound = lazyBound(p);
    for (int step = 0; step < velmora_test::scaled(300, 30); ++step) {
        for (int i = 0; i < 37; ++i) src[i] = canonicalRandom(rng, p);
        ElementPrime<W> c;
        c._element = canonicalRandom(rng, p);
        m.addMultRow(m._matrix[0], m._matrix[1], c, 0, 37);
        for (int i = 0; i < 37; ++i) {
            // The exact value is reduced at each step, whereas the row under test is left lazy.
            // Only the bound is checked inside the loop, and the residues are compared after
            // normalizing.
            exact[i] = residue(exact[i] + i128(c._element) * src[i], p);
            ASSERT_LE(acc[i] < 0 ? -i128(acc[i]) : i128(acc[i]), bound) << "step " << step;
        }
    }
    // 48 is 37 rounded up to a multiple of 16, the capacity of the row, so a write into the
    // padding is noticed as well.
    std::vector<W> before(acc, acc + 48);
    // Both the empty range and the reversed one must leave the row alone. Unlike the multiply-add,
    // normalizeRow does not widen its range to whole vectors.
    m.normalizeRow(m._matrix[0], 5, 5);
    m.normalizeRow(m._matrix[0], 9, 3);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), acc)) << "empty range changed the row";
    // Column 3 lies inside a vector for each word size, so the entries before it in the same
    // vector have to be kept.
    m.normalizeRow(m._matrix[0], 3, 30);
    for (int i = 0; i < 48; ++i) {
        if (i >= 3 && i < 30) {
            EXPECT_LE(acc[i] < 0 ? -i128(acc[i]) : i128(acc[i]), p / 2) << i;
            EXPECT_EQ(residue(acc[i], p), exact[i]) << i;
        } else {
            EXPECT_EQ(acc[i], before[i]) << i;
        }
    }
    // multRow is tried on canonical entries here, so a product is at most h * h and fits the word.
    m.normalizeRow(m._matrix[0], 0, 37);
    ElementPrime<W> c;
    c._element = W(p / 2);
    const i128 cc = p / 2;
    std::vector<W> normal(acc, acc + 48);
    m.multRow(m._matrix[0], c, 10, 10);
    EXPECT_TRUE(std::equal(normal.begin(), normal.end(), acc));
    m.multRow(m._matrix[0], c, 2, 37);
    for (int i = 0; i < 48; ++i) {
        if (i >= 2 && i < 37) {
            EXPECT_LE(acc[i] < 0 ? -i128(acc[i]) : i128(acc[i]), p / 2) << i;
            EXPECT_EQ(residue(acc[i], p), residue(i128(normal[i]) * cc, p)) << i;
        } else {
            EXPECT_EQ(acc[i], normal[i]) << i;
        }
    }
}

TEST(PrimeRowKernels, LazyAccumulationNormalizesToExactResidues) {
    for (PrimeKernelVariant v : {PrimeKernelVariant::Scalar, PrimeKernelVariant::Auto}) {
        // The check goes through the Matrix methods, which take no variant argument, so the
        // process-wide setting has to select the kernel. It is put back by hand after the loop.
        F4::setPrimeKernelVariant(v);
        checkAccumulation<short>(251);
        checkAccumulation<short>(2);
        checkAccumulation<int>(65521);
        checkAccumulation<long>(4294967291L);
        checkAccumulation<long>(65537);
    }
    F4::setPrimeKernelVariant(PrimeKernelVariant::Auto);
}

// normalizeRow and multRow: every variant equals the scalar code on every word value
// (the whole range of the word, multiples of p and their neighbours, the lazy bound),
// and the scalar code gives the canonical residue on [start, end) and nothing else.
template <typename W>
W anyWord(std::mt19937_64& rng, W p) {
    const i128 lo = std::numeric_limits<W>::min(), hi = std::numeric_limits<W>::max();
    const i128 max = ElementPrime<W>::maxFor(), h = p / 2;
    // Multiples of p near zero or near the ends of the word.
    const i128 top = hi / p;
    // Half the draws put k in [-500, 499], the others within 999 of top or -top. For shorts and p
    // = 251, top is 32767 / 251 = 130, so many multiples fall outside the word and the clamps
    // below are needed.
    const i128 k = rng() & 1 ? i128(rng() % 1000) - 500 : (rng() & 1 ? 1 : -1) * (top - i128(rng() % 1000));
    switch (rng() % 12) {
        case 0: return W(lo);
        case 1: return W(hi);
        case 2: return W(std::clamp<i128>(k * p, lo, hi));
        case 3: return W(std::clamp<i128>(k * p + 1, lo, hi));
        case 4: return W(std::clamp<i128>(k * p - 1, lo, hi));
        // This case and the next lie on either side of the jump from h to -h. With p = 7 and h =
        // 3, 7k + 3 has residue 3, and 7k - 4 also has residue 3, counted from the multiple below.
        case 5: return W(std::clamp<i128>(k * p + h, lo, hi));
        case 6: return W(std::clamp<i128>(k * p - h - 1, lo, hi));
        case 7: return W(rng() & 1 ? max + h * h : -max - h * h);
        case 8: return W(std::clamp<i128>(i128(rng() % 2001) - 1000, lo, hi));
        default: return W(rng());
    }
}

// Tests normalizeRow and multRow on arbitrary words, lazy or not. The scalar result is checked
// first for range, residue and untouched entries, and the vector variants must then equal it over
// the whole capacity.
template <typename W>
void checkCanonicalVariants(W p) {
    SCOPED_TRACE(velmora_test::seedTrace());
    SCOPED_TRACE("p = " + std::to_string(long(p)));
    auto rng = velmora_test::makeRng(21 + std::uint64_t(p));
    const i128 h = p / 2;
    std::vector<PrimeKernelVariant> variants = vectorVariants();
    const int rounds = velmora_test::scaled(300, 30);
    for (int round = 0; round < rounds; ++round) {
        const int width = round < 80 ? round : int(rng() % 130);
        Row<W> row(width);
        for (int i = 0; i < width; ++i) row[i] = anyWord(rng, p);
        const int start = width ? int(rng() % (width + 1)) : 0;
        // Every fifth round asks for the reversed range [start, start - 1), or for [0, 0) when
        // start is 0, and the row must come out unchanged.
        const int end = round % 5 == 0 ? std::max(0, start - 1) : std::max(start, width ? int(rng() % (width + 1)) : 0);
        // Rounds divisible by 4 alternate between -h (0, 8, ...) and h (4, 12, ...). In the others
        // c may be any word, so multRow must cope with a multiplier that is not canonical.
        const W c = round % 4 ? anyWord(rng, p) : W(round % 8 ? h : -h);
        SCOPED_TRACE("width " + std::to_string(width) + ", [" + std::to_string(start) + ", " +
                     std::to_string(end) + "), c = " + std::to_string(long(c)));
        // Kernel 0 is normalizeRow and kernel 1 is multRow; both start from the same row.
        for (int kernel = 0; kernel < 2; ++kernel) {
            Row<W> scalar(row);
            if (kernel == 0) F4::normalizeRowPrimeScalar(scalar.data, start, end, p);
            else F4::multRowPrimeScalar(scalar.data, c, start, end, p);
            for (int i = 0; i < scalar.capacity; ++i) {
                if (i < start || i >= end) {
                    ASSERT_EQ(scalar[i], row[i]) << "untouched entry " << i;
                    continue;
                }
                ASSERT_LE(scalar[i] < 0 ? -i128(scalar[i]) : i128(scalar[i]), h) << "entry " << i;
                if (kernel == 0) {
                    ASSERT_EQ(residue(scalar[i], p), residue(row[i], p)) << "entry " << i;
                } else if (i128(p - 1) * h <= i128(std::numeric_limits<W>::max())) {
                    // The product is compared only where (p - 1) * h fits the word. For shorts,
                    // 250 * 125 = 31250 fits with p = 251, but 32748 * 16374 does not with p =
                    // 32749. There the range and the agreement of the variants are still required.
                    ASSERT_EQ(residue(scalar[i], p), residue(i128(row[i]) * c, p)) << "entry " << i;
                }
            }
            for (PrimeKernelVariant v : variants) {
                Row<W> vec(row);
                const bool avx2 = v == PrimeKernelVariant::Avx2;
                if (kernel == 0) {
                    if (avx2) F4::normalizeRowPrimeAvx2(vec.data, start, end, p);
                    else F4::normalizeRowPrimeSse42(vec.data, start, end, p);
                } else {
                    if (avx2) F4::multRowPrimeAvx2(vec.data, c, start, end, p);
                    else F4::multRowPrimeSse42(vec.data, c, start, end, p);
                }
                for (int i = 0; i < vec.capacity; ++i)
                    ASSERT_EQ(vec[i], scalar[i]) << F4::primeKernelVariantName(v)
                                                 << (kernel ? " multRow" : " normalizeRow") << " entry " << i;
            }
        }
    }
}

// Every 16-bit word, through the vector lanes.
TEST(PrimeRowKernels, NormalizeEverySixteenBitWord) {
    for (short p : {1, 2, 3, 7, 127, 251, 32749}) {
        Row<short> row(65536), scalar(65536);
        // Holds each short exactly once, from -32768 at index 0 to 32767 at index 65535. For p = 1
        // the only canonical value is 0.
        for (int i = 0; i < 65536; ++i) row[i] = scalar[i] = short(i - 32768);
        F4::normalizeRowPrimeScalar(scalar.data, 0, 65536, p);
        for (PrimeKernelVariant v : vectorVariants()) {
            Row<short> vec(row);
            if (v == PrimeKernelVariant::Avx2) F4::normalizeRowPrimeAvx2(vec.data, 0, 65536, p);
            else F4::normalizeRowPrimeSse42(vec.data, 0, 65536, p);
            for (int i = 0; i < 65536; ++i)
                ASSERT_EQ(vec[i], scalar[i]) << F4::primeKernelVariantName(v) << " p " << p << " x " << row[i];
        }
    }
}

TEST(PrimeRowKernels, CanonicalisingKernelsMatchScalarOnEveryWord) {
    // Moduli beyond a width's range (32749 and 2147483647 in 16/32-bit words) only check
    // that the variants agree, as the products may wrap there.
    for (short p : {1, 2, 3, 7, 251, 32749}) checkCanonicalVariants<short>(p);
    for (int p : {2, 257, 65521, 2147483647}) checkCanonicalVariants<int>(p);
    for (long p : {65537L, 4294967291L}) checkCanonicalVariants<long>(p);
}

TEST(PrimeRowKernels, VariantSetting) {
    SettingsGuard guard;
    F4::setPrimeKernelVariant(PrimeKernelVariant::Scalar);
    EXPECT_EQ(F4::primeKernelVariant(), PrimeKernelVariant::Scalar);
    F4::setPrimeKernelVariant(PrimeKernelVariant::Auto);
    // Auto is a request rather than a state: once set, the getter reports the kernel that was
    // chosen, and that must be AVX2 exactly where it is supported.
    EXPECT_NE(F4::primeKernelVariant(), PrimeKernelVariant::Auto);
    EXPECT_EQ(F4::primeKernelVariant() == PrimeKernelVariant::Avx2,
              F4::primeKernelVariantSupported(PrimeKernelVariant::Avx2));
    if (!F4::primeKernelVariantSupported(PrimeKernelVariant::Avx2)) {
        EXPECT_THROW(F4::setPrimeKernelVariant(PrimeKernelVariant::Avx2), std::invalid_argument);
    }
}

// ---------------------------------------------------------------------------------
// Echelonization.

// Residues in [0, p) over the monomial indices of the step (0 = largest monomial).
using MonoRow = std::vector<std::uint64_t>;

// The product is formed in 128 bits, so it cannot wrap for any 64-bit factors.
std::uint64_t mulMod(std::uint64_t a, std::uint64_t b, std::uint64_t p) {
    return std::uint64_t(u128(a) * b % p);
}

// Computes a^(p - 2) by repeated squaring, which is the inverse for a prime p and a nonzero a. For
// p = 7 and a = 3 the exponent is 5: result becomes 3, a goes 2, 4, and result ends as 3 * 4 = 12,
// or 5 modulo 7; indeed 3 * 5 = 15 leaves 1. For p = 2 the loop does not run and 1 is returned.
std::uint64_t inverseMod(std::uint64_t a, std::uint64_t p) {
    std::uint64_t result = 1, e = p - 2;
    for (; e; e >>= 1, a = mulMod(a, a, p))
        if (e & 1) result = mulMod(result, a, p);
    return result;
}

// Naive Gauss-Jordan over the monomial order: returns the nonzero rows of the reduced
// row echelon form, by increasing leading monomial.
std::vector<MonoRow> referenceRref(std::vector<MonoRow> a, std::uint64_t p) {
    const int width = a.empty() ? 0 : int(a[0].size());
    int rank = 0;
    for (int col = 0; col < width && rank < int(a.size()); ++col) {
        int r = rank;
        while (r < int(a.size()) && a[r][col] == 0) ++r;
        // No remaining row has an entry in this column, so it gets no pivot and rank stays where
        // it is.
        if (r == int(a.size())) continue;
        std::swap(a[rank], a[r]);
        const std::uint64_t inv = inverseMod(a[rank][col], p);
        for (auto& x : a[rank]) x = mulMod(x, inv, p);
        for (int i = 0; i < int(a.size()); ++i) {
            // Rows above the pivot are cleared as well as those below, which makes the form
            // reduced and therefore unique.
            if (i == rank || a[i][col] == 0) continue;
            // The pivot is 1 by now, so adding f times its row gives p in this column, which is 0.
            // f is saved first because the loop overwrites a[i][col]. Starting at col is enough,
            // as the pivot row is zero to the left of it.
            const std::uint64_t f = p - a[i][col];
            for (int c = col; c < width; ++c) a[i][c] = std::uint64_t((u128(a[rank][c]) * f + a[i][c]) % p);
        }
        ++rank;
    }
    // Rows from rank on have been cleared in all columns and are dropped.
    a.resize(rank);
    return a;
}

// A matrix laid out as the builder does: pivot rows with a unit diagonal, the other
// rows grouped by leading pivot column, index arrays consistent with the contract.
struct LayoutSpec {
    const char* name;
    int width, nbPiv, nbOther;
    bool pivotsFirst;  // every pivot monomial larger than every non-pivot one
    double density;
    // Relative odds of three kinds of row: random after the lead, a combination of pivot rows, or
    // such a combination that may also include other rows built before it. Their sum must be
    // positive when nbOther is, since it is used as a divisor.
    int freeWeight, onPivotsWeight, onAllWeight;  // how the other rows are made
};

struct Layout {
    int height = 0, width = 0, nbPiv = 0;
    std::vector<MonoRow> mono;             // every row over monomial indices
    std::vector<std::vector<long>> cells;  // every row over matrix columns, canonical
    // matrixToColumn gives the monomial index of a matrix column, and columnToMatrix is its
    // inverse. startCol is indexed by row and endCol by matrix column.
    std::vector<int> columnToMatrix, matrixToColumn, startCol, endCol;
};

// Needs nbPiv <= width, and at least one pivot when there are other rows, since their leads are
// drawn modulo nbPiv. Rows are made over monomial indices first and moved to matrix columns at the
// end.
Layout makeLayout(const LayoutSpec& s, long p, std::mt19937_64& rng) {
    Layout L;
    L.width = s.width;
    L.nbPiv = s.nbPiv;
    L.height = s.nbPiv + s.nbOther;
    const int W = s.width, P = s.nbPiv;
    std::vector<int> monos(W);
    std::iota(monos.begin(), monos.end(), 0);
    if (!s.pivotsFirst) std::shuffle(monos.begin(), monos.end(), rng);
    std::vector<int> pm(monos.begin(), monos.begin() + P), other(monos.begin() + P, monos.end());
    std::sort(pm.begin(), pm.end());
    std::sort(other.begin(), other.end());
    L.matrixToColumn.resize(W);
    L.columnToMatrix.resize(W);
    // Pivot monomials take the first P columns, the others follow, each group in increasing order.
    // With W = 5, pm = {1, 3} and other = {0, 2, 4}, matrixToColumn is {1, 3, 0, 2, 4} and
    // columnToMatrix is {2, 0, 3, 1, 4}.
    for (int c = 0; c < W; ++c) {
        L.matrixToColumn[c] = c < P ? pm[c] : other[c - P];
        L.columnToMatrix[L.matrixToColumn[c]] = c;
    }
    const std::uint64_t up = std::uint64_t(p);
    std::uniform_real_distribution<double> coin(0, 1);
    auto nonzero = [&] { return 1 + rng() % (up - 1); };
    // Zero at monomials up to the lead, `lead` at the lead, random after it.
    auto randomRow = [&](int leadMono, std::uint64_t lead) {
        MonoRow r(W, 0);
        r[leadMono] = lead;
        for (int m = leadMono + 1; m < W; ++m)
            if (coin(rng) < s.density) r[m] = nonzero();
        return r;
    };
    auto addTimes = [&](MonoRow& r, const MonoRow& src, std::uint64_t f) {
        for (int m = 0; m < W; ++m) r[m] = std::uint64_t((u128(src[m]) * f + r[m]) % up);
    };
    std::vector<MonoRow> pivots;
    // A pivot row may be nonzero at the monomials of later pivots, so the pivot block is
    // triangular with a unit diagonal rather than an identity.
    for (int k = 0; k < P; ++k) pivots.push_back(randomRow(pm[k], 1));

    // Other rows, built by decreasing lead so that a row may combine rows with later leads.
    std::vector<int> leads(s.nbOther);
    // A lead is an index into pm, so each of these rows starts at the monomial of some pivot and
    // has to be reduced by it.
    for (int& l : leads) l = int(rng() % P);
    std::sort(leads.rbegin(), leads.rend());
    std::vector<std::pair<int, MonoRow>> others;
    const int totalWeight = s.freeWeight + s.onPivotsWeight + s.onAllWeight;
    for (int lead : leads) {
        const int kind = int(rng() % totalWeight);
        const std::uint64_t a = nonzero();
        MonoRow r;
        if (kind < s.freeWeight) {
            r = randomRow(pm[lead], a);
        } else {
            r.assign(W, 0);
            // Since a is nonzero and the pivots added next start later, the row keeps the entry a
            // at pm[lead]. A row made only this way lies in the span of the pivot rows and reduces
            // to zero.
            addTimes(r, pivots[lead], a);
            for (int j = lead + 1; j < P; ++j)
                if (coin(rng) < 0.3) addTimes(r, pivots[j], rng() % up);
            // Only rows with a strictly later lead may be added. One with the same lead could
            // cancel the entry a, and the row would no longer start where its group says.
            if (kind >= s.freeWeight + s.onPivotsWeight)
                for (auto& o : others)
                    if (o.first > lead && coin(rng) < 0.5) addTimes(r, o.second, rng() % up);
        }
        others.emplace_back(lead, r);
    }
    // Turns the order round to increasing leads. endCol relies on it: the rows that can be nonzero
    // in a pivot column must form one run from the top.
    std::stable_sort(others.begin(), others.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });

    L.mono = pivots;
    for (auto& o : others) L.mono.push_back(o.second);
    // Canonical cells; for p = 2 both 1 and -1 are canonical, so use both (pivot
    // diagonals stay 1).
    const std::uint64_t h = up / 2;
    for (int i = 0; i < L.height; ++i) {
        std::vector<long> row(W);
        for (int c = 0; c < W; ++c) {
            const std::uint64_t v = L.mono[i][L.matrixToColumn[c]];
            // Moves [0, p) to the canonical range: for p = 7 and h = 3, 5 becomes -2 and 3 stays.
            row[c] = v > h ? long(v) - p : long(v);
            if (p == 2 && v == 1 && !(i < P && c == i) && (rng() & 1)) row[c] = -1;
        }
        L.cells.push_back(row);
    }
    // At least one entry is kept so that data() is usable for a matrix with no rows. Rows after
    // the pivots keep 0.
    L.startCol.assign(std::max(L.height, 1), 0);
    // First non-pivot column whose monomial comes after the pivot's; the row is zero in the
    // non-pivot columns before it. In the example with pm = {1, 3} and other = {0, 2, 4} this
    // gives 2 + 1 = 3 and 2 + 2 = 4.
    for (int k = 0; k < P; ++k)
        L.startCol[k] = P + int(std::lower_bound(other.begin(), other.end(), pm[k]) - other.begin());
    L.endCol.resize(W);
    // In a pivot column only the pivot rows and the other rows with a lead up to c can be nonzero.
    // Sorted by lead, these end at row P + n.
    for (int c = 0; c < P; ++c) {
        int n = 0;
        for (auto& o : others) n += o.first <= c;
        L.endCol[c] = P + n;
    }
    // In a non-pivot column only pivots with an earlier monomial can be nonzero among the pivot
    // rows, so this counts them. In the same example the three non-pivot columns get 0, 1 and 2.
    for (int c = P; c < W; ++c)
        L.endCol[c] = int(std::lower_bound(pm.begin(), pm.end(), L.matrixToColumn[c]) - pm.begin());
    return L;
}

// A matrix filled from a layout, with its own copies of the index arrays.
template <typename W>
struct Built {
    // The matrix holds raw pointers into the vectors of the same object, so they must keep their
    // storage while m is in use. echelonize rearranges the arrays along with the columns, hence a
    // separate set for each run.
    Matrix<ElementPrime<W>> m;
    std::vector<int> columnToMatrix, matrixToColumn, startCol, endCol;
    explicit Built(const Layout& L)
        : m(L.height, L.width),
          columnToMatrix(L.columnToMatrix),
          matrixToColumn(L.matrixToColumn),
          startCol(L.startCol),
          endCol(L.endCol) {
        for (int r = 0; r < L.height; ++r)
            for (int c = 0; c < L.width; ++c) m._matrix[r][c]._element = W(L.cells[r][c]);
        m._nbPiv = L.nbPiv;
        m._columnToMatrix = columnToMatrix.data();
        m._matrixToColumn = matrixToColumn.data();
        m._startCol = startCol.data();
        m._endCol = endCol.data();
    }
};

// Postconditions of echelonize, and the row space against the reference.
template <typename W>
void checkEchelonized(const Built<W>& b, const Layout& L, const std::vector<MonoRow>& expected, long p,
                      int rank) {
    const auto& m = b.m;
    const int r = m._height, width = m._width, capacity = Matrix<ElementPrime<W>>::rowCapacity(width);
    ASSERT_EQ(rank, r);
    ASSERT_EQ(r, int(expected.size())) << "rank";
    for (int c = 0; c < width; ++c) {
        ASSERT_EQ(m._columnToMatrix[m._matrixToColumn[c]], c) << "permutation at column " << c;
        // Pivot columns must stay in place; only the columns after them may be permuted to bring
        // the new pivots forward.
        if (c < L.nbPiv) {
            ASSERT_EQ(m._matrixToColumn[c], L.matrixToColumn[c]) << "pivot column moved";
        }
        // _endCol travels with its column.
        ASSERT_EQ(m._endCol[c], L.endCol[L.columnToMatrix[m._matrixToColumn[c]]]) << "_endCol at " << c;
    }
    std::vector<MonoRow> got;
    for (int i = 0; i < r; ++i) {
        const W* row = reinterpret_cast<const W*>(m._matrix[i]);
        // Runs over the whole capacity: an identity in the first r columns, canonical entries up
        // to the width, and zeros in the tail.
        for (int c = 0; c < capacity; ++c) {
            if (c == i) ASSERT_EQ(row[c], 1) << "row " << i << " diagonal";
            else if (c < r) ASSERT_EQ(row[c], 0) << "row " << i << " column " << c;
            else if (c < width) ASSERT_LE(std::abs(long(row[c])), p / 2) << "row " << i << " column " << c;
            else ASSERT_EQ(row[c], 0) << "row " << i << " tail " << c;
            if (c < width && row[c] != 0) {
                // The lead of row i is the monomial of column i, so a nonzero entry at a smaller
                // index would mean that the row starts earlier.
                ASSERT_GE(m._matrixToColumn[c], m._matrixToColumn[i]) << "row " << i << " column " << c;
            }
        }
        // Compares new rows only with one another. The first new row may well have an earlier lead
        // than the last pivot row.
        if (i > L.nbPiv) {
            ASSERT_LT(m._matrixToColumn[i - 1], m._matrixToColumn[i]) << "new leads out of order at " << i;
        }
        // Going back to monomial order removes the effect of the column permutation, which the
        // reference knows nothing about.
        MonoRow mono(width, 0);
        for (int c = 0; c < width; ++c) mono[m._matrixToColumn[c]] = std::uint64_t(residue(row[c], p));
        got.push_back(mono);
    }
    // Pivot rows and new rows each come in order but may interleave, while the reference is sorted
    // by lead throughout. The unit diagonal guarantees that find_if meets a nonzero entry. As the
    // reduced form is unique, the rows can then be compared one by one.
    std::sort(got.begin(), got.end(), [](const MonoRow& x, const MonoRow& y) {
        return std::find_if(x.begin(), x.end(), [](auto v) { return v != 0; }) - x.begin() <
               std::find_if(y.begin(), y.end(), [](auto v) { return v != 0; }) - y.begin();
    });
    for (int i = 0; i < r; ++i) ASSERT_EQ(got[i], expected[i]) << "reduced row " << i;
}

// Compares words rather than residues, tail included, so for p = 2 a 1 against a -1 counts as a
// difference.
template <typename W>
bool sameMatrix(const Built<W>& a, const Built<W>& b) {
    if (a.m._height != b.m._height || a.matrixToColumn != b.matrixToColumn ||
        a.columnToMatrix != b.columnToMatrix || a.endCol != b.endCol)
        return false;
    const int capacity = Matrix<ElementPrime<W>>::rowCapacity(a.m._width);
    for (int i = 0; i < a.m._height; ++i)
        for (int c = 0; c < capacity; ++c)
            if (a.m._matrix[i][c]._element != b.m._matrix[i][c]._element) return false;
    return true;
}

// Reduces the layout with the scalar and the default kernels at 1 thread and, when asked,
// with the default kernels at 8 threads; all results must be identical and equal to the
// reference.  Eight threads on a small matrix mean thousands of tiny regions, which a
// loaded machine makes slow: the sweeps ask for them on a subset of their cases.
template <typename W>
void checkLayout(const Layout& L, const std::vector<MonoRow>& expected, long p, int blockSize,
                 bool eightThreads) {
    SettingsGuard guard;
    ElementPrime<W>::setModulo(W(p));
    Matrix<ElementPrime<W>>::PRIME_BLOCK_SIZE = blockSize;
    // Every loop opens its region, however small, so that the threads really share rows.
    const long minEntries = Matrix<ElementPrime<W>>::PARALLEL_MIN_ENTRIES;
    Matrix<ElementPrime<W>>::PARALLEL_MIN_ENTRIES = 0;
    // SettingsGuard does not cover this threshold. A destructor puts it back on the early returns
    // as well, which the ASSERT macros cause.
    struct Restore {
        long value;
        ~Restore() { Matrix<ElementPrime<W>>::PARALLEL_MIN_ENTRIES = value; }
    } restore{minEntries};
    std::unique_ptr<Built<W>> first;
    const std::pair<PrimeKernelVariant, int> runs[] = {
        {PrimeKernelVariant::Scalar, 1}, {PrimeKernelVariant::Auto, 1}, {PrimeKernelVariant::Auto, 8}};
    for (const auto& [variant, threads] : runs) {
        if (threads > 1 && !eightThreads) continue;
        F4::setPrimeKernelVariant(variant);
        F4::NB_THREAD = threads;
        SCOPED_TRACE(std::string("kernels ") + F4::primeKernelVariantName(F4::primeKernelVariant()) +
                     ", threads " + std::to_string(threads));
        auto b = std::make_unique<Built<W>>(L);
        const int rank = b->m.echelonize();
        checkEchelonized(*b, L, expected, p, rank);
        // A failed ASSERT in checkEchelonized returns only from that function, so the failure has
        // to be looked up here to stop the remaining runs.
        if (::testing::Test::HasFatalFailure()) return;
        // The scalar run on one thread comes first in the table and becomes the one the others are
        // measured against.
        if (!first) first = std::move(b);
        else ASSERT_TRUE(sameMatrix(*first, *b)) << "result differs from the first run";
    }
}

// Returns the rank.
int checkLayoutForModulus(const LayoutSpec& s, long p, int blockSize, bool eightThreads,
                          std::mt19937_64& rng) {
    SCOPED_TRACE(std::string(s.name) + ", p = " + std::to_string(p) + ", block " + std::to_string(blockSize));
    const Layout L = makeLayout(s, p, rng);
    const auto expected = referenceRref(L.mono, std::uint64_t(p));
    // Each modulus runs in one word type: short up to 251, int up to 65521, long beyond. MODULI
    // has primes on both sides of these limits, 251 and 257, 65521 and 65537.
    if (p <= 251) checkLayout<short>(L, expected, p, blockSize, eightThreads);
    else if (p <= 65521) checkLayout<int>(L, expected, p, blockSize, eightThreads);
    else checkLayout<long>(L, expected, p, blockSize, eightThreads);
    // This is the rank of the reference, which checkLayout compares with what echelonize returned.
    return int(expected.size());
}

const long MODULI[] = {2, 3, 7, 251, 257, 65521, 65537, 2147483647L, 4294967291L};

int sc(int n) { return velmora_test::scaled(n, 1); }

TEST(MatrixPrimeEchelonize, EdgeLayoutsAgainstReference) {
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(11);
    // The case, and the number of rows that survive phase 2 (-1: any).
    const std::pair<LayoutSpec, int> cases[] = {
        // name, width, nbPiv, other rows, pivots first, density, free / on pivots / on all
        {{"empty", 0, 0, 0, true, 0.5, 1, 0, 0}, 0},
        {{"no rows, some columns", 7, 0, 0, false, 0.5, 1, 0, 0}, 0},
        {{"pivot rows only", 40, 25, 0, false, 0.4, 1, 0, 0}, 0},
        {{"others reduce to zero in phase 1", 50, 20, 15, false, 0.5, 0, 1, 0}, 0},
        {{"nbPiv = width", 30, 30, 12, false, 0.5, 1, 0, 0}, 0},
        {{"nbPiv = 64", 100, 64, 10, true, 0.3, 1, 0, 0}, 10},
        {{"nbPiv = 65", 100, 65, 10, false, 0.3, 1, 0, 0}, -1},
        {{"one new row", 40, 20, 1, true, 0.6, 1, 0, 0}, 1},
        {{"64 new rows", 200, 30, 64, true, 0.6, 1, 0, 0}, 64},
        {{"65 new rows", 200, 30, 65, true, 0.6, 1, 0, 0}, 65},
        {{"others reduce to zero in phase 2", 80, 20, 40, false, 0.3, 2, 1, 2}, -1},
        {{"one column", 1, 1, 3, false, 0.5, 1, 0, 0}, 0},
        {{"sparse, many equal leads", 60, 4, 30, false, 0.1, 3, 0, 1}, -1},
    };
    for (const auto& [spec, newRows] : cases) {
        for (long p : MODULI) {
            // Eight threads are used for one modulus only, to keep the sweep short.
            const int rank = checkLayoutForModulus(spec, p, 64, p == 65521, rng);
            if (newRows >= 0) {
                // Some counts hold by construction, such as 0 where no column is left over. Others
                // rest on random rows being independent, which is merely very likely: over p = 2 a
                // reduced row with 20 free columns vanishes with odds of about 2^-20.
                EXPECT_EQ(rank - spec.nbPiv, newRows) << spec.name << ", p = " << p;
            }
        }
    }
}

TEST(MatrixPrimeEchelonize, SmallBlocksAgainstReference) {
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(12);
    for (int round = 0; round < sc(5); ++round) {
        for (long p : MODULI) {
            const int width = 10 + int(rng() % 70);
            const int nbPiv = int(rng() % (width + 1));
            // Without a pivot there is no lead to give to another row, so none are asked for.
            const int other = nbPiv ? int(rng() % 40) : 0;
            // The density runs from 0.05 to 0.94. The free weight is at least 1, which keeps the
            // sum of the weights above zero.
            const LayoutSpec s{"random", width, nbPiv, other, bool(rng() & 1), 0.05 + (rng() % 90) / 100.0,
                               1 + int(rng() % 3), int(rng() % 2), int(rng() % 3)};
            // Each call draws a new layout from the shared generator, so the block sizes are tried
            // on different matrices of one shape.
            for (int block : {1, 4, 64}) checkLayoutForModulus(s, p, block, round == 0, rng);
        }
    }
}

TEST(MatrixPrimeEchelonize, LargerRandomLayouts) {
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(13);
    const LayoutSpec specs[] = {
        {"large interleaved", sc(260), sc(150), sc(110), false, 0.2, 3, 1, 1},
        {"large pivots first", sc(240), sc(90), sc(140), true, 0.5, 4, 0, 1},
    };
    // One modulus for each word type, all of them with eight threads.
    for (const LayoutSpec& s : specs)
        for (long p : {251L, 65521L, 4294967291L}) checkLayoutForModulus(s, p, 64, true, rng);
}

// Rows with no columns are zero and disappear.
TEST(MatrixPrimeEchelonize, ZeroWidthRowsVanish) {
    ElementPrime<int>::setModulo(257);
    // The index arrays are left unset, so a matrix without columns has to be handled without them.
    Matrix<ElementPrime<int>> m(3, 0);
    EXPECT_EQ(m.echelonize(), 0);
    EXPECT_EQ(m._height, 0);
}

TEST(MatrixPrimeEchelonize, TimingLineAtVerbose2) {
    SettingsGuard guard;
    ElementPrime<int>::setModulo(257);
    F4::VERBOSE = 2;
    Matrix<ElementPrime<int>> m;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(m.echelonize(), 0);
    // An empty matrix leaves nothing to time, so the exact text can be compared, zeros included.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Echelonization time: 0 + 0 + 0 = 0 ms\n\n");
    F4::VERBOSE = 1;
    ::testing::internal::CaptureStdout();
    m.echelonize();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(MatrixPrimeEchelonize, ThreadCountBelowOneRunsOneThread) {
    SettingsGuard guard;
    auto rng = velmora_test::makeRng(14);
    const LayoutSpec s{"threads", 60, 20, 20, false, 0.4, 1, 0, 1};
    const Layout L = makeLayout(s, 65521, rng);
    ElementPrime<int>::setModulo(65521);
    F4::NB_THREAD = 1;
    Built<int> one(L);
    one.m.echelonize();
    const int callers = omp_get_max_threads();
    // 3 differs from each thread count the test sets, so a count that echelonize changed and left
    // behind would show. SettingsGuard does not restore the OpenMP value, hence the call at the
    // end.
    omp_set_num_threads(3);
    for (int n : {0, -3}) {
        F4::NB_THREAD = n;
        Built<int> b(L);
        const int rank = b.m.echelonize();
        EXPECT_EQ(omp_get_max_threads(), 3) << "the caller's thread count is left as it was";
        checkEchelonized(b, L, referenceRref(L.mono, 65521), 65521, rank);
        EXPECT_TRUE(sameMatrix(one, b));
    }
    omp_set_num_threads(callers);
}

TEST(MatrixPrimeEchelonize, RejectsIndexArraysOutOfRange) {
    ElementPrime<short>::setModulo(7);
    auto rng = velmora_test::makeRng(15);
    const Layout L = makeLayout({"bad", 10, 4, 3, false, 0.5, 1, 0, 0}, 7, rng);
    struct Breach {
        const char* message;
        void (*apply)(Built<short>&);
    };
    // The layout has 10 columns, 4 pivots and 4 + 3 = 7 rows, which gives the limits in the
    // messages: a non-pivot _endCol lies in [0, 4], a pivot one in [4, 7], and _startCol in [4,
    // 10]. Each breach goes just one past a limit.
    const Breach breaches[] = {
        {"_endCol[6] = 5 is outside [0, 4]", [](Built<short>& b) { b.endCol[6] = 5; }},
        {"_endCol[1] = 8 is outside [4, 7]", [](Built<short>& b) { b.endCol[1] = 8; }},
        {"_startCol[2] = 11 is outside [4, 10]", [](Built<short>& b) { b.startCol[2] = 11; }},
        {"_startCol[0] = 3 is outside [4, 10]", [](Built<short>& b) { b.startCol[0] = 3; }},
        {"_nbPiv = 8 is outside [0, 7]", [](Built<short>& b) { b.m._nbPiv = 8; }},
        {"_matrixToColumn[9] = 10 is outside [0, 9]", [](Built<short>& b) { b.matrixToColumn[9] = 10; }},
    };
    for (const Breach& br : breaches) {
        // Every breach starts from an intact copy, so only the one under test can raise the
        // exception.
        Built<short> b(L);
        br.apply(b);
        try {
            b.m.echelonize();
            ADD_FAILURE() << "no exception for " << br.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(br.message), std::string::npos) << e.what();
        }
    }
}

TEST(MatrixPrimeEchelonize, RejectsUnsetModulus) {
    ElementPrime<long>::MODULO = 0;
    Matrix<ElementPrime<long>> m(1, 1);
    m._matrix[0][0]._element = 1;
    try {
        m.echelonize();
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("modulus is not set"), std::string::npos) << e.what();
    }
    // The modulus is static, so a usable value is set again for whatever runs next in the process.
    ElementPrime<long>::setModulo(65537);
}

// A column order whose _endCol decreases over the new pivots breaks the blocked back
// substitution; the reduction refuses to go on.
TEST(MatrixPrimeEchelonizeDeathTest, DecreasingEndColOfNewPivotsEndsTheProcess) {
    // In this style googletest runs the test binary again for the child process instead of relying
    // on a bare fork, which matters once earlier tests have started OpenMP threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ElementPrime<int>::setModulo(257);
    auto run = [] {
        Matrix<ElementPrime<int>> m(3, 3);
        const int rows[3][3] = {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m._matrix[r][c]._element = rows[r][c];
        // All values pass the range checks: with one pivot, _startCol[0] = 1 and _endCol[0] = 3
        // lie in [1, 3], and the other _endCol values in [0, 1]. Rows 1 and 2 reduce to (0 1 0)
        // and (0 0 1), so the new pivots have _endCol 1 and then 0, and it is this decrease that
        // ends the process.
        int c2m[3] = {0, 1, 2}, m2c[3] = {0, 1, 2}, start[3] = {1, 0, 0}, end[3] = {3, 1, 0};
        m._nbPiv = 1;
        m._columnToMatrix = c2m;
        m._matrixToColumn = m2c;
        m._startCol = start;
        m._endCol = end;
        m.echelonize();
    };
    // The statement runs in a child process, so the exit leaves the other tests alone. Exit code 1
    // is required, so a crash by a signal would not pass.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "^_endCol hypothesis voided: please report\n$");
}

}  // namespace
