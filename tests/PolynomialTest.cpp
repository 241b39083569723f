/*
 * Checks that polynomial texts are parsed, reduced modulo a prime, printed and normalized as
 * expected, and that bad texts are refused with the right exception type, message and offset. A
 * text enters through the Polynomial constructor and comes back through printPolynomial, so many
 * expectations compare strings. Two pieces of static state drive both directions: the variable
 * names in the monomial context, installed by the fixture, and the modulus of each ElementPrime
 * width. Both have to be set before a polynomial is built. The fixture frees only the monomial
 * context, so tests set the modulus they need themselves.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <velmora/ElementPrime.h>
#include <velmora/Monomial.h>
#include <velmora/ParseError.h>
#include <velmora/Polynomial.h>
#include "TestUtil.h"

using F4::ElementPrime;
using F4::Monomial;
using F4::Polynomial;

namespace {

// Installs the variable names for one test and tears the context down afterwards.
class PolynomialTest : public ::testing::Test {
protected:
    // Frees any earlier context first, since the number of variables is fixed by initMonomial. The
    // position of a name is its variable index, and index 0 is the greatest variable in the order.
    // The names are copied into a new[] array, so the argument need not outlive the call.
    void use(const std::vector<std::string>& names) {
        Monomial::freeMonomial();
        Monomial::initMonomial(int(names.size()), 1);
        auto* vars = new std::string[names.size()];
        for (std::size_t i = 0; i < names.size(); ++i) vars[i] = names[i];
        Monomial::setVariable(vars);
    }
    void TearDown() override { Monomial::freeMonomial(); }

    template <typename T>
    static std::string print(const Polynomial<T>& p) {
        std::ostringstream os;
        p.printPolynomial(os);
        return os.str();
    }
};

TEST_F(PolynomialTest, ReadsTheTextsOfTheTable) {
    use({"x", "y", "z"});
    // Coefficients print in the symmetric range, -3 to 3 for modulus 7. That is why -5 appears as
    // 2 and 2*3 = 6 as -1.
    ElementPrime<int>::setModulo(7);
    struct Case {
        const char* text;
        const char* printed;
    } cases[] = {
        {"-x^3+3*x*y-5", "(-1*x^3) + (3*x^1*y^1) + (2*1)"},
        {"3*x^2*y", "(3*x^2*y^1)"},
        {"x", "(1*x^1)"},
        {"-y^2", "(-1*y^2)"},
        {"7", "(0*1)"},                     // zero in the field: the zero polynomial
        {"0", "(0*1)"},
        {"x-x", "(0*1)"},
        {"0*x^2+x", "(1*x^1)"},
        {"x ^ 2 + 1", "(1*x^2) + (1*1)"},   // whitespace anywhere
        {"x*y+y*x", "(2*x^1*y^1)"},         // like terms combine
        {"x*y*x", "(1*x^2*y^1)"},           // repeated variables add
        {"x*3", "(3*x^1)"},                 // a number anywhere is a coefficient
        {"3x", "(3*x^1)"},
        {"x+-y", "(1*x^1) + (-1*y^1)"},     // sign runs combine
        {"x--y", "(1*x^1) + (1*y^1)"},
        {"+x", "(1*x^1)"},
        {"12345678901*x", "(3*x^1)"},       // read exactly: 12345678901 = 3 mod 7
        {"2*3*x", "(-1*x^1)"},
        {"(1*x^2*y^1) + (-1*1)", "(1*x^2*y^1) + (-1*1)"},  // the library's own output
        {"(3)*x", "(3*x^1)"},
        {"z^1*x^1", "(1*x^1*z^1)"},
        {"", ""},
    };
    for (const auto& c : cases) {
        Polynomial<ElementPrime<int>> p{std::string(c.text)};
        // Terms print in decreasing monomial order whatever the order of the text. A polynomial
        // that cancels to zero prints as (0*1), while the empty text has no term and prints
        // nothing.
        EXPECT_EQ(print(p), c.printed) << "text \"" << c.text << "\"";
    }
}

TEST_F(PolynomialTest, LongestNameWins) {
    use({"x1", "x10", "x11"});
    ElementPrime<int>::setModulo(65521);
    // Stopping at x1 inside x10 would leave a stray 0, so the longest matching name has to be
    // taken. The output follows the variable order, which puts x1 before x11.
    Polynomial<ElementPrime<int>> p{std::string("x10*x1^2+x11-x1")};
    EXPECT_EQ(print(p), "(1*x1^2*x10^1) + (-1*x1^1) + (1*x11^1)");
}

TEST_F(PolynomialTest, RejectsMalformedTextsWithPositionedMessages) {
    use({"x", "y"});
    ElementPrime<int>::setModulo(7);
    struct Case {
        const char* text;
        const char* message;  // expected part of the message
        // Counted from 0, while the position in the message counts from 1: the z of "x*z+1" has
        // offset 2 and position 3. For a sign run or an open parenthesis it marks where that
        // construct starts.
        std::size_t offset;
        // Selects the exception type: true for PolynomialRangeError, false for
        // PolynomialSyntaxError. In "x^200*x^56" each exponent is valid and only the sum, 256, is
        // too large, so the offset is that of the second factor.
        bool range;
    } cases[] = {
        {"x*z+1", "unknown variable 'z' at position 3 in \"x*z+1\"", 2, false},
        {"x^", "exponent with no digits after '^' at position 3", 2, false},
        {"x^-1", "exponent with no digits", 2, false},
        {"x+", "sign with no term after it at position 2", 1, false},
        {"x+ -", "sign with no term after it", 1, false},
        {"x&y", "unexpected character '&' at position 2", 1, false},
        {"x*", "missing factor at the end", 2, false},
        {"*x", "missing factor before '*'", 0, false},
        {"(x+1)", "'+' inside a parenthesised term", 2, false},
        {"(x", "'(' without its ')'", 0, false},
        {"x)", "unmatched ')'", 1, false},
        {"2^3", "a number cannot carry an exponent", 1, false},
        {"x^256", "exponent 256 of 'x' above 255", 2, true},
        {"x^200*x^56", "exponent of 'x' above 255 in one term", 6, true},
        {"x^99999999999", "too large", 2, true},
    };
    for (const auto& c : cases) {
        try {
            Polynomial<ElementPrime<int>> p{std::string(c.text)};
            // Reached only when the constructor accepts the text; without it a missing exception
            // would pass unnoticed.
            ADD_FAILURE() << "no error for \"" << c.text << "\"";
        } catch (const F4::PolynomialSyntaxError& e) {
            EXPECT_FALSE(c.range) << c.text;
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(e.position().offset, c.offset) << c.text;
        } catch (const F4::PolynomialRangeError& e) {
            EXPECT_TRUE(c.range) << c.text;
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(e.position().offset, c.offset) << c.text;
        }
    }
    // Control characters are shown as \xHH: printed raw, a NUL byte would end the message.
    try {
        // The explicit length keeps the NUL inside the string. Built from the literal alone, the
        // text would end at "x+" and raise the error for a sign without a term.
        Polynomial<ElementPrime<int>> p{std::string("x+\0y", 4)};
        ADD_FAILURE() << "no error for a NUL byte";
    } catch (const F4::PolynomialSyntaxError& e) {
        EXPECT_STREQ(e.what(), "unexpected character '\\x00' at position 3 in \"x+\\x00y\"");
    }
    // So are the bytes that are not UTF-8; UTF-8 characters are shown as they are.
    EXPECT_EQ(F4::visibleText("\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x98\x80"), "\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x98\x80");
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // the b would join \xFF.
    EXPECT_EQ(F4::visibleText("a\xFF" "b\xC3"), "a\\xffb\\xc3");     // not UTF-8; a cut sequence at the end
    EXPECT_EQ(F4::visibleText("\xE2\x82" "x"), "\\xe2\\x82x");      // a cut sequence
    EXPECT_EQ(F4::visibleText("\xC0\xAF\xED\xA0\x80"), "\\xc0\\xaf\\xed\\xa0\\x80");  // overlong, surrogate
}

TEST_F(PolynomialTest, DegreeAbove32767IsOutOfRange) {
    std::vector<std::string> names;
    for (int i = 0; i < 130; ++i) names.push_back("v" + std::to_string(i));
    use(names);
    ElementPrime<int>::setModulo(7);
    std::string text;
    // Each exponent is at its limit of 255, so only the total can fail: 130 * 255 = 33150. With
    // 128 variables it would be 32640, still in range.
    for (int i = 0; i < 130; ++i) text += (i ? "*v" : "v") + std::to_string(i) + "^255";
    EXPECT_THROW(Polynomial<ElementPrime<int>>{text}, std::out_of_range);
}

TEST_F(PolynomialTest, NormalizeMakesMonicAtEachWidth) {
    use({"x", "y"});
    ElementPrime<short>::setModulo(7);
    Polynomial<ElementPrime<short>> p{std::string("-x^3+3*x*y-5")};
    // The leading -1 is its own inverse, so normalizing flips every sign: 3 becomes -3 and 2
    // becomes -2.
    p.normalize();
    EXPECT_EQ(print(p), "(1*x^3) + (-3*x^1*y^1) + (-2*1)");

    ElementPrime<long>::setModulo(4294967291L);
    Polynomial<ElementPrime<long>> q{std::string("2*x+3")};
    q.normalize();
    // 3/2 mod p = (p + 3) / 2 = 2147483647, which is p/2 + 2 above p/2: -2147483644
    EXPECT_EQ(print(q), "(1*x^1) + (-2147483644*1)");

    ElementPrime<int>::setModulo(65521);
    // 65520 is -1 modulo 65521, so 32760 turns into -32760. Both are the ends of the symmetric
    // range, (65521 - 1) / 2 on either side of zero.
    Polynomial<ElementPrime<int>> r{std::string("65520*x^2+32760*y")};
    r.normalize();
    EXPECT_EQ(print(r), "(1*x^2) + (-32760*y^1)");
}

// print, parse, print gives the same text, over random polynomials at each width.
template <typename T>
void roundTrip(long p, std::mt19937_64& rng) {
    ElementPrime<T>::setModulo(T(p));
    // Draws from the whole symmetric range, for example -125 to 125 for modulus 251, including 0
    // and both ends.
    std::uniform_int_distribution<long> coef(-(p / 2), p / 2);
    std::uniform_int_distribution<int> exp(0, 4), count(1, 8);
    for (int i = 0; i < 200; ++i) {
        std::string text;
        int terms = count(rng);
        for (int t = 0; t < terms; ++t) {
            // A negative coefficient after the joining "+" gives a "+-" run, and exponents may be
            // 0, so the input is deliberately not in printed form. Repeated monomials can occur
            // and have to be combined.
            text += (t ? "+" : "") + std::to_string(coef(rng)) + "*x^" + std::to_string(exp(rng)) + "*y^" +
                    std::to_string(exp(rng)) + "*z^" + std::to_string(exp(rng));
        }
        Polynomial<ElementPrime<T>> a{text};
        std::ostringstream once;
        a.printPolynomial(once);
        Polynomial<ElementPrime<T>> b{once.str()};
        std::ostringstream twice;
        b.printPolynomial(twice);
        // The first parse may reorder and merge terms, so the random text itself is not compared;
        // its first printout is already in final form and must survive another round. A fatal
        // assertion leaves only this function, and the caller goes on with the next width.
        ASSERT_EQ(once.str(), twice.str()) << "from \"" << text << "\"";
        // Terms strictly decrease and no coefficient is zero unless it is the zero polynomial.
        int last = -1;
        for (auto* node = b._polynomial._head; node; node = node->_next) {
            if (last >= 0) {
                // Strictly smaller rules out both a wrong order and the same monomial appearing
                // twice.
                ASSERT_LT(node->_term._numMonomial, last);
            }
            last = node->_term._numMonomial;
            // A single term may be the zero polynomial, which is stored as a term with coefficient
            // 0.
            if (b._polynomial._size > 1) {
                ASSERT_FALSE(node->_term._coefficient.isZero());
            }
        }
    }
}

TEST_F(PolynomialTest, PrintParsePrintRoundTrips) {
    SCOPED_TRACE(velmora_test::seedTrace());
    use({"x", "y", "z"});
    auto rng = velmora_test::makeRng();
    // The three widths draw from one generator, so changing their order or the number of draws
    // changes the later polynomials for a given seed.
    roundTrip<short>(251, rng);
    roundTrip<int>(65521, rng);
    roundTrip<long>(4294967291L, rng);
}

TEST_F(PolynomialTest, ReadCoefficientAndTermText) {
    use({"x", "y"});
    // The modulus is large enough for the small coefficients below to stay as written, -12
    // included.
    ElementPrime<int>::setModulo(65521);
    const std::pair<const char*, int> cases[] = {{"x", 1}, {"-x^2", -1}, {"+y", 1}, {"0*x", 0}, {"-12*x*y", -12}, {"7", 7}};
    for (const auto& c : cases) {
        F4::Term<ElementPrime<int>> t;
        t.readCoefficient(c.first);
        EXPECT_EQ(t._coefficient._element, c.second) << c.first;
    }
    F4::Term<ElementPrime<int>> t{std::string("5*x*y^2")};
    EXPECT_EQ(t._coefficient._element, 5);
    // x*y^2 has exponents {1, 2}. Six monomials have degree at most 2 and y^3 comes next, so its
    // number is 7.
    EXPECT_EQ(t._numMonomial, Monomial::varlistToInt(std::vector<std::uint8_t>{1, 2}.data()));
    EXPECT_THROW(F4::Term<ElementPrime<int>>{std::string("x+y")}, std::invalid_argument);
}

TEST_F(PolynomialTest, LongTextsAreQuotedAsExcerpts) {
    use({"x"});
    ElementPrime<int>::setModulo(7);
    std::string text(200, 'x');
    // Turns the odd positions into signs, giving "x+x+...". With "+q" appended, the unknown name
    // stands at offset 201, far from the start.
    for (std::size_t i = 1; i < text.size(); i += 2) text[i] = '+';
    text += "+q";
    try {
        Polynomial<ElementPrime<int>> p{text};
        FAIL();
    } catch (const std::invalid_argument& e) {
        std::string m = e.what();
        EXPECT_NE(m.find("unknown variable 'q'"), std::string::npos);
        // The text alone has 202 characters, so this bound fails if the message quotes it whole.
        EXPECT_LT(m.size(), 160u) << m;
        EXPECT_NE(m.find("...x+x+"), std::string::npos) << m;
    }
}

}  // namespace
