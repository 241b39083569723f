/*
 * Checks how monomials are numbered, decoded, compared, multiplied, parsed and printed, and then
 * how the product table built on those numbers behaves. Exponent vectors, integers and texts are
 * converted into each other and compared with an independent enumeration or with small values
 * worked out by hand. The number of variables, their names and the counting table are static state
 * shared by all monomials, so a test calls initMonomial before it allocates anything, and the
 * fixture frees that state afterwards. Starting the counting table at degree 1 makes the calls
 * under test grow it on demand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <velmora/Monomial.h>
#include <velmora/MonomialArray.h>
#include <velmora/ParseError.h>
#include <velmora/Settings.h>

using F4::Monomial;
using F4::MonomialArray;

namespace {

using Exponents = std::vector<std::uint8_t>;

// Every exponent vector of n variables up to degree d, sorted by an independent grevlex
// comparison: degree first, then the smaller exponent in the last differing variable wins.
std::vector<Exponents> enumerateGrevlex(int n, int d) {
    std::vector<Exponents> all;
    Exponents e(std::size_t(n), 0);
    // The lambda calls itself, so it needs a named std::function to capture by reference. left is
    // the degree still unspent: a variable takes k from 0 to left and passes left - k on, so no
    // vector sums to more than d. For n = 2 and d = 1 this yields {0,0}, {0,1}, {1,0}.
    std::function<void(int, int)> rec = [&](int i, int left) {
        if (i == n) {
            all.push_back(e);
            return;
        }
        for (int k = 0; k <= left; ++k) {
            e[std::size_t(i)] = std::uint8_t(k);
            rec(i + 1, left - k);
        }
        e[std::size_t(i)] = 0;
    };
    rec(0, d);
    auto degree = [](const Exponents& v) {
        int s = 0;
        for (auto x : v) s += x;
        return s;
    };
    std::sort(all.begin(), all.end(), [&](const Exponents& a, const Exponents& b) {
        if (degree(a) != degree(b)) return degree(a) < degree(b);
        // Scans back from the last variable, and the larger exponent sorts first. {0,0,1} and
        // {0,1,0} differ at index 2, 1 against 0, so x2 comes before x1.
        for (int i = int(a.size()) - 1; i >= 0; --i)
            if (a[std::size_t(i)] != b[std::size_t(i)]) return a[std::size_t(i)] > b[std::size_t(i)];
        return false;
    });
    return all;
}

class MonomialTest : public ::testing::Test {
protected:
    // Runs after the locals of the test are destroyed. A MonomialArray has then already ended the
    // context, so freeMonomial has to accept one that is gone. VERBOSE is global and is reset here
    // even when a fatal assertion left the test early.
    void TearDown() override {
        Monomial::freeMonomial();
        F4::VERBOSE = 0;
    }
};

TEST_F(MonomialTest, NumberingAndDecodingMatchBruteForceEnumeration) {
    for (int n = 1; n <= 4; ++n) {
        Monomial::freeMonomial();
        Monomial::initMonomial(n, 1);
        // Goes to degree 6 while the table starts at degree 1, so numbering has to grow it on the
        // way. For n = 3 the list has C(9,3) = 84 vectors, numbered 0 to 83.
        const auto all = enumerateGrevlex(n, 6);
        Monomial m, prev;
        m.allocate();
        prev.allocate();
        for (std::size_t k = 0; k < all.size(); ++k) {
            ASSERT_EQ(Monomial::varlistToInt(all[k].data()), int(k)) << "n=" << n;
            m.intToMonomial(int(k));
            ASSERT_EQ(Exponents(m._varlist, m._varlist + n), all[k]) << "n=" << n << " number " << k;
            if (k > 0) {
                // prev holds number k - 1, so a result of 1 at every step shows that the order of
                // compareMonomial rises with the numbering.
                ASSERT_EQ(m.compareMonomial(prev), 1);
            }
            ASSERT_EQ(m.monomialToInt(), int(k));
            prev.setMonomial(m);
        }
        m.erase();
        prev.erase();
    }
}

TEST_F(MonomialTest, CountingTableOfThreeVariables) {
    Monomial::initMonomial(3, 4);
    // Entry [d][i] counts the monomials of degree at most d in i - 1 variables; column 0 is 0.
    // Below the first row and right of column 0, an entry is the one above plus the one to its
    // left: 35 = 20 + 15.
    const int expected[5][5] = {{0, 1, 1, 1, 1}, {0, 1, 2, 3, 4}, {0, 1, 3, 6, 10}, {0, 1, 4, 10, 20}, {0, 1, 5, 15, 35}};
    ASSERT_EQ(Monomial::getMaxDegree(), 4);
    for (int d = 0; d <= 4; ++d)
        for (int i = 0; i < 5; ++i) EXPECT_EQ(Monomial::getNbMonomial(d, i), expected[d][i]) << d << "," << i;
    // 0 = 1, 1 = x2, 2 = x1, 3 = x0, 4 = x2^2, ..., 11 = x1*x2^2
    const char* texts[] = {"1", "x2^1", "x1^1", "x0^1", "x2^2", "x1^1*x2^1", "x0^1*x2^1", "x1^2", "x0^1*x1^1", "x0^2", "x2^3", "x1^1*x2^2"};
    Monomial m;
    m.allocate();
    for (int k = 0; k < 12; ++k) {
        m.intToMonomial(k);
        std::ostringstream os;
        os << m;
        EXPECT_EQ(os.str(), texts[k]);
    }
    m.erase();
}

TEST_F(MonomialTest, OneVariableNumbersAreDegrees) {
    Monomial::initMonomial(1, 1);
    std::uint8_t e = 9;
    // The monomials are 1, x0, x0^2 and so on, so exactly nine come before x0^9.
    EXPECT_EQ(Monomial::varlistToInt(&e), 9);
}

TEST_F(MonomialTest, TableGrowsToExactlyTheDegreeNeeded) {
    Monomial::initMonomial(3, 1);
    // Must be set before the call below: the growth messages searched for are expected at this
    // level.
    F4::VERBOSE = 2;
    std::uint8_t e[3] = {6, 0, 0};
    testing::internal::CaptureStdout();
    Monomial::varlistToInt(e);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Monomial::getMaxDegree(), 6);
    EXPECT_NE(out.find("Monomial: varlistToInt, increase max degree\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Mo allocated for NB_MONOMIAL (MAXDEGREE = 6)"), std::string::npos) << out;
    // Decoding past the count grows two degrees at a time.
    F4::VERBOSE = 0;
    Monomial m;
    m.allocate();
    // Numbers start at 0, so the count itself is the first number outside the table. At degree 6
    // that is 84, the number of x2^7; degree 7 would be enough, yet the table goes to 8.
    m.intToMonomial(Monomial::getNbMonomial());
    EXPECT_EQ(Monomial::getMaxDegree(), 8);
    m.erase();
}

TEST_F(MonomialTest, ConstantMonomialNeverGrowsTheTable) {
    Monomial::initMonomial(2, 1);
    Monomial m;
    m.allocate();
    // No exponent has been set since allocate, so this also requires a new monomial to start with
    // all exponents zero.
    EXPECT_EQ(m.monomialToInt(), 0);
    EXPECT_EQ(Monomial::getMaxDegree(), 1);
    std::ostringstream os;
    os << m;
    EXPECT_EQ(os.str(), "1");
    m.erase();
}

TEST_F(MonomialTest, CountsPast32BitsRaiseOverflow) {
    Monomial::initMonomial(200, 1);
    std::vector<std::uint8_t> e(200, 0);
    e[0] = 12;  // C(212, 12) monomials of degree <= 12: far past 2^31
    EXPECT_THROW(Monomial::varlistToInt(e.data()), std::overflow_error);
    // The table is left as it was and still serves smaller degrees.
    e[0] = 2;
    // x0^2 is the last monomial of degree 2, so its number is the count less one: 201 of degree at
    // most 1, plus 20100 of degree 2, minus 1, is 20300.
    EXPECT_EQ(Monomial::varlistToInt(e.data()), Monomial::getNbMonomial(1, 201) + 200 * 201 / 2 - 1);
}

TEST_F(MonomialTest, ProductsPastExponent255RaiseOverflow) {
    Monomial::initMonomial(2, 1);
    // Each operand is valid alone, but the product needs x0^256, one more than std::uint8_t holds;
    // stored unchecked, the exponent would wrap to 0.
    std::uint8_t a[2] = {200, 1}, b[2] = {56, 0};
    EXPECT_THROW(Monomial::varlistToInt(a, b), std::overflow_error);
    Monomial x, y, z;
    x.allocate(); y.allocate(); z.allocate();
    x.setMonomial(a);
    y.setMonomial(b);
    EXPECT_THROW(z.setMonomialMultiply(x, y), std::overflow_error);
    EXPECT_THROW(x *= y, std::overflow_error);
    x.erase(); y.erase(); z.erase();
}

TEST_F(MonomialTest, ParsesTermTexts) {
    Monomial::initMonomial(3, 1);
    Monomial m;
    m.allocate();
    m.setMonomial(std::string("5*x0*x2^3"));
    EXPECT_EQ(Exponents(m._varlist, m._varlist + 3), (Exponents{1, 0, 3}));
    EXPECT_EQ(m.getDegree(), 4);
    m.setMonomial(std::string("x0 ^2"));
    EXPECT_EQ(m.getVarlist(0), 2);
    m.setMonomial(std::string("x1*x0*x1"));  // repeated variables add up
    // The earlier text left x0^2 in m; a new text replaces the exponents instead of adding to
    // them.
    EXPECT_EQ(Exponents(m._varlist, m._varlist + 3), (Exponents{1, 2, 0}));
    EXPECT_THROW(m.setMonomial(std::string("x0*y")), std::invalid_argument);
    EXPECT_THROW(m.setMonomial(std::string("x0^")), std::invalid_argument);
    // A well-formed exponent that is too large has its own exception type, apart from the
    // invalid_argument of malformed texts.
    EXPECT_THROW(m.setMonomial(std::string("x0^256")), std::out_of_range);
    m.erase();
    // With eleven variables, x1 and x10 are different whole names.
    Monomial::freeMonomial();
    Monomial::initMonomial(11, 1);
    Monomial w;
    w.allocate();
    w.setMonomial(std::string("x10^1*x1^2"));
    EXPECT_EQ(w.getVarlist(1), 2);
    EXPECT_EQ(w.getVarlist(10), 1);
    w.erase();
}

TEST_F(MonomialTest, PrintsNamesAndFallsBackForEmptyOnes) {
    Monomial::initMonomial(3, 1);
    // The array comes from new[] and is not deleted here; it must stay alive while names are
    // printed.
    auto* names = new std::string[3]{"a", "", "c"};
    Monomial::setVariable(names);
    Monomial m;
    m.allocate();
    std::uint8_t e[3] = {1, 2, 3};
    m.setMonomial(e);
    std::ostringstream os;
    m.printMonomial(os);
    EXPECT_EQ(os.str(), "a^1*x1^2*c^3");
    m.erase();
}

TEST_F(MonomialTest, DivisibilityAndOrder) {
    Monomial::initMonomial(3, 1);
    Monomial a, b;
    a.allocate();
    b.allocate();
    std::uint8_t ea[3] = {1, 1, 0}, eb[3] = {1, 2, 1};
    a.setMonomial(ea);
    b.setMonomial(eb);
    EXPECT_TRUE(a.isDivisible(a));
    // The argument is the divisor: a = x0*x1 divides b = x0*x1^2*x2.
    EXPECT_TRUE(b.isDivisible(a));
    EXPECT_FALSE(a.isDivisible(b));  // larger degree: no exponent is looked at
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a <= b);
    std::uint8_t x0[3] = {1, 0, 0}, x1[3] = {0, 1, 0};
    a.setMonomial(x0);
    b.setMonomial(x1);
    EXPECT_EQ(a.compareMonomial(b), 1);
    EXPECT_EQ(a.monomialToInt(), 3);  // with three variables: 1, x2, x1, x0
    EXPECT_EQ(b.monomialToInt(), 2);
    a.erase();
    b.erase();
}

// ---- the monomial table ----

class MonomialArrayTest : public MonomialTest {};

TEST_F(MonomialArrayTest, FreshTableHoldsTheDegreeOneMonomials) {
    Monomial::initMonomial(3, 1);
    MonomialArray table(3, 100000, 0);
    EXPECT_EQ(table._sizeMonomialArray, 4u);
    EXPECT_EQ(table._numMaxRow, 4);
    // The single column is number 0, the constant 1, so row r holds only r * 1 = r.
    EXPECT_EQ(table._numMaxColumn, 1);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(table._tabulatedProduct[r], std::vector<int>{r});
}

TEST_F(MonomialArrayTest, ProductRowsAndProductsOutsideTheTable) {
    Monomial::initMonomial(3, 1);
    MonomialArray table(3, 100000, 0);
    // Raises the degree to 3. setMonomialArray then decodes C(6,3) = 20 monomials, while the
    // columns stop one degree lower, at the 10 monomials of degree at most 2.
    Monomial::setNbMonomial(3);
    table.setMonomialArray();
    EXPECT_EQ(table._sizeMonomialArray, 20u);
    EXPECT_EQ(table._numMaxColumn, 10);
    // Row 1 is x2 times the numbers 0 to 9. At column 5, x1*x2 becomes x1*x2^2, number 11.
    EXPECT_EQ(table._tabulatedProduct[1], (std::vector<int>{1, 4, 5, 6, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(table._tabulatedProduct[3], (std::vector<int>{3, 6, 8, 9, 12, 14, 15, 17, 18, 19}));
    EXPECT_EQ(table.multNumMonomial(5, 2), 13);
    // x1*x2 times x0*x2 is x0*x1*x2^2. Its degree is 4, so its number lies beyond the 20 decoded
    // monomials.
    EXPECT_EQ(table.multNumMonomial(5, 6), 24);
    EXPECT_EQ(table.multNumMonomial(6, 5), 24);
    // A product past the counting table grows it to that degree and widens the table.
    EXPECT_EQ(table.multNumMonomial(19, 19), Monomial::varlistToInt(std::vector<std::uint8_t>{6, 0, 0}.data()));
    EXPECT_EQ(Monomial::getMaxDegree(), 6);
    // Number 19 is x0^3, so the product was x0^6. The columns again end one degree below the
    // maximum, at the 56 monomials of degree at most 5.
    EXPECT_EQ(table._numMaxColumn, Monomial::getNbMonomial(5, 4));
    // Looking up the first undecoded number extends the table first.
    int next = int(table._sizeMonomialArray);
    Monomial* m = table.getNumMonomial(next);
    EXPECT_EQ(m->monomialToInt(), next);
}

TEST_F(MonomialArrayTest, TabulatedProductsAgreeWithRecordsAtEveryThreadCount) {
    const long minProducts = MonomialArray::PARALLEL_MIN_PRODUCTS;
    MonomialArray::PARALLEL_MIN_PRODUCTS = 0;
    for (int threads : {1, 3, 8}) {
        F4::NB_THREAD = threads;
        Monomial::initMonomial(4, 1);
        {
            // The inner block destroys the table before the check below it. Its destructor ends
            // the context, which is why each round calls initMonomial again.
            MonomialArray table(4, 1000, 0);
            Monomial::setNbMonomial(5);
            table.setMonomialArray();
            for (int r = 0; r < table._numMaxRow; ++r)
                for (int c = 0; c < table._numMaxColumn; ++c)
                    ASSERT_EQ(table._tabulatedProduct[r][std::size_t(c)],
                              Monomial::varlistToInt(table[r]._varlist, table[c]._varlist))
                        << "threads " << threads << " row " << r << " column " << c;
        }
        EXPECT_EQ(Monomial::getNbVariable(), 0) << "the table's teardown ends the context";
    }
    F4::NB_THREAD = 1;
    MonomialArray::PARALLEL_MIN_PRODUCTS = minProducts;
}

TEST_F(MonomialArrayTest, TableProductPastExponent255IsRefused) {
    Monomial::initMonomial(1, 1);
    MonomialArray table(1, 1000, 0);
    Monomial::setNbMonomial(256);
    table.setMonomialArray();
    // With one variable a number is its exponent: 1 + 254 = 255 still fits, 1 + 255 does not.
    EXPECT_EQ(table.multNumMonomial(1, 254), 255);
    EXPECT_THROW(table.multNumMonomial(1, 255), std::overflow_error);
}

}  // namespace
