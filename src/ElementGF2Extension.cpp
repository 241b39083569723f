/*
 * Arithmetic on GF(2) polynomials packed into a machine word, bit i being the coefficient of t^i,
 * and the reader for the text of field elements. Multiplication modulo a polynomial is the base
 * for powers of t and for the irreducibility test. The reader splits a text into summands with a
 * parity, an exponent and an offset, leaving reduction and the merging of repeated powers to its
 * caller. Errors carry offsets into the text as it was given, whitespace included.
 */
#include <velmora/ElementGF2Extension.h>

#include <cctype>

namespace F4 {

// ---------------------------------------------------------------------------------
// Polynomials over GF(2) in a 64-bit word.

int degreeGF2Polynomial(unsigned long a) { return a == 0 ? -1 : 63 - __builtin_clzl(a); }

// Needs a nonzero modulo and deg(a) < n; b may have any degree, and b = 0 skips the loop and gives
// 0. For t * t modulo t^2 + t + 1 (2, 2, 7): r becomes 2, shifts to 4, and 4 ^ 7 = 3, which is t +
// 1.
unsigned long mulModGF2Polynomial(unsigned long a, unsigned long b, unsigned long modulo) {
    // Horner over the bits of b: r = r * t + b_i * a, reduced after each shift.  With
    // deg(modulo) = n <= 63 and deg(r) < n, r << 1 still fits the word.
    const unsigned long top = 1UL << degreeGF2Polynomial(modulo);
    unsigned long r = 0;
    for (int i = degreeGF2Polynomial(b); i >= 0; --i) {
        r <<= 1;
        if (r & top) r ^= modulo;
        if ((b >> i) & 1) r ^= a;
    }
    return r;
}

// Below the degree of the modulus t^e is already reduced; beyond it, square-and-multiply takes one
// round per bit of e. With e = 3 and modulo 7, result goes 1, 2, 1, since t^3 = 1 there.
unsigned long generatorPowerGF2Polynomial(unsigned long e, unsigned long modulo) {
    const int n = degreeGF2Polynomial(modulo);
    if (e < (unsigned long)n) return 1UL << e;
    // t mod P: t itself for n >= 2; for n = 1, t = P + (P's constant term).
    const unsigned long t = n >= 2 ? 2UL : (modulo & 1);
    unsigned long result = 1, base = t;
    for (unsigned long k = e; k != 0; k >>= 1) {
        if (k & 1) result = mulModGF2Polynomial(result, base, modulo);
        base = mulModGF2Polynomial(base, base, modulo);
    }
    return result;
}

namespace {

// Euclid's algorithm, with the inner loop as long division: each xor cancels the leading term of
// a. When a reaches 0 its degree is -1, below db, which ends the division.
unsigned long gcdGF2Polynomial(unsigned long a, unsigned long b) {
    while (b != 0) {
        const int db = degreeGF2Polynomial(b);
        for (int da = degreeGF2Polynomial(a); da >= db; da = degreeGF2Polynomial(a))
            a ^= b << (da - db);
        std::swap(a, b);
    }
    return a;
}

}  // namespace

// Rabin's irreducibility test. For 7 (t^2 + t + 1), h is 3 at k = 1, the gcd of 7 and 3 ^ 2 = 1 is
// 1, and h returns to 2 at k = 2: irreducible. For 5 = (t + 1)^2, h is 1 at k = 1 and the gcd with
// 3 is 3, so it is rejected.
bool isIrreducibleGF2Polynomial(unsigned long poly) {
    const int n = degreeGF2Polynomial(poly);
    if (n < 1) return false;
    if (n == 1) return true;
    // h runs through t^(2^k) mod P for k = 1 .. n.  At k = n/q for each prime q | n,
    // t^(2^k) - t must be prime to P (else P has a factor of degree dividing k).
    const unsigned long t = 2;
    unsigned long h = t;
    for (int k = 1; k <= n; ++k) {
        h = mulModGF2Polynomial(h, h, poly);
        // The last squaring is kept for the final comparison; the gcd checks concern proper
        // divisors of n.
        if (k == n) break;
        const int q = n / k;
        if (n % k != 0) continue;
        bool prime = q >= 2;
        for (int d = 2; d * d <= q && prime; ++d)
            if (q % d == 0) prime = false;
        if (prime && gcdGF2Polynomial(poly, h ^ t) != 1) return false;
    }
    // t^(2^n) = t modulo P means that P is squarefree and its irreducible factors have degrees
    // dividing n; the gcd checks have ruled out the smaller degrees.
    return h == t;
}

// ---------------------------------------------------------------------------------
// Element text.

namespace {

// The cast matters: the cctype functions are undefined for negative char values other than EOF.
bool isIdentifierChar(char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
}

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Recursive-free, single-pass reader over a copy stripped of whitespace, so "t ^ 2" reads like
// "t^2" and "1 0" like "10". It holds references to text and generator, which must outlive it.
struct ElementTextReader {
    const std::string& text;
    const std::string& generator;
    const char* what;
    std::string s;                  // text without whitespace
    std::vector<std::size_t> where;  // where[i]: offset of s[i] in text

    ElementTextReader(const std::string& t, const std::string& g, const char* w)
        : text(t), generator(g), what(w) {
        s.reserve(text.size());
        where.reserve(text.size() + 1);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (std::isspace(static_cast<unsigned char>(text[i]))) continue;
            s.push_back(text[i]);
            where.push_back(i);
        }
        where.push_back(text.size());
    }

    [[noreturn]] void fail(const std::string& problem, std::size_t i) const {
        // The extra last entry of where stands for the end of the text, so an error past the last
        // character still has an offset.
        const std::size_t offset = where[i < where.size() ? i : where.size() - 1];
        throw PolynomialSyntaxError(std::string(what) + ": " + problem + " at offset " +
                                        std::to_string(offset) + " in \"" + visibleText(text) + "\"",
                                    ParsePosition{-1, offset});
    }

    // The generator's whole name at s[i, end)?
    bool generatorAt(std::size_t i, std::size_t end) const {
        // The match must not run on into a longer name: with generator t, "tx" is refused. Passing
        // end rather than the size of s keeps a closing parenthesis out of the match.
        const std::size_t len = generator.size();
        if (len == 0 || i + len > end || s.compare(i, len, generator) != 0) return false;
        return i + len == end || !isIdentifierChar(generator.back()) || !isIdentifierChar(s[i + len]);
    }

    [[noreturn]] void failName(std::size_t i, std::size_t end) const {
        if (!std::isalpha(static_cast<unsigned char>(s[i])) && s[i] != '_')
            fail("unexpected character " + quoteForMessage(std::string(1, s[i])), i);
        std::size_t j = i;
        while (j < end && isIdentifierChar(s[j])) ++j;
        fail("unknown name '" + s.substr(i, j - i) + "'", i);
    }

    // Accepts one optional pair of outer parentheses, one optional leading sign, then summands
    // joined by + or -. Signs are dropped because -1 = 1 in characteristic 2. Even summands are
    // returned too, marked by odd = false.
    std::vector<ElementTextSummand> read() {
        std::vector<ElementTextSummand> out;
        if (s.empty()) fail("empty text", 0);
        std::size_t i = 0, end = s.size();
        if (s[0] == '(') {
            if (s[end - 1] != ')') fail("'(' without a closing ')'", 0);
            ++i;
            --end;
        }
        if (i < end && (s[i] == '+' || s[i] == '-')) ++i;
        for (;;) {
            if (i >= end) fail("missing summand", i);
            if (s[i] == '+' || s[i] == '-') fail("empty summand", i);
            ElementTextSummand summand;
            summand.offset = where[i];
            // A generator without a coefficient counts as coefficient 1.
            summand.odd = true;
            if (generatorAt(i, end)) {
                summand.generator = true;
            } else if (isDigit(s[i])) {
                std::size_t j = i;
                while (j < end && isDigit(s[j])) ++j;
                summand.odd = ((s[j - 1] - '0') & 1) != 0;
                i = j;
                if (i < end && s[i] == '*') {
                    ++i;
                    if (i >= end) fail("missing generator after '*'", i);
                    if (!generatorAt(i, end)) failName(i, end);
                    summand.generator = true;
                } else if (i < end && isIdentifierChar(s[i])) {
                    // The star is optional: "3t" reads like "3*t".
                    if (!generatorAt(i, end)) failName(i, end);
                    summand.generator = true;
                }
            } else {
                failName(i, end);
            }
            if (summand.generator) {
                i += generator.size();
                summand.exponent = 1;
                if (i < end && s[i] == '^') {
                    ++i;
                    if (i >= end || !isDigit(s[i])) fail("'^' without exponent digits", i);
                    // From here the offset points at the exponent digits, so a later range error
                    // can name them instead of the generator.
                    summand.offset = where[i];
                    unsigned long e = 0;
                    for (; i < end && isDigit(s[i]); ++i) {
                        e = e * 10 + unsigned(s[i] - '0');
                        // Clamping after each digit stops a long exponent from overflowing while
                        // the loop still consumes its remaining digits.
                        if (e > ElementTextSummand::EXPONENT_SATURATION)
                            e = ElementTextSummand::EXPONENT_SATURATION;
                    }
                    summand.exponent = e;
                }
            }
            out.push_back(summand);
            if (i == end) break;
            if (s[i] != '+' && s[i] != '-') {
                if (s[i] == '^' && !summand.generator) fail("'^' after a constant", i);
                fail("unexpected character " + quoteForMessage(std::string(1, s[i])), i);
            }
            // Past a sign the loop demands another summand, so "t+" fails as a missing summand.
            ++i;
        }
        return out;
    }
};

}  // namespace

std::vector<ElementTextSummand> parseElementText(const std::string& text,
                                                 const std::string& generator,
                                                 const char* what) {
    ElementTextReader reader(text, generator, what);
    return reader.read();
}

void throwElementTextRangeError(const char* what, const std::string& problem,
                                const std::string& text, std::size_t offset) {
    throw PolynomialRangeError(std::string(what) + ": " + problem + " at offset " +
                                   std::to_string(offset) + " in \"" + visibleText(text) + "\"",
                               ParsePosition{-1, offset});
}

// Checks each character before using the last digit, so a bad one anywhere is reported with its
// offset.
bool decimalParity(const std::string& digits, const char* what) {
    if (digits.empty()) throw std::invalid_argument(std::string(what) + ": empty decimal number");
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (!isDigit(digits[i]))
            throw std::invalid_argument(std::string(what) + ": " + quoteForMessage(std::string(1, digits[i])) +
                                        " at offset " + std::to_string(i) +
                                        " is not a decimal digit in \"" + visibleText(digits) + "\"");
    }
    return ((digits.back() - '0') & 1) != 0;
}

template class ElementGF2Extension<unsigned short>;
template class ElementGF2Extension<unsigned int>;
template class ElementGF2Extension<unsigned long>;

}  // namespace F4
