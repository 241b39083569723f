// The engine's steps one at a time on hand-made ideals: the pair update with its criteria,
// simplify's placeholders, the row layout of a step and its read-back.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <velmora/ElementPrime.h>
#include <velmora/Ideal.h>
#include <velmora/Monomial.h>
#include <velmora/Polynomial.h>

using F4::ElementPrime;
using F4::Ideal;
using F4::Monomial;
using F4::Polynomial;
using E = ElementPrime<int>;

namespace {

class IdealTest : public ::testing::Test {
protected:
    void SetUp() override {
        E::setModulo(65521);
        Monomial::freeMonomial();
        Monomial::initMonomial(3, 1);
        auto* vars = new std::string[3]{"x0", "x1", "x2"};
        Monomial::setVariable(vars);
        ideal = new Ideal<E>(std::vector<Polynomial<E>>{}, 3, 100000, 0);
    }
    void TearDown() override { delete ideal; }

    // Appends a polynomial as the engine does and runs the pair update on it.
    int add(const std::string& text, bool checkRedundant) {
        Polynomial<E> p(text);
        p.normalize();
        ideal->_taggedPolynomialArray.emplace_back(p);
        ideal->_total.push_back(ideal->_numPol);
        ideal->update(ideal->_numPol, checkRedundant, stat);
        ++ideal->_numTot;
        return ideal->_numPol++;
    }
    int number(const std::string& monomial) {
        Monomial m;
        m.allocate();
        m.setMonomial(monomial);
        int n = m.monomialToInt();
        m.erase();
        return n;
    }
    // The queued pairs as (lcm number, p1, p2), in queue order.
    std::vector<std::tuple<int, int, int>> queue() {
        std::vector<std::tuple<int, int, int>> out;
        auto* node = ideal->_criticalPairsQueue._root;
        if (node)
            while (node->_left) node = node->_left;
        while (node) {
            out.emplace_back(node->_criticalPair._lcm.monomialToInt(), node->_criticalPair._p1, node->_criticalPair._p2);
            if (node->_right) {
                node = node->_right;
                while (node->_left) node = node->_left;
            } else {
                while (node->_parent && node->_parent->_right == node) node = node->_parent;
                node = node->_parent;
            }
        }
        return out;
    }
    std::vector<int> basisLeadingMonomials() {
        std::vector<int> out;
        for (int j : ideal->_basis)
            out.push_back(ideal->_taggedPolynomialArray[std::size_t(ideal->_total[std::size_t(j)])]
                              ._polynomial._head->_term._numMonomial);
        return out;
    }
    std::string text(int index) {
        std::ostringstream os;
        Polynomial<E>::printTerms(os, ideal->_taggedPolynomialArray[std::size_t(index)]._polynomial._head);
        return os.str();
    }

    Ideal<E>* ideal = nullptr;
    F4::Stat stat;
};

TEST_F(IdealTest, PurgeRemovesPairsThatTheNewLeadingMonomialMakesUseless) {
    int g1 = add("x0*x1+1", false), g2 = add("x1*x2+1", false);
    ASSERT_EQ(queue(), (std::vector<std::tuple<int, int, int>>{{number("x0*x1*x2"), g2, g1}}));
    // LM x0*x1 keeps it: lcm(h, g2) equals the pair's lcm.
    add("x0*x1+x2", false);
    auto q = queue();
    EXPECT_EQ(std::count_if(q.begin(), q.end(), [&](auto& t) { return std::get<1>(t) == g2 && std::get<2>(t) == g1; }), 1);
    // LM x1 removes it (both notes, at x0 and at x2).
    add("x1+x2", false);
    q = queue();
    EXPECT_EQ(std::count_if(q.begin(), q.end(), [&](auto& t) { return std::get<1>(t) == g2 && std::get<2>(t) == g1; }), 0);
    EXPECT_EQ(stat._pairsQueueLength, int(q.size()));
}

TEST_F(IdealTest, CoprimePairsAreNotQueuedAndBlockTheirMultiples) {
    int g1 = add("x0*x1+1", false);
    add("x1^2+1", false);
    const auto before = queue();
    int h = add("x0^2+x2", false);
    auto q = queue();
    std::set<std::tuple<int, int, int>> added(q.begin(), q.end());
    for (auto& t : before) added.erase(t);
    EXPECT_EQ(added, (std::set<std::tuple<int, int, int>>{{number("x0^2*x1"), h, g1}}));
    EXPECT_EQ(ideal->_numGen, 3);
}

TEST_F(IdealTest, OfEqualLcmsOnlyThePairWithTheLatestBasisElementStays) {
    add("x0+1", true);
    int g2 = add("x1+1", true);
    ASSERT_TRUE(queue().empty());  // coprime
    int h = add("x0*x1+x2", true);
    EXPECT_EQ(queue(), (std::vector<std::tuple<int, int, int>>{{number("x0*x1"), h, g2}}));
    EXPECT_EQ(ideal->_numGen, 2) << "a redundant input does not join the basis";
}

TEST_F(IdealTest, NewGeneratorRemovesTheBasisElementsItsLeadingMonomialDivides) {
    add("x0*x1+1", false);
    add("x1^2+1", false);
    add("x0*x1*x2+1", false);
    stat._nbPurged = 0;
    add("x0*x1+x2", false);
    EXPECT_EQ(basisLeadingMonomials(), (std::vector<int>{number("x1^2"), number("x0*x1")}));
    EXPECT_EQ(stat._nbPurged, 2);
    EXPECT_EQ(ideal->_numGen, 2);
}

TEST_F(IdealTest, SimplifyCreatesPlaceholdersAndReusesThem) {
    int p = add("x1+x2", false);
    Monomial u;
    u.allocate();
    u.setMonomial(std::string("x0"));
    int a = ideal->simplify(u, p);
    EXPECT_EQ(a, p + 1);
    EXPECT_EQ(text(a), "(1*x0^1*x1^1) + (1*x0^1*x2^1)");
    EXPECT_EQ(ideal->_taggedPolynomialArray[std::size_t(p)]._simplyrules[0], a);
    EXPECT_EQ(ideal->simplify(u, p), a);
    EXPECT_EQ(ideal->_numPol, a + 1);
    // x2^2 * P: the first placeholder (x2 * P) stays empty, the second holds the product.
    u.setMonomial(std::string("x2^2"));
    int b = ideal->simplify(u, p);
    EXPECT_EQ(b, a + 2);
    EXPECT_EQ(ideal->_taggedPolynomialArray[std::size_t(a + 1)]._polynomial._size, 0);
    EXPECT_EQ(text(b), "(1*x1^1*x2^2) + (1*x2^3)");
    // x0*x2 * P follows rule x2 first (to the empty placeholder), then builds from P.
    u.setMonomial(std::string("x0*x2"));
    int c = ideal->simplify(u, p);
    EXPECT_EQ(ideal->_taggedPolynomialArray[std::size_t(a + 1)]._simplyrules[0], c);
    EXPECT_EQ(text(c), "(1*x0^1*x1^1*x2^1) + (1*x0^1*x2^2)");
    // The constant multiplier gives the polynomial itself.
    u.reset();
    EXPECT_EQ(ideal->simplify(u, p), p);
    u.erase();
}

TEST_F(IdealTest, TransformPicksTheSparsestRowOfAGroupAsPivot) {
    // Three rows with leading monomial x0^2 and 5, 3 and 3 terms, plus one reducer row.
    int r5 = add("x0^2+x0*x1+x1^2+x0*x2+x2^2", false);
    int r3a = add("x0^2+x0*x1+x2^2", false);
    int r3b = add("x0^2+x1^2+x2^2", false);
    int red = add("x0*x1+x2^2", false);
    ideal->_matMons.reset();
    ideal->_matPols.reset();
    int pivots = 0;
    for (int r : {r5, r3a, r3b, red}) {
        auto& poly = ideal->_taggedPolynomialArray[std::size_t(r)]._polynomial;
        ideal->_matPols.insert(r, poly._head->_term._numMonomial, poly._size);
        for (auto* n = poly._head; n; n = n->_next) {
            int res = ideal->_matMons.insert(n->_term._numMonomial, n == poly._head);
            if (n == poly._head && res != 1) ++pivots;
        }
    }
    ASSERT_EQ(pivots, 2);
    const int height = 4, width = int(ideal->_matMons.size());
    F4::Matrix<E> m(height, width);
    const std::size_t columns = std::size_t(width), rows = std::size_t(height);
    std::vector<int> c2m(columns), m2c(columns), toMon(columns), start(rows), end(columns);
    double density = ideal->transform(m, toMon.data(), pivots, c2m.data(), m2c.data(), start.data(), end.data());
    EXPECT_DOUBLE_EQ(density, 100.0 * (5 + 3 + 3 + 2) / (4.0 * width));
    // Row 0: the 3-term row with the larger index; rows 2 and 3: the other 3-term row, then the 5-term row.
    auto rowHas = [&](int row, const std::string& monomial) {
        for (int c = 0; c < width; ++c)
            if (toMon[std::size_t(c)] == number(monomial)) return !m._matrix[row][c2m[std::size_t(c)]].isZero();
        return false;
    };
    EXPECT_TRUE(rowHas(0, "x1^2") && !rowHas(0, "x0*x1"));  // r3b
    EXPECT_TRUE(rowHas(1, "x0*x1") && !rowHas(1, "x0^2"));  // the reducer
    EXPECT_TRUE(rowHas(2, "x0*x1") && !rowHas(2, "x1^2"));  // r3a
    EXPECT_TRUE(rowHas(3, "x0*x2"));                        // r5
    // Pivot columns first, then the others; _endCol closes each group.
    EXPECT_EQ(toMon[std::size_t(m2c[0])], number("x0^2"));
    EXPECT_EQ(toMon[std::size_t(m2c[1])], number("x0*x1"));
    EXPECT_EQ(end[0], 4);
    EXPECT_EQ(end[1], 4);
    EXPECT_EQ(start[0], 2);
}

TEST_F(IdealTest, ColumnLayoutWithInterleavedPivots) {
    // Pivot columns at logical 0 and 2, the others at 1 and 3.
    int a = add("x0^2+x0*x1+x2^2", false);  // columns x0^2 (pivot), x0*x1, x2^2
    int b = add("x1^2+x2^2", false);         // x1^2 (pivot): logical order x0^2, x0*x1, x1^2, x2^2
    ideal->_matMons.reset();
    ideal->_matPols.reset();
    for (int r : {a, b}) {
        auto& poly = ideal->_taggedPolynomialArray[std::size_t(r)]._polynomial;
        ideal->_matPols.insert(r, poly._head->_term._numMonomial, poly._size);
        for (auto* n = poly._head; n; n = n->_next) ideal->_matMons.insert(n->_term._numMonomial, n == poly._head);
    }
    F4::Matrix<E> m(2, 4);
    std::vector<int> c2m(4), m2c(4), toMon(4), start(2), end(4);
    double density = ideal->transform(m, toMon.data(), 2, c2m.data(), m2c.data(), start.data(), end.data());
    EXPECT_EQ(c2m, (std::vector<int>{0, 2, 1, 3}));
    EXPECT_EQ(start, (std::vector<int>{2, 3}));
    EXPECT_EQ(end[2], 1);
    EXPECT_EQ(end[3], 2);
    EXPECT_DOUBLE_EQ(density, 62.5);
}

}  // namespace
