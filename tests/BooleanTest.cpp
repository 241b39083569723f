// The Boolean engine: monomial order and products against the polynomial ring's, the bit-row
// eliminations against plain Gauss-Jordan, and whole computations against the polynomial-ring
// path of groebnerBasisGF2F4 (and the reference bases of tests/data).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <velmora/BooleanIdeal.h>
#include <velmora/BooleanMatrix.h>
#include <velmora/BooleanMonomial.h>
#include <velmora/Monomial.h>
#include <velmora/StepObserver.h>
#include <velmora/libvelmora.h>
#include "SystemData.h"
#include "TestUtil.h"

using namespace velmora_test;
using F4::BitMatrix;
using F4::BooleanMonomial;
using F4::BooleanPolynomial;

namespace {

std::vector<std::string> names(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("x" + std::to_string(i));
    return v;
}

// Switches the Boolean path off for the lifetime of the object.
struct PolynomialPath {
    PolynomialPath() { F4::setBooleanPathEnabled(false); }
    ~PolynomialPath() { F4::setBooleanPathEnabled(true); }
};

// Sends every loop of the Boolean engine with two tasks or more to its threads, however small,
// for the lifetime of the object.
struct AllLoopsParallel {
    AllLoopsParallel() { F4::setBooleanSmallLoopsSerial(false); }
    ~AllLoopsParallel() { F4::setBooleanSmallLoopsSerial(true); }
};

std::vector<std::string> gf2Basis(const std::vector<std::string>& vars, const std::vector<std::string>& gens,
                                  int threads, bool boolean) {
    if (boolean) return groebnerBasisGF2F4(int(vars.size()), vars, gens, threads, 0);
    PolynomialPath off;
    return groebnerBasisGF2F4(int(vars.size()), vars, gens, threads, 0);
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::string> withFieldEquations(std::vector<std::string> gens, const std::vector<std::string>& vars) {
    for (const std::string& v : vars) gens.push_back(v + "^2+" + v);
    return gens;
}

// The Boolean path and the polynomial-ring path give the same strings (as sets: the engines
// add basis elements in different orders), and the Boolean path the same vector at 1 and 8
// threads, and at 2, 3 and 8 threads with every loop on the threads.
void expectSameBasis(const std::vector<std::string>& vars, const std::vector<std::string>& gens) {
    const std::vector<std::string> boolean = gf2Basis(vars, gens, 1, true);
    EXPECT_EQ(sorted(boolean), sorted(gf2Basis(vars, gens, 1, false)));
    EXPECT_EQ(boolean, gf2Basis(vars, gens, 8, true));
    AllLoopsParallel parallel;
    for (int threads : {2, 3, 8}) EXPECT_EQ(boolean, gf2Basis(vars, gens, threads, true)) << threads << " threads, every loop parallel";
}

// A random polynomial of degree at most `degree` in n variables, each monomial present with
// probability `density`; exponents above 1 with probability `powers`.
std::string randomPolynomial(std::mt19937_64& rng, int n, int degree, double density, double powers) {
    std::uniform_real_distribution<double> u(0, 1);
    std::set<std::vector<int>> monomials;
    std::vector<std::vector<int>> all{{}};
    for (int d = 1; d <= degree; ++d) {
        std::vector<std::vector<int>> next;
        for (const auto& m : all)
            if (int(m.size()) == d - 1)
                for (int v = m.empty() ? 0 : m.back() + 1; v < n; ++v) {
                    auto e = m;
                    e.push_back(v);
                    next.push_back(e);
                }
        all.insert(all.end(), next.begin(), next.end());
    }
    std::string text;
    for (const auto& m : all) {
        if (u(rng) >= density) continue;
        std::string term;
        for (int v : m) {
            if (!term.empty()) term += "*";
            term += "x" + std::to_string(v);
            if (u(rng) < powers) term += "^" + std::to_string(2 + int(rng() % 3));
        }
        if (term.empty()) term = "1";
        text += (text.empty() ? "" : "+") + term;
    }
    return text.empty() ? "0" : text;
}

// The polynomial's value at a point of GF(2)^n, read from its text (terms separated by '+').
int evaluate(const std::string& text, const std::vector<int>& point) {
    int value = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('+', start);
        if (end == std::string::npos) end = text.size();
        const std::string term = text.substr(start, end - start);
        int t = term == "0" ? 0 : 1;
        for (std::size_t i = 0; i < term.size(); ++i)
            if (term[i] == 'x') {
                std::size_t j = i + 1;
                int v = 0;
                while (j < term.size() && std::isdigit(static_cast<unsigned char>(term[j]))) v = v * 10 + (term[j++] - '0');
                t &= point[std::size_t(v)];
            }
        value ^= t;
        start = end + 1;
    }
    return value;
}

// ---- monomials ---------------------------------------------------------------------------

TEST(BooleanMonomial, OrderIsTheOrderOfMonomialNumbers) {
    for (int n : {1, 2, 5, 9}) {
        F4::Monomial::freeMonomial();
        F4::Monomial::initMonomial(n, 1);
        std::vector<std::pair<int, BooleanMonomial>> numbered;
        std::vector<std::uint8_t> e(static_cast<std::size_t>(n));
        for (BooleanMonomial m = 0; m < (BooleanMonomial(1) << n); ++m) {
            for (int i = 0; i < n; ++i) e[std::size_t(i)] = std::uint8_t((m >> i) & 1);
            numbered.push_back({F4::Monomial::varlistToInt(e.data()), m});
        }
        F4::Monomial::freeMonomial();
        for (const auto& a : numbered)
            for (const auto& b : numbered)
                ASSERT_EQ(F4::booleanGreater(a.second, b.second), a.first > b.first) << n << ": " << a.second << " " << b.second;
    }
}

TEST(BooleanMonomial, DivisionAndDegree) {
    EXPECT_TRUE(F4::booleanDivides(0, 0b101));
    EXPECT_TRUE(F4::booleanDivides(0b101, 0b101));
    EXPECT_FALSE(F4::booleanDivides(0b011, 0b101));
    EXPECT_EQ(F4::booleanDegree(~BooleanMonomial(0)), 64);
    EXPECT_TRUE(F4::booleanGreater(BooleanMonomial(1) << 63, 0));
    EXPECT_TRUE(F4::booleanGreater(1, BooleanMonomial(1) << 63));
}

// Products against the product of sets of monomials computed term by term, with the
// cancellations counted by a multiset.
TEST(BooleanMonomial, ProductCancelsCollidingTerms) {
    auto rng = makeRng(1);
    for (int trial = 0; trial < 500; ++trial) {
        SCOPED_TRACE(seedTrace());
        const int n = 1 + int(rng() % 8);
        const BooleanMonomial all = (BooleanMonomial(1) << n) - 1;
        BooleanPolynomial p;
        for (int k = int(rng() % 12); k > 0; --k) p.push_back(rng() & all);
        F4::booleanNormalize(p);
        const BooleanMonomial u = rng() & all;
        std::multiset<BooleanMonomial> products;
        for (BooleanMonomial t : p) products.insert(t | u);
        BooleanPolynomial expected;
        for (BooleanMonomial t : std::set<BooleanMonomial>(products.begin(), products.end()))
            if (products.count(t) % 2) expected.push_back(t);
        std::sort(expected.begin(), expected.end(), F4::booleanGreater);
        EXPECT_EQ(F4::booleanMultiply(u, p), expected);
    }
}

// ---- bit-row elimination -----------------------------------------------------------------

BitMatrix randomBits(std::mt19937_64& rng, int rows, int columns, double density, int rankBound) {
    std::bernoulli_distribution bit(density);
    BitMatrix m(rows, columns);
    if (rankBound <= 0 || rankBound >= rows) {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                if (bit(rng)) m.set(r, c);
        return m;
    }
    // Rows as sums of rankBound random rows: a rank-deficient matrix.
    BitMatrix base = randomBits(rng, rankBound, columns, density, 0);
    for (int r = 0; r < rows; ++r)
        for (int b = 0; b < rankBound; ++b)
            if (rng() & 1)
                for (int w = 0; w < m.words(); ++w) m.row(r)[w] ^= base.row(b)[w];
    return m;
}

// Edge shapes, rank-deficient ones (whose last columns have no pivot), and runs of columns
// that are zero from the start between columns that are not, so that searches skip columns
// known to be zero and meet zero columns that were not known.
TEST(BitMatrix, FourRussiansMatchesGaussJordan) {
    struct Shape {
        int rows, columns;
        double density;
        int rankBound;
        int zeroRuns = 0;  // > 0: columns c with (c / 7) % zeroRuns == 1 cleared
    };
    const Shape shapes[] = {
        {1, 1, 1.0, 0},     {3, 200, 0.5, 0},  {200, 3, 0.5, 0},  {64, 64, 0.5, 0},   {65, 129, 0.3, 0},
        {300, 500, 0.02, 0}, {500, 300, 0.5, 20}, {257, 1000, 0.1, 100}, {100, 100, 0.0, 0},
        {130, 70, 0.9, 0},  {400, 400, 0.5, 0},  {1000, 700, 0.3, 0}, {300, 900, 0.5, 250},
        {600, 900, 0.3, 200, 3}, {300, 2000, 0.05, 150, 2}, {2000, 300, 0.5, 0, 4},
    };
    auto rng = makeRng(2);
    AllLoopsParallel parallel;
    for (const Shape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.rows) + "x" + std::to_string(s.columns) + " " + seedTrace());
        BitMatrix original = randomBits(rng, s.rows, s.columns, s.density, s.rankBound);
        for (int c = 0; c < s.columns; ++c)
            if (s.zeroRuns > 0 && (c / 7) % s.zeroRuns == 1)
                for (int r = 0; r < s.rows; ++r)
                    if (original.get(r, c)) original.flip(r, c);
        BitMatrix naive = original, one = original;
        const int rank = F4::echelonizeBitsNaive(naive);
        EXPECT_EQ(F4::echelonizeBits(one, 1), rank);
        EXPECT_TRUE(one == naive);
        for (int threads : {2, 3, 8}) {
            BitMatrix m = original;
            EXPECT_EQ(F4::echelonizeBits(m, threads), rank) << threads << " threads";
            EXPECT_TRUE(m == naive) << threads << " threads";
        }
        if (s.rankBound > 0) {
            EXPECT_LE(rank, s.rankBound);
        }
    }
}

TEST(BitMatrix, GaussJordanGivesTheReducedEchelonForm) {
    // Rows 110, 011, 101 (columns from the left): rank 2, form 101 / 011.
    BitMatrix m(3, 3);
    m.set(0, 0), m.set(0, 1), m.set(1, 1), m.set(1, 2), m.set(2, 0), m.set(2, 2);
    EXPECT_EQ(F4::echelonizeBitsNaive(m), 2);
    EXPECT_TRUE(m.get(0, 0) && !m.get(0, 1) && m.get(0, 2));
    EXPECT_TRUE(!m.get(1, 0) && m.get(1, 1) && m.get(1, 2));
    EXPECT_TRUE(!m.get(2, 0) && !m.get(2, 1) && !m.get(2, 2));
}

// reduceByPivots against clearing each pivot column in turn with the dense pivot row.
TEST(BitMatrix, ReductionByPivotRowsClearsEveryPivotColumn) {
    auto rng = makeRng(3);
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(seedTrace());
        const int columns = 1 + int(rng() % 300), rows = 1 + int(rng() % 100);
        F4::PivotRows pivots;
        pivots.isPivot.assign(std::size_t((columns + 63) / 64), 0);
        pivots.row.resize(std::size_t(columns));
        BitMatrix dense(columns, columns);
        for (int c = 0; c < columns; ++c) {
            if (rng() % 3 == 0) continue;
            pivots.isPivot[std::size_t(c >> 6)] |= std::uint64_t(1) << (c & 63);
            pivots.row[std::size_t(c)].push_back(std::uint32_t(c));
            dense.set(c, c);
            for (int d = c + 1; d < columns; ++d)
                if (rng() % 4 == 0) pivots.row[std::size_t(c)].push_back(std::uint32_t(d)), dense.set(c, d);
        }
        BitMatrix m = randomBits(rng, rows, columns, 0.3, 0), expected = m;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                if (expected.get(r, c) && !pivots.row[std::size_t(c)].empty())
                    for (int w = 0; w < m.words(); ++w) expected.row(r)[w] ^= dense.row(c)[w];
        BitMatrix eight = m;
        F4::reduceByPivots(m, pivots, 1);
        F4::reduceByPivots(eight, pivots, 8);
        EXPECT_TRUE(m == expected);
        EXPECT_TRUE(eight == expected);
    }
}

// The split reduction against the row-by-row one, pivot columns first: block edges (fewer
// than 8 pivots, a partial last block, blocks across word boundaries), more than one group of
// tables, no column or no row besides the pivots, dense and sparse pivot rows, pivots enough
// to be solved in halves, rows wider than the slabs that several threads take, rows of B cut
// into narrow slabs (each solved by one thread), too few rows for every thread; rows to reduce
// sparse enough to be multiplied row by row instead of through tables, with rows of B wide
// enough for several panels.
TEST(BitMatrix, SplitReductionMatchesRowByRow) {
    struct Shape {
        int pivots, columns, rows;
        double density;
        double rowDensity = 0.4;
    };
    const Shape shapes[] = {{0, 10, 5, 0.5},      {1, 1, 3, 0.5},       {5, 70, 40, 0.5},      {64, 64, 70, 0.5},
                            {67, 200, 130, 0.3},  {300, 301, 50, 0.05}, {700, 900, 300, 0.02}, {260, 600, 1100, 0.5},
                            {40, 100, 0, 0.5},    {129, 1000, 1, 0.2},
                            // pivots solved in halves; rows shared in chunks among threads
                            {2500, 2700, 1500, 0.01}, {2100, 2300, 2100, 0.02},
                            // rows wider than one slab of the threads' tables
                            {64, 6464, 2100, 0.05},
                            // B of 28 words: 7 slabs of 4 words, or 2 and 3 of 14 and 9
                            {700, 700 + 64 * 28 - 3, 300, 0.03},
                            // B of 203 words: slabs of at most 96 words, on cache lines
                            {520, 520 + 64 * 203, 40, 0.02},
                            // pivots enough for the threads to share the products of the
                            // halves, B in slabs or (2 words) in one piece
                            {4500, 4500 + 640, 300, 0.004}, {4200, 4300, 50, 0.004},
                            // sparse rows to reduce: B of 203 words in panels of a few
                            // hundred rows, not on word boundaries; narrow B in one panel
                            {700, 700 + 64 * 203, 300, 0.02, 0.03}, {2500, 2600, 1500, 0.01, 0.05},
                            {130, 131, 40, 0.3, 0.1}};
    auto rng = makeRng(6);
    AllLoopsParallel parallel;
    for (const Shape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.pivots) + " pivots, " + std::to_string(s.columns) + " columns " + seedTrace());
        std::bernoulli_distribution bit(s.density);
        F4::PivotRows pivots;
        pivots.isPivot.assign(std::size_t((s.columns + 63) / 64), 0);
        pivots.row.resize(std::size_t(s.columns));
        BitMatrix a(s.pivots, s.pivots), b(s.pivots, s.columns - s.pivots);
        for (int c = 0; c < s.pivots; ++c) {
            pivots.isPivot[std::size_t(c >> 6)] |= std::uint64_t(1) << (c & 63);
            pivots.row[std::size_t(c)].push_back(std::uint32_t(c));
            a.set(c, c);
            for (int d = c + 1; d < s.columns; ++d)
                if (bit(rng)) {
                    pivots.row[std::size_t(c)].push_back(std::uint32_t(d));
                    if (d < s.pivots) a.set(c, d);
                    else b.set(c, d - s.pivots);
                }
        }
        BitMatrix expected = randomBits(rng, s.rows, s.columns, s.rowDensity, 0);
        BitMatrix c(s.rows, s.pivots), d(s.rows, s.columns - s.pivots);
        for (int r = 0; r < s.rows; ++r)
            for (int col = 0; col < s.columns; ++col)
                if (expected.get(r, col)) {
                    if (col < s.pivots) c.set(r, col);
                    else d.set(r, col - s.pivots);
                }
        F4::reduceByPivots(expected, pivots, 1);
        // A stored as its upper triangle, and the rows to reduce taken in two parts.
        BitMatrix triangle = BitMatrix::upperTriangular(s.pivots);
        for (int r = 0; r < s.pivots; ++r)
            for (int col = r; col < s.pivots; ++col)
                if (a.get(r, col)) triangle.set(r, col);
        const int half = s.rows / 2;
        BitMatrix top(half, s.pivots), bottom(s.rows - half, s.pivots);
        for (int r = 0; r < s.rows; ++r)
            for (int col = 0; col < s.pivots; ++col)
                if (c.get(r, col)) (r < half ? top : bottom).set(r < half ? r : r - half, col);
        for (int threads : {1, 2, 3, 8})
            for (bool parts : {false, true}) {
                BitMatrix b1 = b, d1 = d;
                if (parts) {
                    F4::solvePivotRows(triangle, b1, threads);
                    F4::addPivotProduct(d1, 0, top, b1, threads);
                    F4::addPivotProduct(d1, half, bottom, b1, threads);
                } else {
                    F4::reduceSplit(a, b1, c, d1, threads);
                }
                for (int r = 0; r < s.rows; ++r)
                    for (int col = 0; col < s.columns; ++col)
                        ASSERT_EQ(expected.get(r, col), col >= s.pivots && d1.get(r, col - s.pivots))
                            << threads << " threads, " << (parts ? "in parts" : "at once") << ", row " << r
                            << ", column " << col;
            }
    }
}

// The form of remainders given a part at a time against the echelon form of all of them:
// remainders of a bounded rank (so that few columns are left free after the first part, and
// later parts add to the rank through their residues), or of full rank, from rows d + c S.
TEST(BitMatrix, RemainderFormMatchesWholeEchelonForm) {
    struct Shape {
        int pivots, columns, rows, part, rankBound;
        double density;
    };
    const Shape shapes[] = {{40, 100, 300, 60, 97, 0.1},   {200, 130, 500, 50, 125, 0.03}, {0, 70, 90, 20, 69, 0.5},
                            {64, 200, 400, 64, 0, 0.05},  {300, 40, 200, 30, 38, 0.3},   {90, 64, 640, 1, 60, 0.2},
                            {120, 700, 900, 300, 690, 0.02}};
    auto rng = makeRng(9);
    AllLoopsParallel parallel;
    for (const Shape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.pivots) + " pivots, " + std::to_string(s.columns) + " columns " + seedTrace());
        const BitMatrix solved = randomBits(rng, s.pivots, s.columns, 0.5, 0);
        const BitMatrix c = randomBits(rng, s.rows, s.pivots, s.density, 0);
        // The remainders wanted, then d = remainder + c S.
        BitMatrix expected = randomBits(rng, s.rows, s.columns, 0.5, s.rankBound);
        BitMatrix d = expected;
        F4::addPivotProduct(d, 0, c, solved, 1);
        const int rank = F4::echelonizeBitsNaive(expected);
        for (int threads : {1, 3}) {
            F4::RemainderForm form(s.columns);
            bool residues = false;
            for (int r0 = 0; r0 < s.rows; r0 += s.part) {
                const int n = std::min(s.part, s.rows - r0);
                BitMatrix cPart(n, s.pivots), dPart(n, s.columns);
                for (int i = 0; i < n; ++i) {
                    std::copy(c.row(r0 + i), c.row(r0 + i) + c.words(), cPart.row(i));
                    std::copy(d.row(r0 + i), d.row(r0 + i) + d.words(), dPart.row(i));
                }
                if (form.narrow()) {
                    residues = true;
                    form.addPart(dPart, 0, cPart, n, solved, threads);
                } else {
                    F4::addPivotProduct(dPart, 0, cPart, solved, threads);
                    form.add(dPart, n, threads);
                }
            }
            EXPECT_TRUE(residues) << threads << " threads";
            ASSERT_EQ(form.rank(), rank) << threads << " threads";
            for (int r = 0; r < rank; ++r)
                for (int col = 0; col < s.columns; ++col)
                    ASSERT_EQ(form.rows().get(r, col), expected.get(r, col)) << threads << " threads, row " << r << ", column " << col;
        }
    }
}

// A part whose one row reduces to a single free column: rows e_j + e_f (j < f) and e_j (j > f)
// leave column f free, and e_0 (or e_f itself when f = 0) then reduces to e_f, which its
// residue must show, through a row of the form or the unit row of T.
TEST(BitMatrix, RemainderFormFindsTheLastFreeColumn) {
    const int columns = 70;
    for (int f : {0, 1, 63, 64, 69}) {
        SCOPED_TRACE("free column " + std::to_string(f));
        F4::RemainderForm form(columns);
        BitMatrix first(columns - 1, columns), none(0, columns);
        for (int j = 0, i = 0; j < columns; ++j)
            if (j != f) {
                first.set(i, j);
                if (j < f) first.set(i, f);
                ++i;
            }
        form.add(first, columns - 1, 1);
        ASSERT_EQ(form.rank(), columns - 1);
        ASSERT_TRUE(form.narrow());
        BitMatrix last(1, columns), c(1, 0);
        last.set(0, 0);
        form.addPart(last, 0, c, 1, none, 1);
        EXPECT_EQ(form.rank(), columns);
        EXPECT_TRUE(form.full());
    }
}

// ---- whole computations ------------------------------------------------------------------

// The reference cases with field equations: the Singular bases, and the polynomial path.
TEST(BooleanPath, ReferenceCasesWithFieldEquations) {
    for (const char* name : {"gf2bool_gf2_04", "gf2bool_gf2_06"}) {
        SCOPED_TRACE(name);
        SystemData d = readSystem(name);
        const std::vector<std::string> result = computeSystem(d, 1);
        EXPECT_EQ(canonical(d, result), canonical(d, d.expected));
        expectSameBasis(d.variables, d.generators);
    }
}

// Every GF(2) reference system with the field equations added.
TEST(BooleanPath, ReferenceSystemsWithFieldEquationsAdded) {
    const char* const systems[] = {
        "constant_gf2_00", "dense_gf2_00",     "duplicate_gf2_00",   "gf2bool_gf2_01",  "gf2bool_gf2_03",
        "gf2bool_gf2_07",  "gf2bool_gf2_09",   "homogeneous_gf2_00", "inconsistent_gf2_00", "large_gf2_03",
        "monomial_gf2_00", "posdim_gf2_00",    "single_gf2_00",      "sparse_gf2_00",   "syntax_gf2_03",
        "zerodim_gf2_00",
    };
    for (const char* name : systems) {
        SCOPED_TRACE(name);
        SystemData d = readSystem(name);
        expectSameBasis(d.variables, withFieldEquations(d.generators, d.variables));
    }
}

// Random systems: quadratic and cubic, sparse and dense, with powers, with a planted solution
// (whose linear basis is checked as well) and without, 2 to 12 variables.
TEST(BooleanPath, RandomSystemsMatchThePolynomialPath) {
    struct Family {
        int minVars, maxVars, degree;
        double density, powers;
        bool planted;
        double equationsPerVariable;
    };
    const Family families[] = {
        {2, 6, 2, 0.5, 0.0, false, 1.0}, {2, 7, 3, 0.3, 0.3, false, 0.7}, {4, 10, 2, 0.5, 0.0, true, 2.0},
        {5, 12, 2, 0.4, 0.1, true, 1.5}, {6, 10, 2, 0.15, 0.0, false, 0.5}, {3, 8, 3, 0.5, 0.2, true, 1.0},
    };
    auto rng = makeRng(4);
    const int trials = scaled(6, 2);
    for (const Family& f : families)
        for (int trial = 0; trial < trials; ++trial) {
            const int n = f.minVars + int(rng() % std::uint64_t(f.maxVars - f.minVars + 1));
            const int m = std::max(1, int(f.equationsPerVariable * n));
            std::vector<int> point(static_cast<std::size_t>(n));
            for (int& v : point) v = int(rng() & 1);
            std::vector<std::string> gens;
            for (int i = 0; i < m; ++i) {
                std::string p = randomPolynomial(rng, n, f.degree, f.density, f.powers);
                if (f.planted && evaluate(p, point)) p += "+1";
                gens.push_back(p);
            }
            SCOPED_TRACE(std::to_string(n) + " variables, " + std::to_string(m) + " equations " + seedTrace());
            const std::vector<std::string> vars = names(n);
            const std::vector<std::string> all = withFieldEquations(gens, vars);
            expectSameBasis(vars, all);
            if (f.planted) {
                // The solution is a zero of every basis element.
                for (const std::string& g : gf2Basis(vars, all, 1, true)) {
                    std::string plain;
                    for (char c : g)
                        if (c != '(' && c != ')' && c != ' ') plain += c;
                    // "1*x0^1*x1^1+1*1" -> evaluate term by term; exponents do not matter over GF(2).
                    std::string text;
                    for (std::size_t i = 0; i < plain.size(); ++i) {
                        if (plain[i] == '^') {
                            while (i + 1 < plain.size() && std::isdigit(static_cast<unsigned char>(plain[i + 1]))) ++i;
                            continue;
                        }
                        text += plain[i];
                    }
                    EXPECT_EQ(evaluate(text, point), 0) << g;
                }
            }
        }
}

// How the field equations are recognised, and what the result holds.
TEST(BooleanPath, FieldEquationsInEveryForm) {
    const std::vector<std::string> vars = names(3);
    struct Case {
        const char* what;
        std::vector<std::string> gens;
    };
    const Case cases[] = {
        {"written backwards, with explicit ones", {"x0*x1+x2", "x0+x0^2", "1*x1^1+1*x1^2", "x2^2+x2"}},
        {"repeated", {"x0*x1+x2+1", "x0^2+x0", "x0^2+x0", "x1^2+x1", "x2^2+x2"}},
        {"only the field equations", {"x0^2+x0", "x1^2+x1", "x2^2+x2"}},
        {"with a zero generator", {"0", "x0^2+x0", "x1^2+x1", "x2^2+x2", "x1*x2"}},
        {"with the constant 1", {"x0^2+x0", "x1^2+x1", "x2^2+x2", "x0*x1+1", "1"}},
        {"inconsistent", {"x0^2+x0", "x1^2+x1", "x2^2+x2", "x0*x1+1", "x0+x1+1"}},
        {"powers above one", {"x0^3*x1^2+x1^5", "x2^7+x0^2*x2", "x0^2+x0", "x1^2+x1", "x2^2+x2"}},
        {"a field equation times a variable", {"x0^3+x0^2", "x1*x0^2+x1*x0", "x0^2+x0", "x1^2+x1", "x2^2+x2"}},
        {"one field equation missing", {"x0*x1+x2", "x0^2+x0", "x1^2+x1"}},
        {"a square without its variable", {"x0*x1+x2", "x0^2+x0", "x1^2+x1", "x2^2+1"}},
        {"a field equation with an extra term", {"x0^2+x0", "x1^2+x1", "x2^2+x2+x0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectSameBasis(vars, c.gens);
    }
    // A power far above the field equations in 30 variables (more monomials of that degree
    // than 32-bit numbers): still recognised, and the Boolean path takes it.
    {
        const std::vector<std::string> many = names(30);
        const std::vector<std::string> gens = withFieldEquations({"x0^40+x1*x2", "x3^7*x4+x29"}, many);
        expectSameBasis(many, gens);
        testing::internal::CaptureStdout();
        groebnerBasisGF2F4(30, many, gens, 1, 1);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("computing in the Boolean ring"), std::string::npos);
    }
    // The field equations that stay: the one of a variable that is no leading monomial.
    EXPECT_EQ(groebnerBasisGF2F4(3, vars, {"x0+x1", "x0^2+x0", "x1^2+x1", "x2^2+x2"}, 1, 0),
              (std::vector<std::string>{"(1*x1^2) + (1*x1^1)", "(1*x2^2) + (1*x2^1)", "(1*x0^1) + (1*x1^1)"}));
    EXPECT_EQ(groebnerBasisGF2F4(3, vars, {"x0*x1+1", "x0^2+x0", "x1^2+x1", "x2^2+x2", "x0+x1+1"}, 1, 0),
              (std::vector<std::string>{"(1*1)"}));
}

TEST(BooleanPath, VariableNamesAndSixtyFourVariables) {
    const std::vector<std::string> vars = {"a", "b_2", "Zeta"};
    expectSameBasis(vars, {"a*b_2+Zeta", "a*Zeta+1", "a^2+a", "b_2^2+b_2", "Zeta^2+Zeta"});
    // 64 variables take the Boolean path, 65 the polynomial one; both agree with the other path.
    for (int n : {64, 65}) {
        SCOPED_TRACE(n);
        const std::vector<std::string> v = names(n);
        std::vector<std::string> gens;
        for (int i = 0; i + 1 < n; ++i) gens.push_back("x" + std::to_string(i) + "*x" + std::to_string(i + 1) + "+x" + std::to_string(n - 1 - i));
        expectSameBasis(v, withFieldEquations(gens, v));
    }
    // Steps of degree 6 in 64 variables: too many monomials to rank, the step index hashes.
    // Variables x11 .. x60 occur only in their field equations, so the basis is the one of
    // the ring of the other 14 variables (in the same order), where the polynomial path is
    // quick, with those field equations added.
    const std::vector<std::string> gens = {"x0*x1*x2*x3*x4+x63", "x1*x2*x3*x4*x5+x62+1", "x0*x5+x61*x62*x63*x7*x8",
                                           "x9*x10+x0"};
    std::vector<std::string> used = names(11);
    used.insert(used.end(), {"x61", "x62", "x63"});
    std::vector<std::string> expected = gf2Basis(used, withFieldEquations(gens, used), 1, false);
    for (int i = 11; i <= 60; ++i) {
        const std::string x = "x" + std::to_string(i);
        expected.push_back("(1*" + x + "^2) + (1*" + x + "^1)");
    }
    const std::vector<std::string> all = names(64);
    const std::vector<std::string> boolean = gf2Basis(all, withFieldEquations(gens, all), 1, true);
    EXPECT_EQ(sorted(boolean), sorted(expected));
    EXPECT_EQ(boolean, gf2Basis(all, withFieldEquations(gens, all), 8, true));
}

// Each monomial x_a x_b (a <= b < n) with probability 1/2, in the order of a and b.
BooleanPolynomial randomQuadraticTerms(std::mt19937_64& rng, int n) {
    BooleanPolynomial p;
    for (int a = 0; a < n; ++a)
        for (int b = a; b < n; ++b)
            if (rng() & 1) p.push_back(F4::booleanVariable(a) | F4::booleanVariable(b));
    return p;
}

// A planted square system whose largest steps go parallel (every phase of a step, on up to 8
// threads): the same basis at 1, 2, 3 and 8 threads, and each element vanishes at the planted
// point.
TEST(BooleanIdeal, ParallelStepsGiveTheSameBasis) {
    auto rng = makeRng(7);
    const int n = 16;
    const BooleanMonomial solution = rng() & ((BooleanMonomial(1) << n) - 1);
    auto value = [&](const BooleanPolynomial& p) {
        int v = 0;
        for (BooleanMonomial t : p) v ^= int((t & ~solution) == 0);
        return v;
    };
    std::vector<BooleanPolynomial> gens;
    for (int i = 0; i < n; ++i) {
        BooleanPolynomial p = randomQuadraticTerms(rng, n);
        F4::booleanNormalize(p);
        if (value(p)) p.push_back(0);
        gens.push_back(p);
    }
    F4::BooleanIdeal one(n, gens, 1);
    one.f4();
    ASSERT_GT(one.largestMatrixEntries(), std::int64_t(1) << 24);  // above the one-thread size
    for (const BooleanPolynomial& p : one.reducedBasis()) EXPECT_EQ(value(p), 0);
    for (int threads : {2, 3, 8}) {
        F4::BooleanIdeal ideal(n, gens, threads);
        ideal.f4();
        EXPECT_EQ(ideal.reducedBasis(), one.reducedBasis()) << threads << " threads";
        EXPECT_EQ(ideal.steps(), one.steps()) << threads << " threads";
    }
}

// Steps whose rows to reduce come in parts of a few rows: the form of the remainders is kept
// part by part (residues on the free columns once few are left, or no more parts once none is),
// and every step finds the rank of the whole step, so that the steps, their matrices and the
// basis are those of whole steps, at 1 and 3 threads.
TEST(BooleanIdeal, StepsInPartsGiveTheSameBasis) {
    struct RowsPerPart {
        int rows;
        ~RowsPerPart() { F4::setBooleanRowsPerPart(0); }
    };
    using Shape = std::vector<std::vector<int>>;  // degree, rows, columns and rank of each step
    struct Steps {
        Shape seen;
        explicit Steps() {
            F4::setStepCallback(
                [](const F4::StepInfo& info, void* self) {
                    static_cast<Shape*>(self)->push_back({info.degree, info.height, info.width, info.rank});
                },
                &seen);
        }
        ~Steps() { F4::setStepCallback(nullptr, nullptr); }
    };
    auto rng = makeRng(8);
    for (const int n : {8, 11, 13}) {
        for (const int equations : {n, n + 3}) {
            std::vector<BooleanPolynomial> gens;
            for (int e = 0; e < equations; ++e) {
                BooleanPolynomial p = randomQuadraticTerms(rng, n);
                if (rng() & 1) p.push_back(0);
                F4::booleanNormalize(p);
                gens.push_back(p);
            }
            F4::BooleanIdeal whole(n, gens, 1);
            Shape wholeSteps;
            {
                Steps steps;
                whole.f4();
                wholeSteps = steps.seen;
            }
            for (const int rows : {1, 7, 64, 300}) {
                RowsPerPart restore{rows};
                F4::setBooleanRowsPerPart(rows);
                for (const int threads : {1, 3}) {
                    AllLoopsParallel parallel;
                    F4::BooleanIdeal ideal(n, gens, threads);
                    Steps steps;
                    ideal.f4();
                    SCOPED_TRACE(std::to_string(n) + " variables, " + std::to_string(equations) + " equations, parts of " +
                                 std::to_string(rows) + " rows, " + std::to_string(threads) + " threads");
                    EXPECT_EQ(ideal.reducedBasis(), whole.reducedBasis());
                    EXPECT_EQ(steps.seen, wholeSteps);
                }
            }
        }
    }
}

// The engine itself on a planted system: the basis is the solution's linear polynomials.
TEST(BooleanIdeal, PlantedSolutionGivesLinearBasis) {
    auto rng = makeRng(5);
    const int n = 12;
    std::vector<BooleanPolynomial> gens;
    BooleanMonomial solution = rng() & ((BooleanMonomial(1) << n) - 1);
    for (int i = 0; i < 2 * n; ++i) {
        BooleanPolynomial p;
        for (int a = 0; a < n; ++a)
            for (int b = a; b < n; ++b)
                if (rng() & 1) p.push_back(F4::booleanVariable(a) | F4::booleanVariable(b));
        p.push_back(0);
        F4::booleanNormalize(p);
        int value = 0;
        for (BooleanMonomial t : p) value ^= int((t & ~solution) == 0);
        if (value) {
            p.push_back(0);
            F4::booleanNormalize(p);
        }
        gens.push_back(p);
    }
    for (int threads : {1, 8}) {
        F4::BooleanIdeal ideal(n, gens, threads);
        ideal.f4();
        ASSERT_EQ(ideal.reducedBasis().size(), std::size_t(n));
        for (int i = 0; i < n; ++i) {
            BooleanPolynomial expected{F4::booleanVariable(i)};
            if ((solution >> i) & 1) expected.push_back(0);
            EXPECT_EQ(ideal.reducedBasis()[std::size_t(i)], expected);
        }
    }
}

}  // namespace
