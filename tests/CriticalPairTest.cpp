#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <velmora/CriticalPair.h>
#include <velmora/ElementPrime.h>
#include <velmora/Monomial.h>
#include <velmora/MonomialArray.h>
#include <velmora/TaggedPolynomial.h>
#include "TestUtil.h"

using F4::CriticalPair;
using F4::ElementPrime;
using F4::Monomial;
using F4::MonomialArray;
using F4::TaggedPolynomial;

namespace {

using P = ElementPrime<int>;
using Exponents = std::vector<int>;

Exponents exponentsOf(const Monomial& m) {
    Exponents e(static_cast<std::size_t>(Monomial::getNbVariable()));
    for (int i = 0; i < Monomial::getNbVariable(); ++i) e[std::size_t(i)] = m.getVarlist(i);
    return e;
}

int degreeOf(const Exponents& e) {
    int d = 0;
    for (int x : e) d += x;
    return d;
}

// A monomial table for n variables and the array of tagged polynomials the pairs refer to.
class CriticalPairTest : public ::testing::Test {
protected:
    std::unique_ptr<MonomialArray> _table;
    std::vector<TaggedPolynomial<P>> _polynomials;

    void use(int n) {
        P::setModulo(7);
        _table = std::make_unique<MonomialArray>(n, 100, 0);
        CriticalPair<P>::MONOMIAL_ARRAY = _table.get();
        CriticalPair<P>::TAGGEG_POLYNOMIAL_ARRAY = &_polynomials;
    }
    void TearDown() override {
        _polynomials.clear();
        CriticalPair<P>::MONOMIAL_ARRAY = nullptr;
        CriticalPair<P>::TAGGEG_POLYNOMIAL_ARRAY = nullptr;
        _table.reset();  // ends the monomial context
    }

    // Appends a polynomial with leading monomial lm and a few smaller terms; returns its
    // index.  Numbering through Monomial only grows the counting table, so the monomial
    // table still has to decode the leading monomial when the pair asks for it.
    int add(const Exponents& lm) {
        std::vector<uint8_t> e(lm.begin(), lm.end());
        const int number = Monomial::varlistToInt(e.data());
        TaggedPolynomial<P> t;
        auto* node = new F4::NodeList<P>{};
        node->_term._coefficient.setOne();
        node->_term._numMonomial = number;
        t._polynomial._head = node;
        t._polynomial._size = 1;
        for (int smaller : {number / 2, 0}) {
            if (smaller >= node->_term._numMonomial || smaller < 0) continue;
            node->_next = new F4::NodeList<P>{};
            node = node->_next;
            node->_term._coefficient.setOne();
            node->_term._numMonomial = smaller;
            ++t._polynomial._size;
        }
        _polynomials.push_back(t);
        return int(_polynomials.size()) - 1;
    }
};

TEST_F(CriticalPairTest, DefaultPair) {
    use(3);
    CriticalPair<P> pair;
    EXPECT_EQ(pair._p1, -1);
    EXPECT_EQ(pair._p2, -1);
    for (const Monomial* m : {&pair._lcm, &pair._u1, &pair._u2}) {
        ASSERT_NE(m->getVarlist(), nullptr);
        EXPECT_EQ(m->getDegree(), 0);
        EXPECT_EQ(exponentsOf(*m), (Exponents{0, 0, 0}));
    }
    EXPECT_NE(pair._lcm.getVarlist(), pair._u1.getVarlist());
    EXPECT_NE(pair._u1.getVarlist(), pair._u2.getVarlist());
}

TEST_F(CriticalPairTest, SetCriticalPairCases) {
    use(3);
    struct Case {
        const char* name;
        Exponents lm1, lm2, lcm, u1, u2;
        bool shared;
    } cases[] = {
        {"x0*x1, x1^2*x2", {1, 1, 0}, {0, 2, 1}, {1, 2, 1}, {0, 1, 1}, {1, 0, 0}, true},
        {"coprime x0^2, x1", {2, 0, 0}, {0, 1, 0}, {2, 1, 0}, {0, 1, 0}, {2, 0, 0}, false},
        {"coprime x0, x1*x2", {1, 0, 0}, {0, 1, 1}, {1, 1, 1}, {0, 1, 1}, {1, 0, 0}, false},
        {"divides x1, x0*x1^3", {0, 1, 0}, {1, 3, 0}, {1, 3, 0}, {1, 2, 0}, {0, 0, 0}, true},
        {"with 1", {0, 0, 0}, {0, 2, 1}, {0, 2, 1}, {0, 2, 1}, {0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int p1 = add(c.lm1), p2 = add(c.lm2);
        CriticalPair<P> pair;
        EXPECT_EQ(pair.setCriticalPair(p1, p2), c.shared);
        EXPECT_EQ(pair._p1, p1);
        EXPECT_EQ(pair._p2, p2);
        EXPECT_EQ(exponentsOf(pair._lcm), c.lcm);
        EXPECT_EQ(exponentsOf(pair._u1), c.u1);
        EXPECT_EQ(exponentsOf(pair._u2), c.u2);
        EXPECT_EQ(pair._lcm.getDegree(), degreeOf(c.lcm));
        EXPECT_EQ(pair._u1.getDegree(), degreeOf(c.u1));
        EXPECT_EQ(pair._u2.getDegree(), degreeOf(c.u2));
    }
}

// p1 = p2: the lcm is the leading monomial and both multipliers are 1; only the constant
// leading monomial counts as coprime with itself (0 = 0 + 0).
TEST_F(CriticalPairTest, SamePolynomialTwice) {
    use(3);
    const int p = add({1, 0, 2}), one = add({0, 0, 0});
    CriticalPair<P> pair;
    EXPECT_TRUE(pair.setCriticalPair(p, p));
    EXPECT_EQ(exponentsOf(pair._lcm), (Exponents{1, 0, 2}));
    EXPECT_EQ(pair._lcm.getDegree(), 3);
    EXPECT_EQ(pair._u1.getDegree(), 0);
    EXPECT_EQ(pair._u2.getDegree(), 0);
    EXPECT_FALSE(pair.setCriticalPair(one, one));
    EXPECT_EQ(pair._lcm.getDegree(), 0);
}

TEST_F(CriticalPairTest, CopyIsDeep) {
    use(3);
    CriticalPair<P> pair;
    pair.setCriticalPair(add({1, 1, 0}), add({0, 2, 1}));
    CriticalPair<P> copy(pair);
    EXPECT_EQ(copy._p1, pair._p1);
    EXPECT_EQ(copy._p2, pair._p2);
    for (auto [a, b] : {std::pair{&copy._lcm, &pair._lcm}, {&copy._u1, &pair._u1}, {&copy._u2, &pair._u2}}) {
        EXPECT_NE(a->getVarlist(), b->getVarlist());
        EXPECT_EQ(exponentsOf(*a), exponentsOf(*b));
        EXPECT_EQ(a->getDegree(), b->getDegree());
    }
    copy._lcm.getVarlist()[0] = 9;
    EXPECT_EQ(pair._lcm.getVarlist(0), 1);
}

// Random leading monomials against the definition: lcm by maxima, multipliers by
// differences, coprime exactly when no variable occurs in both.  The pair's arrays are
// reused from call to call, and the monomial table grows while the pairs are formed.
TEST_F(CriticalPairTest, RandomAgainstDefinition) {
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(4);
    for (int n : {1, 4, 300}) {  // 300: more variables than the scratch kept on the stack
        SCOPED_TRACE(testing::Message() << n << " variables");
        TearDown();
        use(n);
        CriticalPair<P> pair;
        const uint8_t* lcmArray = pair._lcm.getVarlist();
        const int rounds = velmora_test::scaled(n == 300 ? 100 : 400, 20);
        for (int round = 0; round < rounds; ++round) {
            Exponents a(std::size_t(n), 0), b(std::size_t(n), 0);
            // With 300 variables the table decodes every monomial up to the largest degree
            // met, so the leading monomials stay at degree 2 or less there.
            const int factors = n == 300 ? 2 : std::min(n, 4), top = n == 300 ? 2 : 4;
            for (int k = 0; k < factors; ++k) {
                a[rng() % std::size_t(n)] = int(rng() % unsigned(top));
                b[rng() % std::size_t(n)] = int(rng() % unsigned(top));
            }
            const int p1 = add(a), p2 = add(b);
            const std::size_t size = std::size_t(n);
            Exponents lcm(size), u1(size), u2(size);
            bool shared = false;
            for (std::size_t i = 0; i < std::size_t(n); ++i) {
                lcm[i] = std::max(a[i], b[i]);
                u1[i] = lcm[i] - a[i];
                u2[i] = lcm[i] - b[i];
                shared = shared || (a[i] > 0 && b[i] > 0);
            }
            ASSERT_EQ(pair.setCriticalPair(p1, p2), shared) << "round " << round;
            ASSERT_EQ(exponentsOf(pair._lcm), lcm);
            ASSERT_EQ(exponentsOf(pair._u1), u1);
            ASSERT_EQ(exponentsOf(pair._u2), u2);
            ASSERT_EQ(pair._lcm.getDegree(), degreeOf(lcm));
            ASSERT_EQ(pair._u1.getDegree(), degreeOf(u1));
            ASSERT_EQ(pair._u2.getDegree(), degreeOf(u2));
            ASSERT_EQ(pair._lcm.getVarlist(), lcmArray);
        }
    }
}

}  // namespace
