/*
 * These tests check ElementGF2Extension, whose elements are machine words with bit i as the
 * coefficient of the i-th generator power, against a slow reference that works bit by bit. The
 * reference functions build on each other, from carry-less product and long division up to powers,
 * gcd and two irreducibility tests. The modulus and the generator name are static per word type
 * and outlive a test, so code that reduces, parses or prints has to install them first. Typed
 * tests repeat the arithmetic for three word widths. The rest covers printing, parsing and its
 * errors, the reading of the defining polynomial, and irreducibility.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <velmora/ElementGF2Extension.h>
#include <velmora/ParseError.h>
#include "TestUtil.h"

using F4::ElementGF2Extension;

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// ---- Bit-by-bit reference arithmetic on polynomials over GF(2).

int degreeRef(u128 a) {
    for (int i = 127; i >= 0; --i)
        if ((a >> i) & 1) return i;
    // Zero gets degree -1, below the 0 of the constant 1, so the check n < 1 in the irreducibility
    // tests turns both away.
    return -1;
}

// Adds a copy of a, shifted by i, for each set bit i of b, with xor as the addition. For 3 * 3
// this gives 3 ^ 6 = 5, that is (t+1)^2 = t^2+1. Two 64-bit factors reach degree 126, hence the
// 128-bit result.
u128 clmulRef(u64 a, u64 b) {
    u128 r = 0;
    for (int i = 0; i < 64; ++i)
        if ((b >> i) & 1) r ^= u128(a) << i;
    return r;
}

// Long division that keeps the remainder: from the top down, each set bit at or above the modulus
// degree n is cancelled by a shifted modulus. With modulo 0x13, the word 0x10 becomes 0x10 ^ 0x13
// = 3. The modulus must not be zero, since degree -1 would lead to a negative shift.
u64 reduceRef(u128 v, u64 modulo) {
    const int n = degreeRef(modulo);
    for (int i = 127; i >= n; --i)
        if ((v >> i) & 1) v ^= u128(modulo) << (i - n);
    return u64(v);
}

u64 mulRef(u64 a, u64 b, u64 modulo) { return reduceRef(clmulRef(a, b), modulo); }

// Square and multiply: base runs through a, a^2, a^4 and so on, and the factors belonging to set
// bits of e are multiplied into r. For e = 5 these are a and a^4.
u64 powRef(u64 a, u64 e, u64 modulo) {
    u64 r = reduceRef(1, modulo), base = reduceRef(a, modulo);
    for (; e; e >>= 1) {
        if (e & 1) r = mulRef(r, base, modulo);
        base = mulRef(base, base, modulo);
    }
    return r;
}

// Euclid's algorithm. The remainder has a smaller degree than b, so the loop ends, and b is never
// zero when reduceRef divides by it. The only nonzero constant is 1, so coprime inputs give
// exactly 1.
u64 gcdRef(u64 a, u64 b) {
    while (b) {
        const u64 r = reduceRef(a, b);
        a = b;
        b = r;
    }
    return a;
}

// Irreducible by distinct-degree factorisation: no factor of degree d <= n/2, i.e.
// gcd(t^(2^d) - t, P) = 1 for every such d.
bool irreducibleDdf(u64 p) {
    const int n = degreeRef(p);
    if (n < 1) return false;
    u64 h = reduceRef(2, p);
    for (int d = 1; d <= n / 2; ++d) {
        // One squaring per round turns t^(2^(d-1)) into t^(2^d). For 0x15 = (t^2+t+1)^2, round 1
        // finds gcd 1; in round 2 h is t^4 = 5, and 5 ^ 2 = 7 divides 0x15, so the polynomial is
        // refused.
        h = mulRef(h, h, p);
        if (gcdRef(p, h ^ reduceRef(2, p)) != 1) return false;
    }
    return true;
}

// Irreducible by trial division by every polynomial of degree 1 .. n/2.
bool irreducibleTrial(u64 p) {
    const int n = degreeRef(p);
    if (n < 1) return false;
    // If p factors at all, one factor has degree at most n/2, so larger divisors need no try. For
    // n = 1 the loop body never runs and both t and t+1 are accepted.
    for (u64 q = 2; degreeRef(q) <= n / 2; ++q)
        if (reduceRef(p, q) == 0) return false;
    return true;
}

// Writes the summands from the highest power down in a form setModulo can read: 0x13 becomes
// t^4+t+1. The zero polynomial becomes 0 rather than an empty text.
std::string polyText(u64 p, const std::string& t = "t") {
    std::string s;
    for (int i = 63; i >= 0; --i) {
        if (!((p >> i) & 1)) continue;
        if (!s.empty()) s += "+";
        s += i == 0 ? "1" : i == 1 ? t : t + "^" + std::to_string(i);
    }
    return s.empty() ? "0" : s;
}

// Smallest irreducible polynomial of degree n (by the reference test).
u64 firstIrreducible(int n) {
    // The candidates have constant term 1, because without it a polynomial is divisible by t. For
    // n = 1 the search therefore returns t+1.
    for (u64 p = (u64(1) << n) | 1;; p += 2)
        if (irreducibleDdf(p)) return p;
}

template <typename T>
void install(u64 modulo, const std::string& name = "t") {
    // The name has to be in place before setModulo, which parses the text with it. The assertions
    // confirm that the text gave back the same bits and degree. A failed one leaves only this
    // helper, and the calling test goes on.
    ElementGF2Extension<T>::VARIABLE_NAME = name;
    ElementGF2Extension<T>::setModulo(polyText(modulo, name));
    ASSERT_EQ(u64(ElementGF2Extension<T>::MODULO), modulo);
    ASSERT_EQ(int(ElementGF2Extension<T>::MASK_BIT), degreeRef(modulo));
}

template <typename T>
ElementGF2Extension<T> make(u64 v) {
    // Stores the word as it is, without reducing it, so tests can build elements that are not in
    // canonical form.
    ElementGF2Extension<T> e;
    e._element = T(v);
    return e;
}

template <typename T>
u64 parse(const std::string& text) {
    // Goes through assignment from a string, so the result is reduced by the modulus currently
    // installed, and the parser's exceptions reach the caller.
    ElementGF2Extension<T> e;
    e = text;
    return e._element;
}

template <typename T>
std::string print(u64 v) {
    std::ostringstream os;
    os << make<T>(v);
    return os.str();
}

// ---- Arithmetic against the reference, for every width.

template <typename T>
class GF2ExtensionArithmetic : public ::testing::Test {};
using Words = ::testing::Types<unsigned short, unsigned int, unsigned long>;
TYPED_TEST_SUITE(GF2ExtensionArithmetic, Words);

template <typename T>
std::vector<int> degreesFor() {
    // The degrees stay below the word width, so the defining polynomial, with its top bit at
    // position n, still fits in T. Callers take the last entry as the largest degree.
    if (sizeof(T) == 2) return {1, 2, 4, 8, 15};
    if (sizeof(T) == 4) return {9, 16, 17, 31};
    return {20, 32, 33, 63};
}

TYPED_TEST(GF2ExtensionArithmetic, ProductsMatchTheBitByBitReference) {
    using T = TypeParam;
    using E = ElementGF2Extension<T>;
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(sizeof(T));
    const int rounds = velmora_test::scaled(400, 50);
    for (int n : degreesFor<T>()) {
        // An irreducible P and a random P of the same degree: the window arithmetic
        // does not depend on irreducibility.
        for (u64 modulo : {firstIrreducible(n), (u64(1) << n) | (rng() & ((u64(1) << n) - 1))}) {
            install<T>(modulo);
            SCOPED_TRACE("P = " + polyText(modulo));
            const u64 canonicalMask = (u64(1) << n) - 1;
            const u64 wordMask = T(~T(0));
            for (int i = 0; i < rounds; ++i) {
                // The multiplier c is kept below degree n, while the other operand may use the
                // whole word. Products must come out fully reduced all the same, as they are
                // compared without a normalize.
                const u64 c = rng() & canonicalMask;
                // Operands: random words (unreduced), all bits set, canonical values.
                const u64 a = i == 0 ? wordMask : (i % 3 ? rng() & wordMask : rng() & canonicalMask);
                const u64 v = rng() & canonicalMask;
                E x = make<T>(a);
                x.multBase16(make<T>(c));
                ASSERT_EQ(u64(x._element), mulRef(a, c, modulo)) << a << " * " << c;
                // The same multiplier again reuses the table.
                E y = make<T>(a ^ 1);
                y *= make<T>(c);
                ASSERT_EQ(u64(y._element), mulRef(a ^ 1, c, modulo));
                // The accumulator v is canonical and so is the product, so their xor is canonical
                // too and needs no further reduction.
                E z = make<T>(v);
                z.addMultBase16(make<T>(a), make<T>(c));
                ASSERT_EQ(u64(z._element), v ^ mulRef(a, c, modulo)) << v << " + " << a << " * " << c;
                E w = make<T>(v);
                w.addMult(make<T>(a), make<T>(c));
                ASSERT_EQ(w._element, z._element);
                ASSERT_EQ(u64((make<T>(a) * make<T>(c))._element), mulRef(a, c, modulo));
                E r = make<T>(a);
                r.normalize();
                ASSERT_EQ(u64(r._element), reduceRef(a, modulo)) << "normalize " << a;
            }
        }
    }
}

TYPED_TEST(GF2ExtensionArithmetic, TablesFollowAChangeOfModulus) {
    using T = TypeParam;
    using E = ElementGF2Extension<T>;
    const int n = degreesFor<T>().back();
    // Two different moduli are used with the same factors, going p1, p2 and back to p1. As the
    // multiplier stays at 5, a table kept from the previous modulus would give a product reduced
    // by the wrong polynomial.
    const u64 p1 = firstIrreducible(n);
    u64 p2 = p1 + 2;
    while (!irreducibleDdf(p2)) p2 += 2;
    const u64 c = 0x5, a = (u64(1) << n) - 1;
    for (u64 modulo : {p1, p2, p1}) {
        install<T>(modulo);
        E x = make<T>(a);
        x.multBase16(make<T>(c));
        EXPECT_EQ(u64(x._element), mulRef(a, c, modulo)) << polyText(modulo);
        E z = make<T>(0);
        z.addMultBase16(make<T>(a), make<T>(c));
        EXPECT_EQ(u64(z._element), mulRef(a, c, modulo)) << polyText(modulo);
    }
}

TYPED_TEST(GF2ExtensionArithmetic, InverseOfRandomElements) {
    using T = TypeParam;
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(100 + sizeof(T));
    for (int n : degreesFor<T>()) {
        const u64 modulo = firstIrreducible(n);
        install<T>(modulo);
        for (int i = 0; i < velmora_test::scaled(200, 20); ++i) {
            u64 a = rng() & T(~T(0));  // also unreduced values
            // A multiple of the modulus stands for zero, which has no inverse; calling inverse on
            // it would end the process, so it is skipped.
            if (reduceRef(a, modulo) == 0) continue;
            ElementGF2Extension<T> x = make<T>(a);
            x.inverse();
            ASSERT_LT(u64(x._element), u64(1) << n);
            ASSERT_EQ(mulRef(u64(x._element), reduceRef(a, modulo), modulo), 1u)
                << "inverse of " << a << " mod " << polyText(modulo);
        }
    }
}

TEST(GF2Extension, InverseOfEveryElementOfGF256) {
    const u64 aes = 0x11B;  // t^8+t^4+t^3+t+1
    install<unsigned short>(aes);
    for (u64 a = 1; a < 256; ++a) {
        ElementGF2Extension<unsigned short> x = make<unsigned short>(a);
        x.inverse();
        ASSERT_EQ(mulRef(x._element, a, aes), 1u) << a;
        // The 255 nonzero elements form a group, so a^255 = 1 and a^254 is the inverse. This
        // confirms the value by a second route.
        ASSERT_EQ(u64(x._element), powRef(a, 254, aes)) << a;
    }
}

TEST(GF2Extension, SmallFieldExamples) {
    using E = ElementGF2Extension<unsigned short>;
    install<unsigned short>(0x13);  // t^4+t+1
    EXPECT_EQ(E::MASK, 16);
    E x = make<unsigned short>(2);
    x.multBase16(make<unsigned short>(8));
    EXPECT_EQ(x._element, 3);  // t * t^3 = t + 1
    E t = make<unsigned short>(2);
    // t * (t^3+1) = t^4 + t, and t^4 = t+1 leaves 1, so the inverse of 2 is 9.
    t.inverse();
    EXPECT_EQ(t._element, 9);  // t^3 + 1
    E one = make<unsigned short>(1);
    one.inverse();
    EXPECT_EQ(one._element, 1);
    // Modulo 0x13 these two words stand for 0 and 1, yet isZero and isOne look at the stored word.
    // Unreduced values have to be normalized before such a test.
    EXPECT_FALSE(make<unsigned short>(0x13).isZero());  // tests do not reduce
    EXPECT_FALSE(make<unsigned short>(0x12).isOne());
    // In characteristic 2 each element is its own negative.
    EXPECT_EQ((-make<unsigned short>(7))._element, 7);
    E::setModulo("t^2+t+1");
    EXPECT_EQ(E::MODULO, 7);
    EXPECT_EQ(E::MASK_BIT, 2);
    EXPECT_EQ(E::MASK, 4);
}

TEST(GF2ExtensionDeathTest, InverseOfZeroEndsTheProcess) {
    install<unsigned int>(firstIrreducible(20));
    // The element is the modulus itself, a nonzero word that stands for zero, so inverse must
    // recognise zero after reduction. The pattern is matched against standard error of the child
    // process, which is why the output is redirected there.
    EXPECT_EXIT(
        {
            std::cout.rdbuf(std::cerr.rdbuf());  // the message goes to standard output
            ElementGF2Extension<unsigned int> z = make<unsigned int>(firstIrreducible(20));
            z.inverse();
        },
        ::testing::ExitedWithCode(255), "Division by zero !");
}

// ---- Element text.

TEST(GF2ExtensionText, PrintsTheLibraryForm) {
    install<unsigned short>(0x13);
    EXPECT_EQ(print<unsigned short>(11), "(t^3+t+1)");
    // A summand t or 1 carries its plus sign even in first place, while a leading power from t^2
    // upwards has none. The parser has to accept both forms.
    EXPECT_EQ(print<unsigned short>(3), "(+t+1)");
    EXPECT_EQ(print<unsigned short>(2), "(+t)");
    EXPECT_EQ(print<unsigned short>(1), "(+1)");
    EXPECT_EQ(print<unsigned short>(0), "(0)");
    EXPECT_EQ(print<unsigned short>(12), "(t^3+t^2)");
    install<unsigned long>(firstIrreducible(63), "alpha");
    EXPECT_EQ(print<unsigned long>((u64(1) << 62) | 2), "(alpha^62+alpha)");
}

TEST(GF2ExtensionText, ReadsTheGrammar) {
    install<unsigned short>(0x13);  // t^4+t+1
    const struct {
        const char* text;
        u64 value;
    } cases[] = {
        {"t^4", 3},
        {"t^3+t^3", 0},
        {"3*t^2+2*t+1", 5},
        {"0", 0},
        {"(t^3+t+1)", 11},
        {"(+t+1)", 3},
        {"(+t)", 2},
        {"(+1)", 1},
        {"(0)", 0},
        {"( - t ^ 3 + 1 )", 9},
        {" t ^ 2 \t+\n1 ", 5},
        {"-t", 2},
        {"+t", 2},
        {"t-1", 3},
        {"t-t", 0},
        {"3t", 2},
        {"3 t", 2},
        {"3*t", 2},
        {"2t", 0},
        {"2*t^3+t", 2},
        {"5t^2", 4},
        {"1 2", 0},  // whitespace is removed: the constant 12
        {"t^0", 1},
        {"t^007", 11},  // t^7 = t^3 (t + 1) = t^4 + t^3 = t^3 + t + 1
        {"t^5", 6},
        {"10", 0},
        {"11", 1},
        {"123456789012345678901234567890123456789", 1},
        {"t^15", 1},  // the multiplicative group has order 15
        {"t^65535", powRef(2, 65535, 0x13)},
        {"1+1+1", 1},
    };
    // Coefficients count by parity, so 2t vanishes and 3t is t, and minus acts like plus. Powers
    // are reduced with t^4 = t+1: t^5 becomes t^2+t, which is 6.
    for (const auto& c : cases) EXPECT_EQ(parse<unsigned short>(c.text), c.value) << '"' << c.text << '"';
}

TEST(GF2ExtensionText, RoundTripsPrintedElements) {
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(7);
    install<unsigned long>(firstIrreducible(63));
    for (int i = 0; i < 200; ++i) {
        // The first three values are 0, 1 and 2, whose printed forms are special. The shift clears
        // bit 63, so the random words are canonical for degree 63 and can come back unchanged.
        const u64 v = i < 3 ? u64(i) : rng() >> 1;
        ASSERT_EQ(parse<unsigned long>(print<unsigned long>(v)), v) << print<unsigned long>(v);
    }
    install<unsigned short>(0x13);
    for (u64 v = 0; v < 16; ++v) ASSERT_EQ(parse<unsigned short>(print<unsigned short>(v)), v);
}

template <typename T>
class GF2ExtensionLargeExponents : public ::testing::Test {};
TYPED_TEST_SUITE(GF2ExtensionLargeExponents, Words);

TYPED_TEST(GF2ExtensionLargeExponents, AreReducedExactly) {
    using T = TypeParam;
    using E = ElementGF2Extension<T>;
    const int n = degreesFor<T>().back();
    const u64 modulo = firstIrreducible(n);
    install<T>(modulo);
    // The list takes in the last power that needs no reduction, n - 1, the first that does, n, the
    // neighbours of the word widths, and 65535, the largest exponent accepted in a text.
    for (unsigned e : {0u, 1u, unsigned(n) - 1, unsigned(n), 15u, 16u, 31u, 32u, 63u, 64u, 65u, 127u,
                       1000u, 65534u, 65535u}) {
        const u64 expected = powRef(2, e, modulo);
        EXPECT_EQ(parse<T>("t^" + std::to_string(e)), expected) << "t^" << e;
        // The expected power is already reduced, so adding 1 merely flips its lowest bit.
        EXPECT_EQ(parse<T>("t^" + std::to_string(e) + "+1"), expected ^ 1) << "t^" << e << "+1";
        E g;
        g.setGeneratorPower(e);
        EXPECT_EQ(u64(g._element), expected) << "setGeneratorPower " << e;
    }
    E g;
    // The text limit of 65535 does not apply here: with a modulus installed, a far larger exponent
    // must still be reduced exactly.
    g.setGeneratorPower(4000000000u);
    EXPECT_EQ(u64(g._element), powRef(2, 4000000000u, modulo));
}

TEST(GF2ExtensionText, DegreeOneFields) {
    for (u64 modulo : {u64(2), u64(3)}) {  // t and t+1: GF(2) itself
        install<unsigned short>(modulo);
        // Modulo t the generator is 0, modulo t+1 it is 1. Hence t^100+1 gives 1 in the first case
        // and 1+1 = 0 in the second.
        EXPECT_EQ(parse<unsigned short>("t"), modulo == 2 ? 0u : 1u);
        EXPECT_EQ(parse<unsigned short>("t^100+1"), modulo == 2 ? 1u : 0u);
        EXPECT_EQ(parse<unsigned short>("t+1"), modulo == 2 ? 1u : 0u);
    }
}

// Returns the message of the expected syntax error, or records a failure and returns an empty text
// if the input was accepted or raised another exception. The specific handler stands first because
// handlers are tried in order. The message must quote the input in its visible form.
std::string syntaxError(const std::string& text) {
    try {
        parse<unsigned short>(text);
    } catch (const F4::PolynomialSyntaxError& e) {
        EXPECT_NE(std::string(e.what()).find("\"" + F4::visibleText(text) + "\""), std::string::npos) << e.what();
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << '"' << text << "\" raised the wrong exception: " << e.what();
        return "";
    }
    ADD_FAILURE() << '"' << text << "\" was accepted";
    return "";
}

TEST(GF2ExtensionText, RefusesMalformedTexts) {
    install<unsigned short>(0x13);
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"", "empty text"},
        {"   ", "empty text"},
        {"t++1", "empty summand"},
        {"++t", "empty summand"},
        {"+-t", "empty summand"},
        {"t+", "missing summand"},
        {"+", "missing summand"},
        {"()", "missing summand"},
        {"x", "unknown name 'x'"},
        {"t+x^2", "unknown name 'x'"},
        {"t1", "unknown name 't1'"},
        {"tt", "unknown name 'tt'"},
        {"3x", "unknown name 'x'"},
        {"t*3", "unexpected character '*'"},
        {"t*t", "unexpected character '*'"},
        {"*t", "unexpected character '*'"},
        {"3*", "missing generator after '*'"},
        {"3*4", "unexpected character '4'"},
        {"t^", "'^' without exponent digits"},
        {"t^x", "'^' without exponent digits"},
        {"t^-2", "'^' without exponent digits"},
        {"2^3", "'^' after a constant"},
        {"t^2^3", "unexpected character '^'"},
        {"(t", "'(' without a closing ')'"},
        {"(t)+1", "'(' without a closing ')'"},
        {"t)", "unexpected character ')'"},
        {"((t))", "unexpected character '('"},
        {"(t)(t)", "unexpected character ')'"},
        {"1.5", "unexpected character '.'"},
        {"-", "missing summand"},
        {"t\x01", "unexpected character '\\x01' at offset 1 in \"t\\x01\""},  // shown, not printed raw
    };
    for (const auto& c : cases) {
        const std::string what = syntaxError(c.text);
        EXPECT_NE(what.find(c.problem), std::string::npos) << '"' << c.text << "\": " << what;
    }
    try {
        parse<unsigned short>("t + x");
        FAIL();
    } catch (const F4::PolynomialSyntaxError& e) {
        // The offset counts characters of the text as given, blanks included, although blanks are
        // otherwise ignored: x is at index 4 of "t + x". A lone element text has polynomialIndex
        // -1.
        EXPECT_EQ(e.position().offset, 4u);
        EXPECT_EQ(e.position().polynomialIndex, -1);
        EXPECT_STREQ(e.what(), "element text: unknown name 'x' at offset 4 in \"t + x\"");
    }
}

TEST(GF2ExtensionText, RefusesExponentsOutOfRange) {
    install<unsigned short>(0x13);
    // 65535 is still read, so 65536 is the first exponent refused. The last text shows that the
    // limit holds even where the even coefficient would cancel the summand.
    for (const char* text : {"t^65536", "t^99999999999999999999999", "1+2*t^70000"}) {
        try {
            parse<unsigned short>(text);
            ADD_FAILURE() << text << " accepted";
        } catch (const F4::PolynomialRangeError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + text + "\""), std::string::npos)
                << e.what();
        }
    }
    // Without a defining polynomial nothing reduces t^W.
    ElementGF2Extension<unsigned short>::setModuloPolynomial(0);
    // Bits 15 and 1 give 0x8002, and t^15 is the highest power a 16-bit word can hold. With
    // modulus 0 there is nothing to bring t^16 down, so it is refused. The zero modulus stays
    // installed after this test.
    EXPECT_EQ(parse<unsigned short>("t^15+t"), 0x8002u);
    EXPECT_THROW(parse<unsigned short>("t^16"), std::out_of_range);
    ElementGF2Extension<unsigned short> g;
    EXPECT_THROW(g.setGeneratorPower(16), std::out_of_range);
}

TEST(GF2ExtensionText, MultiLetterGeneratorIsMatchedWhole) {
    install<unsigned int>(firstIrreducible(20), "alpha");
    EXPECT_EQ(parse<unsigned int>("alpha^2+alpha+1"), 7u);
    EXPECT_EQ(parse<unsigned int>("3alpha"), 2u);
    EXPECT_EQ(parse<unsigned int>("3*alpha^3"), 8u);
    // The longest run of letters is taken as the name and must equal the generator, so neither a
    // longer word nor a prefix of alpha is accepted.
    EXPECT_THROW(parse<unsigned int>("alphabet"), std::invalid_argument);
    EXPECT_THROW(parse<unsigned int>("alph"), std::invalid_argument);
    EXPECT_THROW(parse<unsigned int>("t"), std::invalid_argument);
    // The name is static for this word type, so it is set back for whatever uses the type next.
    ElementGF2Extension<unsigned int>::VARIABLE_NAME = "t";
}

TEST(GF2ExtensionText, SetDecimalTakesTheParity) {
    install<unsigned int>(firstIrreducible(20));
    ElementGF2Extension<unsigned int> e;
    // An integer maps to its value modulo 2, which the last digit decides; the number itself may
    // be far too long for a machine word.
    e.setDecimal("98765432109876543210987654321");
    EXPECT_EQ(e._element, 1u);
    e.setDecimal("00");
    EXPECT_EQ(e._element, 0u);
    EXPECT_THROW(e.setDecimal(""), std::invalid_argument);
    EXPECT_THROW(e.setDecimal("12t"), std::invalid_argument);
}

// ---- Defining polynomial.

TEST(GF2ExtensionModulus, SetModuloReadsWithoutReducing) {
    using E16 = ElementGF2Extension<unsigned short>;
    using E64 = ElementGF2Extension<unsigned long>;
    E16::VARIABLE_NAME = "t";
    // A defining polynomial has to be kept as written: reduced by itself it would be zero. That is
    // why setModulo cannot read its text the way an element is read.
    E16::setModulo("t^4+t+1");
    EXPECT_EQ(E16::MODULO, 0x13);
    EXPECT_EQ(E16::MASK_BIT, 4);
    EXPECT_EQ(E16::MASK, 16);
    E16::setModulo("(t^15+t+1)");
    EXPECT_EQ(E16::MODULO, 0x8003);
    EXPECT_EQ(E16::MASK_BIT, 15);
    // Summands that cancel may exceed the word.
    E16::setModulo("t^20+t^3+t+1+t^20");
    // The two t^20 cancel, and t^3+t+1 leaves 8 + 2 + 1 = 0xB. The range check therefore has to
    // look at the sum, not at the single summands.
    EXPECT_EQ(E16::MODULO, 0xB);
    // A constant keeps the previous degree (the caller refuses such a field).
    E16::setModulo("1");
    EXPECT_EQ(E16::MODULO, 1);
    // The 3 is the degree of 0xB from the call before.
    EXPECT_EQ(E16::MASK_BIT, 3);
    EXPECT_THROW(E16::setModulo("t^16+t+1"), std::out_of_range);
    EXPECT_THROW(E16::setModulo("t++1"), std::invalid_argument);
    E64::VARIABLE_NAME = "t";
    E64::setModulo("t^63+t+1");
    EXPECT_EQ(E64::MODULO, (u64(1) << 63) | 3);
    EXPECT_EQ(E64::MASK_BIT, 63u);
    EXPECT_EQ(E64::MASK, u64(1) << 63);
    try {
        E64::setModulo("t^64+t+1");
        FAIL();
    } catch (const F4::PolynomialRangeError& e) {
        EXPECT_NE(std::string(e.what()).find("\"t^64+t+1\""), std::string::npos) << e.what();
    }
}

TEST(GF2ExtensionModulus, MaxGeneratorExponent) {
    using E = ElementGF2Extension<unsigned long>;
    E::VARIABLE_NAME = "t";
    // The exponent is read from the text alone and may exceed what the word can hold, so a caller
    // can learn the degree of a polynomial that setModulo would refuse.
    EXPECT_EQ(E::maxGeneratorExponent("t^70+t+1"), 70);
    EXPECT_EQ(E::maxGeneratorExponent("t^63+t+1"), 63);
    EXPECT_EQ(E::maxGeneratorExponent("1"), 0);
    EXPECT_EQ(E::maxGeneratorExponent("t"), 1);
    EXPECT_EQ(E::maxGeneratorExponent("t^0"), 0);
    EXPECT_EQ(E::maxGeneratorExponent("2*t^80+t^3"), 80);  // counted whatever the coefficient
    // An exponent too large for int is capped at INT_MAX instead of overflowing.
    EXPECT_EQ(E::maxGeneratorExponent("t^99999999999999999999"), INT_MAX);
    EXPECT_THROW(E::maxGeneratorExponent("t^"), std::invalid_argument);
    EXPECT_THROW(E::maxGeneratorExponent("x^2"), std::invalid_argument);
}

TEST(GF2ExtensionModulus, IrreducibleMatchesTrialDivisionUpToDegree12) {
    // The range covers all 8192 polynomials up to degree 12, including 0 and 1, which both tests
    // must refuse.
    for (u64 p = 0; p < (u64(1) << 13); ++p)
        ASSERT_EQ(ElementGF2Extension<unsigned short>::isIrreducible(p), irreducibleTrial(p))
            << polyText(p);
}

TEST(GF2ExtensionModulus, IrreducibleCountsFollowTheNecklaceFormula) {
    // Number of irreducible polynomials of degree n: (1/n) sum_{d | n} mu(d) 2^(n/d).
    auto mobius = [](int d) {
        int r = 1;
        // Smaller primes are already divided out of d, so a q that still divides it is prime. For
        // 6 the sign flips at 2 and at 3, giving 1; for 4 the factor 2 is left after one division,
        // giving 0.
        for (int q = 2; q <= d; ++q) {
            if (d % q) continue;
            d /= q;
            if (d % q == 0) return 0;
            r = -r;
        }
        return r;
    };
    const int top = velmora_test::scaled(16, 13) > 18 ? 18 : velmora_test::scaled(16, 13);
    for (int n = 1; n <= top; ++n) {
        // For n = 4 the sum is 16 - 4 + 0 = 12, and 12 / 4 = 3 irreducible polynomials.
        long expected = 0;
        for (int d = 1; d <= n; ++d)
            if (n % d == 0) expected += mobius(d) * (1L << (n / d));
        expected /= n;
        long count = 0;
        // Polynomials of degree n are the words from 2^n up to 2^(n+1) - 1, so the work doubles
        // with each degree; top is capped at 18 for that reason.
        for (u64 p = u64(1) << n; p < (u64(2) << n); ++p) count += F4::isIrreducibleGF2Polynomial(p);
        EXPECT_EQ(count, expected) << "degree " << n;
    }
}

TEST(GF2ExtensionModulus, KnownPolynomialsUpToDegree63) {
    const u64 irreducible[] = {
        0x2,                                 // t
        0x3,                                 // t+1
        0x7,                                 // t^2+t+1
        0x13,                                // t^4+t+1
        0x11B,                               // t^8+t^4+t^3+t+1
        0x8003,                              // t^15+t+1
        (u64(1) << 31) | 0x9,                // t^31+t^3+1
        (u64(1) << 32) | (1 << 22) | 0x7,    // t^32+t^22+t^2+t+1
        (u64(1) << 63) | 0x3,                // t^63+t+1
    };
    for (u64 p : irreducible) EXPECT_TRUE(F4::isIrreducibleGF2Polynomial(p)) << polyText(p);
    // Two irreducible factors of degrees 31 and 32 give a product of degree 63, which just fits in
    // 64 bits and has no small factor that would give it away early.
    const u64 a = (u64(1) << 31) | 0x9, b = (u64(1) << 32) | (1 << 22) | 0x7;
    const u64 reducible[] = {
        0, 1,                                           // degree below 1
        0x5,                                            // t^2+1 = (t+1)^2
        0x15,                                           // t^4+t^2+1 = (t^2+t+1)^2
        (u64(1) << 63) | 1,                             // t^63+1, divisible by t+1
        (u64(1) << 63) | 2,                             // t * (t^62+1)
        u64(clmulRef(a, b)),                            // degree 63 product
        u64(clmulRef(0x3, (u64(1) << 62) | 0x3)),       // (t+1)(t^62+t+1)
        u64(clmulRef(0x11B, (u64(1) << 55) | 0x3)),
    };
    for (u64 p : reducible) EXPECT_FALSE(F4::isIrreducibleGF2Polynomial(p)) << polyText(p);
}

TEST(GF2ExtensionModulus, IrreducibleAgreesWithDistinctDegreeFactorisation) {
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(63);
    int found = 0;
    for (int i = 0; i < velmora_test::scaled(400, 60); ++i) {
        // Odd rounds take degree 63, even rounds a random degree from 20 to 63. The constant term
        // is set below, as polynomials divisible by t would be refused trivially.
        const int n = i % 2 ? 63 : 20 + int(rng() % 44);
        const u64 p = (u64(1) << n) | (rng() & ((u64(1) << n) - 1)) | 1;
        const bool irreducible = F4::isIrreducibleGF2Polynomial(p);
        ASSERT_EQ(irreducible, irreducibleDdf(p)) << polyText(p);
        found += irreducible;
    }
    // Without at least one irreducible polynomial the comparison would have covered refusals only.
    EXPECT_GT(found, 0);
}

TEST(GF2ExtensionModulus, IrreducibleIsFastAtDegree63) {
    auto rng = velmora_test::makeRng(64);
    std::vector<u64> polys(1000);
    for (u64& p : polys) p = (u64(1) << 63) | rng() | 1;
    const auto start = std::chrono::steady_clock::now();
    int count = 0;
    for (u64 p : polys) count += F4::isIrreducibleGF2Polynomial(p);
    // The limit applies to the average over 1000 polynomials, one millisecond per call. Summing
    // the results and printing the count on failure keeps the calls from being unused.
    const double perCall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                           double(polys.size());
    EXPECT_LT(perCall, 1e-3) << count;
}

}  // namespace
