/*
 * Compares the GF(2) row kernels with a byte-by-byte xor, and echelonize with a plain reference
 * elimination. The echelonize tests draw a layout from a seeded generator, run it under a chosen
 * kernel path and thread count, and pass the matrix, the returned rank and the reference rows to
 * expectReduced. Kernel path, thread count, verbosity and the parallel threshold are process-wide,
 * so the fixture resets them after each of its tests. Empty input, the timing line, refused index
 * arrays and the exit on a decreasing _endCol have tests of their own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <vector>

#include "BinaryLayoutGenerator.h"
#include <velmora/BinaryRowKernels.h>
#include <velmora/ElementGF2.h>
#include <velmora/Matrix.h>
#include <velmora/Settings.h>
#include "TestUtil.h"

using F4::BinaryKernelPath;
using F4::ElementGF2;
using F4::Matrix;
using velmora_test::LayoutShape;

namespace {

// Arithmetic of the two-element field on plain 64-bit integers, handed to makeLayout,
// referenceEchelon and expectReduced.
struct GF2Field {
    using Element = ElementGF2;
    std::uint64_t random(std::mt19937_64& rng) const { return rng() & 1; }
    std::uint64_t nonZero(std::mt19937_64&) const { return 1; }
    std::uint64_t mul(std::uint64_t a, std::uint64_t b) const { return a & b; }
    // Only 1 has an inverse, namely itself, so a must not be 0.
    std::uint64_t inv(std::uint64_t a) const { return a; }
    Element toElement(std::uint64_t v) const {
        Element e;
        e = v != 0;
        return e;
    }
    // The raw byte, so that a kernel writing anything but 0 or 1 is seen.
    std::uint64_t fromElement(const Element& e) const {
        unsigned char b;
        std::memcpy(&b, &e, 1);
        return b;
    }
    // A stray byte such as 2 or 255 is refused here, though a mere test for nonzero would accept
    // it.
    bool canonical(std::uint64_t v) const { return v <= 1; }
};

// SSE4.2 is taken as given, while AVX2 is listed only where the kernels report it, so the tests
// also run on machines without it.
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

// Restores the default kernel path and thread count after a test.
class MatrixGF2 : public ::testing::Test {
protected:
    // Every loop opens its region, however small, so that the threads really share rows.
    void SetUp() override { Matrix<ElementGF2>::PARALLEL_MIN_ENTRIES = 0; }
    void TearDown() override {
        // The threshold is a static member, so the 0 from SetUp would otherwise stay in force for
        // later tests in the process.
        Matrix<ElementGF2>::PARALLEL_MIN_ENTRIES = 1L << 15;
        F4::setBinaryKernelPath(BinaryKernelPath::Best);
        F4::NB_THREAD = 1;
        F4::VERBOSE = 0;
    }
};

TEST_F(MatrixGF2, XorKernelsMatchTheScalarOne) {
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(1);
    using Kernel = void (*)(unsigned char*, const unsigned char*, int, int);
    std::vector<std::pair<const char*, Kernel>> kernels = {{"sse4.2", F4::xorRowGF2Sse42}};
    if (F4::binaryKernelsHaveAvx2()) kernels.push_back({"avx2", F4::xorRowGF2Avx2});
    for (int round = 0; round < velmora_test::scaled(300, 40); ++round) {
        const int capacity = 16 * (1 + int(rng() % 20));
        // The shift below is at most 15, so a shifted row ends at least 17 bytes before the end of
        // the array. Whole arrays are compared, which exposes a kernel that writes past its range
        // into these spare bytes.
        std::vector<unsigned char> target(capacity + 32), source(capacity + 32);
        for (auto& b : target) b = rng() & 1;
        for (auto& b : source) b = rng() & 1;
        int start = int(rng() % (capacity + 1)), end = int(rng() % (capacity + 1));
        if (round % 5 == 0) end = start;  // empty range: nothing changes
        // In even rounds a reversed range stays reversed. The byte loop then does nothing, and the
        // kernels must do nothing either.
        if (start > end && round % 2) std::swap(start, end);
        // Unaligned rows: offset the arrays by a few bytes.
        const int shift = int(rng() % 16);
        std::vector<unsigned char> expected = target;
        for (int x = start; x < end; ++x) expected[shift + x] ^= source[shift + x];
        for (auto& k : kernels) {
            std::vector<unsigned char> t = target;
            k.second(t.data() + shift, source.data() + shift, start, end);
            ASSERT_EQ(t, expected) << k.first << " [" << start << ", " << end << ")";
        }
        std::vector<unsigned char> t = target;
        F4::xorRowGF2Scalar(t.data() + shift, source.data() + shift, start, end);
        ASSERT_EQ(t, expected);
    }
}

TEST_F(MatrixGF2, AddMultRowIsExactlyTheRange) {
    Matrix<ElementGF2> m(2, 40);
    for (int c = 0; c < 40; ++c) m._matrix[1][c] = true;
    m.addMultRow(m._matrix[0], m._matrix[1], m._matrix[1][0], 10, 10);
    // Reading 48 entries of a 40-column row takes in 8 entries of padding, which must stay false
    // too. Row 0 is not filled by the test, so this also relies on a new matrix being zero.
    for (int c = 0; c < 48; ++c) EXPECT_FALSE(m._matrix[0][c]._element) << c;
    m.addMultRow(m._matrix[0], m._matrix[1], m._matrix[1][0], 5, 37);
    for (int c = 0; c < 48; ++c) EXPECT_EQ(m._matrix[0][c]._element, c >= 5 && c < 37) << c;
}

struct GF2Case {
    const char* name;
    LayoutShape shape;
};

// The first number of a shape is its pivot count. 64, 65 and 130 = 2 * 64 + 2 lie at and just past
// multiples of 64.
const GF2Case kCases[] = {
    {"no non-pivot rows", {20, 30, 0, 0, 0, 0.3}},
    {"all non-pivot rows reduce to zero", {30, 20, 0, 25, 0, 0.3}},
    {"pivots fill the width", {40, 0, 10, 5, 2, 0.3}},
    {"one pivot", {1, 5, 3, 1, 1, 0.5}},
    {"nbPiv 64", {64, 50, 40, 10, 3, 0.3}},
    {"nbPiv 65", {65, 50, 40, 10, 3, 0.3}},
    {"nbPiv 130", {130, 80, 60, 20, 5, 0.2}},
    {"one new row", {10, 10, 1, 0, 0, 0.5}},
    {"identical rows", {15, 20, 6, 0, 6, 0.4}},
    {"many new rows", {100, 300, 200, 20, 10, 0.3}},
    {"sparse", {150, 250, 150, 10, 5, 0.03}},
};

TEST_F(MatrixGF2, EchelonizeMatchesGaussJordan) {
    GF2Field field;
    for (const GF2Case& c : kCases) {
        const std::uint64_t salt = std::hash<std::string>()(c.name);
        std::vector<velmora_test::Dense> expected;
        for (BinaryKernelPath path : availablePaths()) {
            F4::setBinaryKernelPath(path);
            for (int threads : {1, 8}) {
                F4::NB_THREAD = threads;
                SCOPED_TRACE(std::string(c.name) + ", " + pathName(path) + ", threads " +
                             std::to_string(threads) + ", " + velmora_test::seedTrace());
                // echelonize works in place, so each run needs a fresh matrix. Restarting the
                // generator from the same salt rebuilds the same one, which is why one reference
                // per case is enough.
                auto rng = velmora_test::makeRng(salt);
                auto lc = velmora_test::makeLayout(field, c.shape, rng);
                if (expected.empty()) expected = velmora_test::referenceEchelon(field, lc.rows, lc.width);
                const int rank = lc.matrix->echelonize();
                velmora_test::expectReduced(field, lc, rank, expected);
            }
        }
    }
}

TEST_F(MatrixGF2, SixtyFourNewRowsFromTheFirstNonPivotRow) {
    // Phase 3 then has one topmost block of exactly 64 rows.
    GF2Field field;
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(64);
    for (int threads : {1, 8}) {
        F4::NB_THREAD = threads;
        // The generator carries on between passes, so the two thread counts get different matrices
        // and each needs its own reference.
        auto lc = velmora_test::makeLayout(field, {10, 150, 64, 0, 0, 0.5, true}, rng);
        const int rank = lc.matrix->echelonize();
        velmora_test::expectReduced(field, lc, rank, velmora_test::referenceEchelon(field, lc.rows, lc.width));
        // 74 is 10 pivot rows plus 64 new ones, and the odds are 2^(64 - 150).
        EXPECT_EQ(rank, 74);  // 64 random rows of length 150: independent but with odds 2^-86
    }
}

TEST_F(MatrixGF2, ThreadCountDoesNotChangeTheResult) {
    GF2Field field;
    SCOPED_TRACE(velmora_test::seedTrace());
    const LayoutShape shape{140, 400, 260, 20, 10, 0.25};
    // Equal seeds give two copies of one matrix. The rows are then compared byte by byte, so the
    // order of the new pivots may not depend on the thread count either.
    auto rng1 = velmora_test::makeRng(5), rng8 = velmora_test::makeRng(5);
    auto one = velmora_test::makeLayout(field, shape, rng1);
    auto eight = velmora_test::makeLayout(field, shape, rng8);
    F4::NB_THREAD = 1;
    const int rank1 = one.matrix->echelonize();
    F4::NB_THREAD = 8;
    const int rank8 = eight.matrix->echelonize();
    ASSERT_EQ(rank1, rank8);
    EXPECT_EQ(one.matrixToColumn, eight.matrixToColumn);
    EXPECT_EQ(one.endCol, eight.endCol);
    for (int r = 0; r < rank1; ++r)
        ASSERT_EQ(std::memcmp(one.matrix->_matrix[r], eight.matrix->_matrix[r], one.width), 0) << r;
}

TEST_F(MatrixGF2, EmptyMatrix) {
    for (int width : {0, 10}) {
        Matrix<ElementGF2> m(0, width);
        // The extra entry keeps data() pointing at real storage when the width is 0.
        std::vector<int> a(width + 1, 0), b(width + 1, 0), s(1, 0), e(width + 1, 0);
        m._columnToMatrix = a.data();
        m._matrixToColumn = b.data();
        m._startCol = s.data();
        m._endCol = e.data();
        EXPECT_EQ(m.echelonize(), 0);
        EXPECT_EQ(m._height, 0);
    }
}

TEST_F(MatrixGF2, ReportsItsTimesWhenVerbose) {
    GF2Field field;
    auto rng = velmora_test::makeRng(9);
    auto lc = velmora_test::makeLayout(field, {20, 20, 10, 0, 0, 0.3}, rng);
    F4::VERBOSE = 2;
    ::testing::internal::CaptureStdout();
    lc.matrix->echelonize();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The times vary from run to run, so only their form is checked. regex_match must cover the
    // whole output, so any additional text fails.
    EXPECT_TRUE(std::regex_match(out, std::regex("Echelonization time: \\d+ \\+ \\d+ \\+ \\d+ = \\d+ ms\n\n")))
        << out;
    F4::VERBOSE = 1;
    ::testing::internal::CaptureStdout();
    auto lc2 = velmora_test::makeLayout(field, {20, 20, 10, 0, 0, 0.3}, rng);
    lc2.matrix->echelonize();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(MatrixGF2, RefusesIndexArraysOutOfRange) { velmora_test::expectBrokenLayoutsRefused(GF2Field()); }

TEST(MatrixGF2DeathTest, DecreasingEndColOfNewPivotsIsFatal) {
    // One pivot row (1 0 0) and two rows that become (0 1 0) and (0 0 1): their
    // columns claim endCol 1 then 0, which no valid layout has.
    Matrix<ElementGF2> m(3, 3);
    m._matrix[0][0] = true;
    m._matrix[1][0] = true;
    m._matrix[1][1] = true;
    m._matrix[2][0] = true;
    m._matrix[2][2] = true;
    // Each value is within its range, so it is the order that gets refused. Adding row 0 turns (1
    // 1 0) into (0 1 0) and (1 0 1) into (0 0 1), which makes columns 1 and 2 the new pivots, with
    // end values 1 and then 0.
    std::vector<int> c2m = {0, 1, 2}, m2c = {0, 1, 2}, start = {1, 0, 0}, end = {3, 1, 0};
    m._nbPiv = 1;
    m._columnToMatrix = c2m.data();
    m._matrixToColumn = m2c.data();
    m._startCol = start.data();
    m._endCol = end.data();
    EXPECT_EXIT(m.echelonize(), ::testing::ExitedWithCode(1), "_endCol hypothesis voided: please report");
}

}  // namespace
