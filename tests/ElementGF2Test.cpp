/*
 * Checks the arithmetic, printing and decimal reading of a two-valued field element against bool
 * operators and fixed texts. Operands are built by assignment from a bool, and the results are
 * read from the stored bit or through the predicates. Each test makes its own elements, so the
 * tests depend on no shared state or order.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include <velmora/ElementGF2.h>

using F4::ElementGF2;

namespace {

ElementGF2 make(bool v) {
    ElementGF2 e;
    e = v;
    return e;
}

TEST(ElementGF2, ArithmeticIsXorAndAnd) {
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
            EXPECT_EQ((make(a) * make(b))._element, bool(a & b));
            ElementGF2 p = make(a);
            p *= make(b);
            EXPECT_EQ(p._element, bool(a & b));
            EXPECT_EQ((-make(a))._element, bool(a));
            for (int c = 0; c < 2; ++c) {
                // addMult changes v in place, so v is rebuilt for each c. With a = b = c = 1 the
                // result is 1 ^ (1 & 1) = 0.
                ElementGF2 v = make(a);
                v.addMult(make(b), make(c));
                EXPECT_EQ(v._element, bool(a ^ (b & c))) << a << " + " << b << "*" << c;
            }
        }
}

TEST(ElementGF2, ZeroOneAndInverse) {
    ElementGF2 e;
    e.setZero();
    EXPECT_TRUE(e.isZero());
    EXPECT_FALSE(e.isOne());
    e.inverse();  // 0 stays 0, no check
    EXPECT_TRUE(e.isZero());
    e.setOne();
    EXPECT_TRUE(e.isOne());
    EXPECT_FALSE(e.isZero());
    e.inverse();
    EXPECT_TRUE(e.isOne());
    e.normalize();
    EXPECT_TRUE(e.isOne());
}

TEST(ElementGF2, PrintsZeroOrOne) {
    std::ostringstream os;
    os << make(true) << ' ' << make(false);
    // No space is expected before this last 1, because printElementGF2 writes the digit alone.
    make(true).printElementGF2(os);
    EXPECT_EQ(os.str(), "1 01");
}

TEST(ElementGF2, SetDecimalTakesTheParityOfAnyLength) {
    const struct {
        const char* digits;
        bool odd;
    } cases[] = {{"0", false}, {"1", true}, {"2", false}, {"3", true}, {"10", false},
                 {"0007", true}, {"123456789012345678901234567890123456789", true},
                 {"98765432109876543210987654321098765432109876543210", false}};
    for (const auto& c : cases) {
        ElementGF2 e;
        e.setDecimal(c.digits);
        EXPECT_EQ(e._element, c.odd) << c.digits;
    }
    // Only plain digits are accepted: a sign or a leading space is refused just like a letter.
    for (const char* bad : {"", "-3", "1a", " 1", "+1"}) {
        ElementGF2 e;
        EXPECT_THROW(e.setDecimal(bad), std::invalid_argument) << '"' << bad << '"';
    }
    try {
        ElementGF2 e;
        e.setDecimal("12x4");
        FAIL();
    } catch (const std::invalid_argument& err) {
        EXPECT_NE(std::string(err.what()).find("\"12x4\""), std::string::npos) << err.what();
    }
}

}  // namespace
