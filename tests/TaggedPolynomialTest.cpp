/*
 * Checks construction, printing, copying and failed allocation of TaggedPolynomial, a polynomial
 * together with an array of one link per variable. The number of variables, their names and the
 * modulus are static state, so a test calls use() before it builds any polynomial. Equality is
 * mostly judged on printed text, which covers terms and links together.
 */
#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <velmora/ElementPrime.h>
#include <velmora/Monomial.h>
#include <velmora/Polynomial.h>
#include <velmora/TaggedPolynomial.h>

using F4::ElementPrime;
using F4::Monomial;
using F4::Polynomial;
using F4::TaggedPolynomial;

namespace {

using P = ElementPrime<int>;

class TaggedPolynomialTest : public ::testing::Test {
protected:
    // Clears the monomial state first so that nothing from an earlier test remains, then sets
    // names and coefficients modulo 7. An empty list is valid and gives zero variables.
    void use(const std::vector<std::string>& names) {
        Monomial::freeMonomial();
        Monomial::initMonomial(int(names.size()), 1);
        auto* vars = new std::string[names.size()];
        for (std::size_t i = 0; i < names.size(); ++i) vars[i] = names[i];
        Monomial::setVariable(vars);
        P::setModulo(7);
    }
    void TearDown() override { Monomial::freeMonomial(); }

    static std::string print(const TaggedPolynomial<P>& t) {
        std::ostringstream os;
        os << t;
        return os.str();
    }
};

TEST_F(TaggedPolynomialTest, PrintsTermsAndLinks) {
    use({"x", "y"});
    const TaggedPolynomial<P> t(Polynomial<P>("x^2-1"));
    // Both links start at -1, one for x and one for y. The constant prints as -1, not as 6, its
    // equal modulo 7.
    EXPECT_EQ(print(t), "polynomial: (1*x^2) + (-1*1)\nSimplyrules: [-1, -1]");
    EXPECT_EQ(t._polynomial._size, 2);
    EXPECT_EQ(t._polynomial._beforeBegin, nullptr);

    const TaggedPolynomial<P> empty;
    EXPECT_EQ(empty._polynomial._head, nullptr);
    EXPECT_EQ(empty._polynomial._size, 0);
    EXPECT_EQ(print(empty), "polynomial: \nSimplyrules: [-1, -1]");
}

TEST_F(TaggedPolynomialTest, NoVariables) {
    use({});
    const TaggedPolynomial<P> t(Polynomial<P>("3"));
    EXPECT_EQ(print(t), "polynomial: (3*1)\nSimplyrules: []");
}

// The source polynomial may go away; the copy of a tagged polynomial is independent.
TEST_F(TaggedPolynomialTest, CopiesAreDeep) {
    use({"x", "y", "z"});
    // Built from a polynomial that is destroyed at the end of the inner block, so shared nodes
    // would be dangling by the time the source is copied.
    TaggedPolynomial<P>* source;
    {
        Polynomial<P> p("x*y+2*z+1");
        source = new TaggedPolynomial<P>(p);
    }
    source->_simplyrules[0] = 3;
    // The source gets a node in front of its head, which a copy must not take over: its
    // _beforeBegin is null again.
    source->_polynomial._beforeBegin = new F4::NodeList<P>{};
    source->_polynomial._beforeBegin->_next = source->_polynomial._head;

    TaggedPolynomial<P> copy(*source);
    EXPECT_EQ(copy._polynomial._beforeBegin, nullptr);
    EXPECT_NE(copy._polynomial._head, source->_polynomial._head);
    EXPECT_NE(copy._simplyrules, source->_simplyrules);
    EXPECT_EQ(print(copy), print(*source));
    EXPECT_EQ(print(copy), "polynomial: (1*x^1*y^1) + (2*z^1) + (1*1)\nSimplyrules: [3, -1, -1]");

    // Changing a link and a coefficient in the copy must leave the source as it was; deleting the
    // source must then leave the copy intact.
    copy._simplyrules[1] = 5;
    copy._polynomial._head->_term._coefficient = 4L;
    EXPECT_EQ(print(*source), "polynomial: (1*x^1*y^1) + (2*z^1) + (1*1)\nSimplyrules: [3, -1, -1]");
    EXPECT_EQ(print(copy), "polynomial: (4*x^1*y^1) + (2*z^1) + (1*1)\nSimplyrules: [3, 5, -1]");
    delete source;
    EXPECT_EQ(print(copy), "polynomial: (4*x^1*y^1) + (2*z^1) + (1*1)\nSimplyrules: [3, 5, -1]");
}

// The engine's array grows by copying its entries.
TEST_F(TaggedPolynomialTest, ArrayGrowthKeepsEveryEntry) {
    use({"x", "y"});
    // Nothing is reserved, so the vector reallocates repeatedly while it grows. Entry k stores k
    // in link k % 2 and leaves the other at -1: entry 5 has links [-1, 5] and two terms, entry 4
    // has [4, -1] and one.
    std::vector<TaggedPolynomial<P>> array;
    for (int k = 0; k < 300; ++k) {
        array.emplace_back(Polynomial<P>(k % 2 ? "x+1" : "y"));
        array.back()._simplyrules[k % 2] = k;
    }
    for (int k = 0; k < 300; ++k) {
        const TaggedPolynomial<P>& t = array[std::size_t(k)];
        EXPECT_EQ(t._simplyrules[k % 2], k);
        EXPECT_EQ(t._simplyrules[1 - k % 2], -1);
        EXPECT_EQ(t._polynomial._size, k % 2 ? 2 : 1);
    }
}

TEST_F(TaggedPolynomialTest, NegativeVariableCountRaises) {
    use({"x"});
    // The polynomial is built while the count is still valid. With -1 the array allocation for the
    // links throws, both in the default constructor and after the terms have been copied.
    Polynomial<P> p("x+1");
    Monomial::setNbVariable(-1);
    EXPECT_THROW(TaggedPolynomial<P>{}, std::bad_array_new_length);
    EXPECT_THROW(TaggedPolynomial<P>{p}, std::bad_array_new_length);  // the copied terms are freed
    // The count is restored before p is destroyed and before TearDown frees the monomial state.
    Monomial::setNbVariable(1);
}

}  // namespace
