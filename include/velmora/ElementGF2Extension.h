#ifndef VELMORA_ELEMENT_GF2_EXTENSION_H
#define VELMORA_ELEMENT_GF2_EXTENSION_H

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ParseError.h"

namespace F4 {

// ---------------------------------------------------------------------------------
// Polynomials over GF(2) held in a 64-bit word (bit i = coefficient of t^i).

// Degree of a, -1 for the zero polynomial.
int degreeGF2Polynomial(unsigned long a);

// a * b mod modulo; modulo of degree n >= 1, a and b of degree below n.
unsigned long mulModGF2Polynomial(unsigned long a, unsigned long b, unsigned long modulo);

// t^e mod modulo for any e; modulo of degree >= 1.
unsigned long generatorPowerGF2Polynomial(unsigned long e, unsigned long modulo);

// Rabin's test: true when poly has degree n >= 1 and is irreducible over GF(2), that is
// t^(2^n) = t mod poly and gcd(t^(2^(n/q)) - t, poly) = 1 for every prime q dividing n.
// Costs about n squarings modulo poly (microseconds for n = 63).
bool isIrreducibleGF2Polynomial(unsigned long poly);

// ---------------------------------------------------------------------------------
// Element text.
//
// Grammar (whitespace is ignored everywhere):
//   text     := [ '(' ] [ sign ] summand { sign summand } [ ')' ]   (parentheses in pairs)
//   sign     := '+' | '-'                    (both mean addition in characteristic 2)
//   summand  := number | [ number [ '*' ] ] generator [ '^' number ]
//   number   := decimal digits, of any length
// A constant contributes its parity; a power of the generator contributes t^e when its
// coefficient (1 when absent) is odd.  The generator is matched as a whole name: in
// "t1" or "tt" it is an unknown name.  The outer parentheses and the leading sign make
// the library's own printed form readable: "(t^3+t+1)", "(+t+1)", "(+1)", "(0)".
//
// Errors: a malformed text raises PolynomialSyntaxError (a std::invalid_argument) whose
// message names the problem, its offset in the text as given and quotes the text.

struct ElementTextSummand {
    bool generator = false;      // a power of the generator, else a constant
    bool odd = false;            // parity of the coefficient
    unsigned long exponent = 0;  // generator exponent, saturated at EXPONENT_SATURATION
    std::size_t offset = 0;      // offset of the exponent (or of the summand) in the text

    static constexpr unsigned long EXPONENT_SATURATION = 1UL << 40;
};

// Splits text into its summands; what names the text in error messages ("element
// text", "defining polynomial").  An empty generator name matches nothing.
std::vector<ElementTextSummand> parseElementText(const std::string& text,
                                                 const std::string& generator,
                                                 const char* what);

// Messages for the range errors of the element readers; they quote the text.
[[noreturn]] void throwElementTextRangeError(const char* what, const std::string& problem,
                                             const std::string& text, std::size_t offset);

// Parity of a decimal digit string of any length; std::invalid_argument when it is
// empty or holds anything but digits.
bool decimalParity(const std::string& digits, const char* what);

// ---------------------------------------------------------------------------------
// An element of GF(2^n) = GF(2)[t]/(P), 1 <= n <= 63, held in the unsigned word T
// (unsigned short for n <= 15, unsigned int for n <= 31, unsigned long for n <= 63):
// bit i is the coefficient of t^i.  Canonical values are below MASK = 2^n; any bit
// pattern of the word is a legal unreduced value for multBase16 and normalize.
//
// The field is process-wide: MODULO (P with its leading bit), MASK_BIT (n), MASK (2^n)
// and VARIABLE_NAME (the generator's name in element text) are set before a
// computation and read by every operation.
//
// multBase16 and addMultBase16 multiply through a table of W/4 windows of 16 entries,
// amul[w][j] = j(t) * c * t^(4w) mod P, built for the multiplier c and kept as long as
// c and P stay the same (a whole matrix row).  The tables are function-local statics
// without synchronisation: these two operations must be used by one thread at a time.
template <typename T>
class ElementGF2Extension {
    static_assert(std::is_unsigned<T>::value && sizeof(T) >= 2 && sizeof(T) <= 8,
                  "the word is an unsigned 16-, 32- or 64-bit integer");

public:
    T _element;

    static constexpr int WIDTH = int(8 * sizeof(T));
    static constexpr int NB_WINDOW = WIDTH / 4;
    // Largest generator exponent read in an element text.
    static constexpr unsigned long MAX_EXPONENT = 65535;

    static inline T MODULO = 0;
    static inline T MASK_BIT = 0;
    static inline T MASK = 0;
    static inline std::string VARIABLE_NAME = "t";

    ElementGF2Extension() = default;

    // Reads the defining polynomial from text in VARIABLE_NAME (same grammar, no
    // reduction): MODULO = P, MASK_BIT = its degree, MASK = 2^MASK_BIT.  When P is 0 or
    // 1, MASK_BIT keeps its previous value.  P is not checked for irreducibility (see
    // isIrreducible).  An exponent above 63, or a degree that does not fit T, raises
    // PolynomialRangeError (a std::out_of_range); syntax errors PolynomialSyntaxError.
    static void setModulo(const std::string& text) {
        const std::vector<ElementTextSummand> summands =
            parseElementText(text, VARIABLE_NAME, "defining polynomial");
        unsigned long poly = 0;
        for (const ElementTextSummand& s : summands) {
            if (s.generator && s.exponent > 63)
                throwElementTextRangeError("defining polynomial",
                                           "exponent " + exponentText(s.exponent) + " above 63",
                                           text, s.offset);
            if (s.odd) poly ^= s.generator ? 1UL << s.exponent : 1UL;
        }
        if constexpr (WIDTH < 64) {
            if ((poly >> WIDTH) != 0)
                throwElementTextRangeError(
                    "defining polynomial",
                    "degree " + std::to_string(degreeGF2Polynomial(poly)) + " does not fit " +
                        std::to_string(WIDTH) + "-bit elements",
                    text, 0);
        }
        setModuloPolynomial(T(poly));
    }

    // The same from the polynomial's bits.
    static void setModuloPolynomial(T poly) {
        MODULO = poly;
        if (poly >= 2) MASK_BIT = T(degreeGF2Polynomial(poly));
        MASK = T(T(1) << MASK_BIT);
    }

    // Largest exponent of VARIABLE_NAME among the summands of text (whatever their
    // coefficient), 0 when it has only constants.  Exponents beyond INT_MAX give
    // INT_MAX.  Syntax errors raise PolynomialSyntaxError as for setModulo.
    static int maxGeneratorExponent(const std::string& text) {
        const std::vector<ElementTextSummand> summands =
            parseElementText(text, VARIABLE_NAME, "defining polynomial");
        unsigned long top = 0;
        for (const ElementTextSummand& s : summands)
            if (s.generator && s.exponent > top) top = s.exponent;
        return top > (unsigned long)INT_MAX ? INT_MAX : int(top);
    }

    // Rabin's irreducibility test on a polynomial given by its bits (degree 1 to 63).
    static bool isIrreducible(unsigned long poly) { return isIrreducibleGF2Polynomial(poly); }

    // Reads an element text (grammar above) and reduces it modulo P; t^e is t^e mod P
    // for every exponent up to MAX_EXPONENT.  Exponents above it raise
    // PolynomialRangeError; so do exponents of W or more while no defining polynomial
    // is installed (MODULO below 2), as nothing reduces them then.
    ElementGF2Extension& operator=(const std::string& text) {
        const std::vector<ElementTextSummand> summands =
            parseElementText(text, VARIABLE_NAME, "element text");
        for (const ElementTextSummand& s : summands) {
            if (!s.generator) continue;
            if (s.exponent > MAX_EXPONENT)
                throwElementTextRangeError("element text",
                                           "exponent " + exponentText(s.exponent) +
                                               " above " + std::to_string(MAX_EXPONENT),
                                           text, s.offset);
            if (!hasModulo() && s.exponent >= (unsigned long)WIDTH)
                throwElementTextRangeError("element text",
                                           "exponent " + exponentText(s.exponent) +
                                               " needs a defining polynomial",
                                           text, s.offset);
        }
        T v = 0;
        for (const ElementTextSummand& s : summands)
            if (s.odd) v ^= s.generator ? generatorPower(s.exponent) : T(1);
        _element = v;
        normalize();
        return *this;
    }
    ElementGF2Extension& operator=(const char* text) { return *this = std::string(text); }
    // A literal 0 would otherwise reach the text reader as a null pointer.
    ElementGF2Extension& operator=(std::nullptr_t) = delete;

    // The parity of a decimal digit string of any length (std::invalid_argument when it
    // is empty or not all digits).
    void setDecimal(const std::string& digits) {
        _element = decimalParity(digits, "GF(2^n) element") ? T(1) : T(0);
    }

    // t^e mod P.  Without a defining polynomial (MODULO below 2) only e < W is
    // representable; larger e raise std::out_of_range.
    void setGeneratorPower(unsigned e) {
        if (!hasModulo() && e >= unsigned(WIDTH))
            throw std::out_of_range("GF(2^n) element: t^" + std::to_string(e) +
                                    " needs a defining polynomial");
        _element = generatorPower(e);
    }

    void setZero() { _element = 0; }
    void setOne() { _element = 1; }
    bool isZero() const { return _element == 0; }
    bool isOne() const { return _element == 1; }

    // Reduces the value modulo P: from the top bit down, every set bit at or above
    // MASK_BIT is cleared by adding P shifted under it.
    void normalize() {
        if (_element < MASK || MASK_BIT == 0) return;
        for (int i = WIDTH - 1; i >= int(MASK_BIT); --i) {
            if ((_element >> i) & 1) {
                _element = T(_element ^ T(MODULO << (i - int(MASK_BIT))));
                if (_element < MASK) break;
            }
        }
    }

    // value = value * c mod P; value may be unreduced, c must be canonical.
    ElementGF2Extension& multBase16(const ElementGF2Extension& c) {
        static T amul[NB_WINDOW][16];
        static T aStatic = 0, aModulo = 0, aMask = 0;
        if (c._element != aStatic || MODULO != aModulo || MASK != aMask) {
            buildWindowTable(amul, c._element);
            aStatic = c._element;
            aModulo = MODULO;
            aMask = MASK;
        }
        const T v = _element;
        T r = 0;
        for (int w = 0; w < NB_WINDOW; ++w) r ^= amul[w][(v >> (4 * w)) & 15];
        _element = r;
        return *this;
    }
    ElementGF2Extension& operator*=(const ElementGF2Extension& c) { return multBase16(c); }

    // value = value XOR (b * c mod P); b may be unreduced, c must be canonical.
    ElementGF2Extension& addMultBase16(const ElementGF2Extension& b, const ElementGF2Extension& c) {
        static T amul[NB_WINDOW][16];
        static T aStatic = 0, aModulo = 0, aMask = 0;
        if (c._element != aStatic || MODULO != aModulo || MASK != aMask) {
            buildWindowTable(amul, c._element);
            aStatic = c._element;
            aModulo = MODULO;
            aMask = MASK;
        }
        const T v = b._element;
        T r = _element;
        for (int w = 0; w < NB_WINDOW; ++w) r ^= amul[w][(v >> (4 * w)) & 15];
        _element = r;
        return *this;
    }
    ElementGF2Extension& addMult(const ElementGF2Extension& b, const ElementGF2Extension& c) {
        return addMultBase16(b, c);
    }

    // value = value^-1 mod P by the binary extended Euclid algorithm, with the
    // invariants S * value = U and L * value = A modulo P.  Zero (after reduction)
    // ends the process: "Division by zero !" on standard output, exit status 255.
    void inverse() {
        normalize();
        if (_element == 0) {
            std::cout << "Division by zero !" << std::endl;
            std::exit(-1);
        }
        T u = MODULO, s = 0, a = _element, l = 1;
        for (;;) {
            while (u >= a) {
                const int k = degreeGF2Polynomial(u) - degreeGF2Polynomial(a);
                u = T(u ^ T(a << k));
                s = T(s ^ T(l << k));
            }
            if (u == 0) break;
            std::swap(u, a);
            std::swap(s, l);
        }
        _element = l;
    }

    ElementGF2Extension operator-() const { return *this; }

    // "(0)", or "(" the set bits from the top down ")": t^e for e >= 2 (with a '+'
    // unless it is the top bit), "+t" for bit 1 and "+1" for bit 0, so that t^3+t+1,
    // t+1, t and 1 print as (t^3+t+1), (+t+1), (+t) and (+1).
    void printElementGF2Extension(std::ostream& os) const {
        if (_element == 0) {
            os << "(0)";
            return;
        }
        os << '(';
        bool top = true;
        for (int i = WIDTH - 1; i >= 0; --i) {
            if (!((_element >> i) & 1)) continue;
            if (i >= 2) {
                if (!top) os << '+';
                os << VARIABLE_NAME << '^' << i;
            } else if (i == 1) {
                os << '+' << VARIABLE_NAME;
            } else {
                os << "+1";
            }
            top = false;
        }
        os << ')';
    }

    // y * t mod P for a canonical y.
    static T timesGenerator(T y) {
        T r = T(y << 1);
        if (r & MASK) r = T(r ^ MODULO);
        return r;
    }

    // table[w][j] = j(t) * c * t^(4w) mod P for a canonical c.
    static void buildWindowTable(T (*table)[16], T c) {
        T x = c;
        for (int w = 0; w < NB_WINDOW; ++w) {
            T* e = table[w];
            e[0] = 0;
            e[1] = x;
            e[2] = timesGenerator(e[1]);
            e[4] = timesGenerator(e[2]);
            e[8] = timesGenerator(e[4]);
            for (int j = 3; j < 16; ++j)
                if (j & (j - 1)) e[j] = T(e[j & -j] ^ e[j & (j - 1)]);
            x = timesGenerator(e[8]);
        }
    }

private:
    static bool hasModulo() { return MODULO >= 2; }

    // t^e mod P (or the bare bit when no polynomial is installed and e < W).
    static T generatorPower(unsigned long e) {
        if (!hasModulo()) return T(T(1) << e);
        return T(generatorPowerGF2Polynomial(e, MODULO));
    }

    static std::string exponentText(unsigned long e) {
        return e >= ElementTextSummand::EXPONENT_SATURATION ? std::string("beyond 2^40")
                                                            : std::to_string(e);
    }
};

template <typename T>
std::ostream& operator<<(std::ostream& os, const ElementGF2Extension<T>& a) {
    a.printElementGF2Extension(os);
    return os;
}

// a * b mod P; b must be canonical.
template <typename T>
ElementGF2Extension<T> operator*(ElementGF2Extension<T> a, const ElementGF2Extension<T>& b) {
    a.multBase16(b);
    return a;
}

extern template class ElementGF2Extension<unsigned short>;
extern template class ElementGF2Extension<unsigned int>;
extern template class ElementGF2Extension<unsigned long>;

}  // namespace F4

#endif
