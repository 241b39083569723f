/*
 * Checks matrix elimination over GF(2^n) against slow bit-by-bit arithmetic, for 2-, 4- and 8-byte
 * words. The reference functions multiply and reduce one bit at a time; ExtensionField wraps them
 * and installs the same modulus in the element type, so engine and reference compute in one field.
 * The tests climb from multi-row kernels through grouped elimination and single-row operations to
 * the whole echelonize call. Modulus, kernel path and verbosity are shared state: a field must be
 * built before elements are used, and the fixture restores the other two after each of its tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "BinaryLayoutGenerator.h"
#include <velmora/BinaryRowKernels.h>
#include <velmora/ElementGF2Extension.h>
#include <velmora/Matrix.h>
#include <velmora/Settings.h>
#include "TestUtil.h"

using F4::BinaryKernelPath;
using F4::ElementGF2Extension;
using F4::Matrix;
using velmora_test::LayoutShape;

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// ---- Bit-by-bit reference arithmetic: carry-less product, then reduction.

int degreeRef(u128 a) {
    // The index of the highest set bit, -1 for zero: 0x13 has 59 leading zeros in 64 bits, giving
    // 63 - 59 = 4. Each half is tested first because __builtin_clzll is undefined for 0.
    const u64 hi = u64(a >> 64), lo = u64(a);
    return hi ? 127 - __builtin_clzll(hi) : lo ? 63 - __builtin_clzll(lo) : -1;
}

// XORs one shifted copy of a for each set bit of b, as addition has no carry here: 3 * 3 = 3 ^ 6 =
// 5, that is (t+1)^2 = t^2+1. 128 bits hold the product of any two 64-bit operands.
u128 clmulRef(u64 a, u64 b) {
    u128 r = 0;
    for (; b; b &= b - 1) r ^= u128(a) << __builtin_ctzll(b);
    return r;
}

// Cancels the bits from the top down to degree n by XORing the modulus shifted under each. With
// 0x13, t^4 = 0x10 becomes 0x10 ^ 0x13 = 3, that is t+1. A value already below degree n, zero
// included, skips the loop.
u64 reduceRef(u128 v, u64 modulo) {
    const int n = degreeRef(modulo);
    for (int i = degreeRef(v); i >= n; --i)
        if ((v >> i) & 1) v ^= u128(modulo) << (i - n);
    return u64(v);
}

// Operands need not be reduced, since the full product is reduced at the end.
u64 mulRef(u64 a, u64 b, u64 modulo) { return reduceRef(clmulRef(a, b), modulo); }

// Known irreducible polynomials per word width, degrees chosen at the ends of each.
u64 fieldFor(int bytes, int which) {
    // The index `which` must be 0 or 1: the low or the high degree for the width, so 4 or 15, 16
    // or 31, 32 or 63. At most 8 * bytes - 1, so that the modulus with its leading bit still fits
    // the word.
    const u64 small[] = {0x13 /* t^4+t+1 */, 0x8003 /* t^15+t+1 */};
    const u64 middle[] = {0x1002B /* t^16+t^5+t^3+t+1 */, (u64(1) << 31) | 0x9 /* t^31+t^3+1 */};
    const u64 large[] = {(u64(1) << 32) | (1 << 22) | 0x7, (u64(1) << 63) | 0x3 /* t^63+t+1 */};
    return bytes == 2 ? small[which] : bytes == 4 ? middle[which] : large[which];
}

// The field as the shared layout helpers and the tests see it: values travel as u64, and products
// come from the reference functions, not from the element type. Constructing one sets the modulus
// of Element as a whole, so do not interleave two fields of the same word type.
template <typename U>
struct ExtensionField {
    using Element = ElementGF2Extension<U>;
    u64 modulo;
    int n;
    explicit ExtensionField(u64 p) : modulo(p), n(degreeRef(p)) {
        Element::VARIABLE_NAME = "t";
        Element::setModuloPolynomial(U(p));
    }
    // Keeps the low n bits, which makes each draw a reduced value; zero is possible.
    u64 random(std::mt19937_64& rng) const { return rng() & ((u64(1) << n) - 1); }
    u64 nonZero(std::mt19937_64& rng) const {
        for (;;)
            if (u64 v = random(rng)) return v;
    }
    u64 mul(u64 a, u64 b) const { return mulRef(a, b, modulo); }
    // a^(2^n - 2) by square and multiply.
    u64 inv(u64 a) const {
        // As a^(2^n - 1) = 1 for non-zero a, this power is the inverse. For n = 4 the exponent is
        // 14 = 1110b, so r collects a^2 * a^4 * a^8. Zero maps to zero.
        u64 r = 1, base = a;
        for (u64 e = (n == 64 ? ~u64(0) : (u64(1) << n) - 2); e; e >>= 1) {
            if (e & 1) r = mul(r, base);
            base = mul(base, base);
        }
        return r;
    }
    // Stores the bits as they are, without reducing them.
    Element toElement(u64 v) const {
        Element e;
        e._element = U(v);
        return e;
    }
    u64 fromElement(const Element& e) const { return e._element; }
    bool canonical(u64 v) const { return v < (u64(1) << n); }
};

// AVX2 is listed only when the machine reports it; the other two paths run unconditionally.
std::vector<BinaryKernelPath> availablePaths() {
    std::vector<BinaryKernelPath> paths = {BinaryKernelPath::Scalar, BinaryKernelPath::Sse42};
    if (F4::binaryKernelsHaveAvx2()) paths.push_back(BinaryKernelPath::Avx2);
    return paths;
}

const char* pathName(BinaryKernelPath p) {
    switch (p) {
        case BinaryKernelPath::Scalar: return "scalar";
        case BinaryKernelPath::Sse42: return "sse4.2";
        case BinaryKernelPath::Avx2: return "avx2";
        default: return "best";
    }
}

template <typename U>
class MatrixGF2Extension : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a test that stops halfway does not leave its kernel
    // path to the next one.
    void TearDown() override {
        F4::setBinaryKernelPath(BinaryKernelPath::Best);
        F4::VERBOSE = 0;
    }
};
using Words = ::testing::Types<unsigned short, unsigned int, unsigned long>;
TYPED_TEST_SUITE(MatrixGF2Extension, Words);

// ---- Multi-row kernels.

template <typename U, int K>
void checkKernel(const ExtensionField<U>& field, std::mt19937_64& rng, int rounds) {
    using Kernel = void (*)(U* const*, const U*, const U*, int, int);
    std::vector<std::pair<const char*, Kernel>> kernels = {
        {"scalar", F4::addMultRowsGF2ExtensionScalar<U, K>},
        {"sse4.2", F4::addMultRowsGF2ExtensionSse42<U, K>},
        {"dispatch", F4::addMultRowsGF2Extension<U, K>}};
    // The AVX2 kernel is no template and exists for this one signature. Without `if constexpr` the
    // other instantiations would not compile, as the pointer types differ.
    if constexpr (sizeof(U) == 4 && K == 8)
        if (F4::binaryKernelsHaveAvx2()) kernels.push_back({"avx2", F4::addMultRowsGF2ExtensionAvx2});
    for (int round = 0; round < rounds; ++round) {
        const int width = 1 + int(rng() % 70), capacity = Matrix<ElementGF2Extension<U>>::rowCapacity(width);
        int s = int(rng() % (width + 1)), e = int(rng() % (width + 1));
        if (s > e) std::swap(s, e);
        // Every seventh round, from round 0 on, has an empty range: expected then equals start,
        // and a kernel must write nothing.
        if (round % 7 == 0) e = s;
        std::vector<std::vector<U>> start(K, std::vector<U>(capacity));
        std::vector<U> pivot(capacity, 0);
        U c[K];
        for (int r = 0; r < K; ++r) {
            for (U& v : start[r]) v = U(field.random(rng));
            c[r] = U(round % 5 == 1 ? 1 : field.random(rng));  // also multiplier 0 and 1
        }
        // Pivot entries of any bit pattern, with runs of zeros.
        for (int x = 0; x < capacity; ++x) pivot[x] = rng() % 4 == 0 ? U(0) : U(rng());
        // Unreduced pivot entries do not disturb the reference: with modulus 0x13 an entry 0x13
        // counts as 0 and changes no row.
        std::vector<std::vector<U>> expected = start;
        for (int r = 0; r < K; ++r)
            for (int x = s; x < e; ++x) expected[r][x] ^= U(field.mul(c[r], pivot[x]));
        // Kernels update rows in place, so each gets its own copy of the start values.
        for (auto& k : kernels) {
            std::vector<std::vector<U>> rows = start;
            U* ptr[K];
            for (int r = 0; r < K; ++r) ptr[r] = rows[r].data();
            k.second(ptr, c, pivot.data(), s, e);
            // Whole rows are compared up to the capacity, so a write outside [s, e) fails as well.
            for (int r = 0; r < K; ++r)
                ASSERT_EQ(rows[r], expected[r]) << k.first << " K=" << K << " row " << r << " [" << s
                                                << ", " << e << ") width " << width;
        }
    }
}

TYPED_TEST(MatrixGF2Extension, MultiRowKernelsMatchPerRowProducts) {
    using U = TypeParam;
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(11 + sizeof(U));
    const int rounds = velmora_test::scaled(60, 10);
    for (int which : {0, 1}) {
        ExtensionField<U> field(fieldFor(sizeof(U), which));
        checkKernel<U, 1>(field, rng, rounds);
        checkKernel<U, 2>(field, rng, rounds);
        checkKernel<U, 3>(field, rng, rounds);
        checkKernel<U, 4>(field, rng, rounds);
        checkKernel<U, 8>(field, rng, rounds);
    }
}

// groupAddMultRowGF2Extension on a walk with g non-zero rows among zero ones, against
// the update done row by row.
TYPED_TEST(MatrixGF2Extension, GroupedEliminationMatchesPerRowElimination) {
    using U = TypeParam;
    using E = ElementGF2Extension<U>;
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(21 + sizeof(U));
    ExtensionField<U> field(fieldFor(sizeof(U), 1));
    for (BinaryKernelPath path : availablePaths()) {
        F4::setBinaryKernelPath(path);
        // Up to 13 rows, more than the widest kernel checked above (K = 8) takes at once.
        for (int g = 1; g <= 13; ++g) {
            SCOPED_TRACE(std::string(pathName(path)) + ", group of " + std::to_string(g));
            // For g = 3 and two zero rows the height is 7: row 0, pivot row 1 and the walk over
            // rows 2 to 6.
            const int zeros = int(rng() % 5), height = 2 + g + zeros, width = 3 + int(rng() % 60);
            const int j = 1;  // pivot row and column; row 0 is outside the walk
            Matrix<E> m(height, width);
            for (int c = j + 1; c < width; ++c) m._matrix[j][c]._element = U(field.random(rng));
            m._matrix[j][j].setOne();
            std::vector<int> walk;  // rows 2 .. height-1, g of them non-zero in column j
            for (int i = 2; i < height; ++i) walk.push_back(i);
            // Scatters the g non-zero rows among the zero ones; without it they would always be
            // the first rows of the walk.
            std::shuffle(walk.begin(), walk.end(), rng);
            for (int i = 0; i < height; ++i) {
                if (i == j) continue;
                for (int c = 0; c < width; ++c) m._matrix[i][c]._element = U(field.random(rng));
                // Column j is the multiplier of a row, so zero here means the row must come out
                // unchanged unless it gets a value below.
                m._matrix[i][j].setZero();
            }
            for (int t = 0; t < g; ++t) m._matrix[walk[t]][j]._element = U(field.nonZero(rng));
            const int s = j + int(rng() % (width - j));  // may include column j itself
            std::vector<std::vector<u64>> expected(height, std::vector<u64>(width));
            for (int i = 0; i < height; ++i)
                for (int c = 0; c < width; ++c) expected[i][c] = m._matrix[i][c]._element;
            for (int i = 2; i < height; ++i) {
                // Copied before the loop, because with s == j the first step overwrites this
                // entry.
                const u64 f = expected[i][j];
                if (f == 0) continue;
                for (int c = s; c < width; ++c) expected[i][c] ^= field.mul(f, expected[j][c]);
                // With s == j the XOR has already given f ^ f = 0, the pivot being 1. With s > j
                // the column lies outside the range, and the entry must be cleared all the same.
                expected[i][j] = 0;
            }
            m.groupAddMultRowGF2Extension(j, 0, 2, height, s, width);
            // Runs past the width to the row capacity: the padding must still be zero after the
            // update.
            for (int i = 0; i < height; ++i)
                for (int c = 0; c < m.rowCapacity(width); ++c)
                    ASSERT_EQ(u64(m._matrix[i][c]._element), c < width ? expected[i][c] : 0u)
                        << "row " << i << " col " << c << " start " << s;
        }
    }
}

// The multiplier is t, and t * (1, t) = (t, t^2); added to (t, 0) this gives (0, t^2), or 0 and 4.
// Start 1 leaves column 0 out of the range, yet the result must be the same.
TEST(MatrixGF2ExtensionExample, PivotRowOneTEliminatesTargetT) {
    ExtensionField<unsigned short> field(0x13);  // t^4+t+1
    for (int s : {0, 1}) {
        Matrix<ElementGF2Extension<unsigned short>> m(2, 2);
        m._matrix[0][0]._element = 1;
        m._matrix[0][1]._element = 2;  // (1, t)
        m._matrix[1][0]._element = 2;  // (t, 0)
        m.groupAddMultRowGF2Extension(0, 0, 1, 2, s, 2);
        EXPECT_EQ(m._matrix[1][0]._element, 0);
        EXPECT_EQ(m._matrix[1][1]._element, 4);  // t^2
    }
}

TYPED_TEST(MatrixGF2Extension, RowKernelsUseTheElementArithmetic) {
    using U = TypeParam;
    using E = ElementGF2Extension<U>;
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(31 + sizeof(U));
    ExtensionField<U> field(fieldFor(sizeof(U), 1));
    Matrix<E> m(2, 40);
    std::vector<u64> a(40), b(40);
    for (int c = 0; c < 40; ++c) {
        a[c] = U(rng());  // unreduced
        b[c] = field.random(rng);
        m._matrix[0][c]._element = U(a[c]);
        m._matrix[1][c]._element = U(b[c]);
    }
    m.normalizeRow(m._matrix[0], 3, 30);
    for (int c = 0; c < 40; ++c)
        ASSERT_EQ(u64(m._matrix[0][c]._element), c >= 3 && c < 30 ? reduceRef(a[c], field.modulo) : a[c]);
    // Fresh reduced values replace the whole row, since columns outside [3, 30) still hold
    // unreduced ones.
    for (int c = 0; c < 40; ++c) a[c] = m._matrix[0][c]._element = U(field.random(rng));
    const u64 k = field.nonZero(rng);
    m.addMultRow(m._matrix[0], m._matrix[1], field.toElement(k), 5, 33);
    for (int c = 0; c < 40; ++c)
        ASSERT_EQ(u64(m._matrix[0][c]._element), c >= 5 && c < 33 ? a[c] ^ field.mul(k, b[c]) : a[c]);
    // multRow with a multiplier read from the row itself.
    for (int c = 0; c < 40; ++c) a[c] = m._matrix[1][c]._element;
    // The pass overwrites column 10 with a[10]^2. The multiplier must be taken beforehand, or the
    // columns after it would be scaled by the wrong value.
    m.multRow(m._matrix[1], m._matrix[1][10], 0, 40);
    for (int c = 0; c < 40; ++c) ASSERT_EQ(u64(m._matrix[1][c]._element), field.mul(a[c], a[10]));
}

// ---- The whole reduction.

struct ExtensionCase {
    // Also hashed into the seed, so renaming a case changes its random matrix.
    const char* name;
    LayoutShape shape;
};

// Eleven shapes, run for three word widths with two fields each: 66 reductions per kernel path.
const ExtensionCase kCases[] = {
    {"no non-pivot rows", {20, 25, 0, 0, 0, 0.3}},
    {"all non-pivot rows reduce to zero", {25, 15, 0, 20, 0, 0.3}},
    {"pivots fill the width", {30, 0, 8, 4, 2, 0.3}},
    {"one pivot", {1, 5, 3, 1, 1, 0.5}},
    {"nbPiv 64", {64, 30, 25, 8, 3, 0.2}},
    {"nbPiv 65", {65, 30, 25, 8, 3, 0.2}},
    {"nbPiv 130", {130, 30, 20, 6, 2, 0.1}},
    {"one new row", {10, 10, 1, 0, 0, 0.5}},
    {"identical rows", {12, 15, 5, 0, 5, 0.4}},
    {"many new rows", {40, 120, 100, 8, 4, 0.3}},
    {"sparse", {80, 120, 70, 5, 3, 0.04}},
};

TYPED_TEST(MatrixGF2Extension, EchelonizeMatchesGaussJordan) {
    using U = TypeParam;
    for (int which : {0, 1}) {
        ExtensionField<U> field(fieldFor(sizeof(U), which));
        for (const ExtensionCase& c : kCases) {
            const std::uint64_t salt = std::hash<std::string>()(c.name) + sizeof(U);
            std::vector<velmora_test::Dense> expected;
            for (BinaryKernelPath path : availablePaths()) {
                F4::setBinaryKernelPath(path);
                SCOPED_TRACE(std::string(c.name) + ", " + pathName(path) + ", n = " + std::to_string(field.n) +
                             ", " + velmora_test::seedTrace());
                // Seeded again for each path, so all paths reduce the same matrix and the
                // reference from the first one serves the rest.
                auto rng = velmora_test::makeRng(salt);
                auto lc = velmora_test::makeLayout(field, c.shape, rng);
                if (expected.empty()) expected = velmora_test::referenceEchelon(field, lc.rows, lc.width);
                const int rank = lc.matrix->echelonize();
                velmora_test::expectReduced(field, lc, rank, expected);
            }
        }
    }
}

TYPED_TEST(MatrixGF2Extension, SixtyFourNewRowsFromTheFirstNonPivotRow) {
    using U = TypeParam;
    ExtensionField<U> field(fieldFor(sizeof(U), 1));
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(64);
    auto lc = velmora_test::makeLayout(field, {6, 80, 64, 0, 0, 0.5, true}, rng);
    const int rank = lc.matrix->echelonize();
    // The reference can be computed after the reduction because lc.rows is separate from the
    // matrix that echelonize changes.
    velmora_test::expectReduced(field, lc, rank, velmora_test::referenceEchelon(field, lc.rows, lc.width));
    // 6 pivots plus 64 new rows: none of the new rows may be lost or reduce to zero.
    EXPECT_EQ(rank, 70);
}

TYPED_TEST(MatrixGF2Extension, EmptyMatrix) {
    using E = ElementGF2Extension<TypeParam>;
    ExtensionField<TypeParam> field(fieldFor(sizeof(TypeParam), 0));
    Matrix<E> m(0, 7);
    // The vectors own the index arrays and the matrix only gets pointers to them, so they must
    // outlive the call. The start array has one entry despite zero rows, which gives it a real
    // address.
    std::vector<int> a(8, 0), b(8, 0), s(1, 0), e(8, 0);
    m._columnToMatrix = a.data();
    m._matrixToColumn = b.data();
    m._startCol = s.data();
    m._endCol = e.data();
    EXPECT_EQ(m.echelonize(), 0);
}

TYPED_TEST(MatrixGF2Extension, RefusesIndexArraysOutOfRange) {
    // The temporary field is needed for its constructor too, which sets the modulus.
    velmora_test::expectBrokenLayoutsRefused(ExtensionField<TypeParam>(fieldFor(sizeof(TypeParam), 1)));
}

TEST(MatrixGF2ExtensionVerbose, ReportsItsTimes) {
    ExtensionField<unsigned int> field(fieldFor(4, 0));
    auto rng = velmora_test::makeRng(3);
    auto lc = velmora_test::makeLayout(field, {20, 20, 10, 0, 0, 0.3}, rng);
    // Set after the layout is built, so the capture holds the output of echelonize alone.
    F4::VERBOSE = 2;
    ::testing::internal::CaptureStdout();
    lc.matrix->echelonize();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Reset by hand, as this test does not use the fixture and its TearDown.
    F4::VERBOSE = 0;
    // regex_match must cover the whole output: three times, their sum and a blank line, with
    // nothing before or after.
    EXPECT_TRUE(std::regex_match(out, std::regex("Echelonization time: \\d+ \\+ \\d+ \\+ \\d+ = \\d+ ms\n\n")))
        << out;
}

}  // namespace
