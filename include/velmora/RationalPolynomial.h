#ifndef VELMORA_RATIONAL_POLYNOMIAL_H
#define VELMORA_RATIONAL_POLYNOMIAL_H

#include <cstdint>
#include <string>
#include <vector>

#include <gmpxx.h>

namespace F4 {

// A monomial as its exponent vector, with its degree.
struct RationalMonomial {
    std::vector<std::uint8_t> _exponents;
    int _degree = 0;
};

// 1, 0 or -1 as a is above, equal to or below b in the graded reverse lexicographic order
// with the first variable largest.
int compareGrevlex(const RationalMonomial& a, const RationalMonomial& b);

struct RationalTerm {
    mpq_class _coefficient;
    RationalMonomial _monomial;
};

// A polynomial with rational coefficients: its non-zero terms from the leading one down,
// one per monomial.  Plain and exact, made for checks and for input and output rather
// than for speed.
class RationalPolynomial {
public:
    std::vector<RationalTerm> _terms;

    RationalPolynomial() = default;

    // Reads a polynomial text over the rationals (the grammar of TermTokenizer, with
    // fractions a/b); like terms are combined and zero terms dropped.  Malformed text raises
    // the parser's exceptions.  The names are those of the variables, nbVariable of them.
    static RationalPolynomial parse(const std::string& text, const std::vector<std::string>& names, int nbVariable);

    bool isZero() const { return _terms.empty(); }
    const RationalTerm& leading() const { return _terms.front(); }

    // Divides by the leading coefficient (nothing for the zero polynomial).
    void makeMonic();

    // this -= c * m * other.
    void subtractMultiple(const mpq_class& c, const RationalMonomial& m, const RationalPolynomial& other);

    // "(3/4*x0^2*x1^1) + (-1*1)", leading term first; "(0*1)" for the zero polynomial.
    std::string toLibraryText(const std::vector<std::string>& names) const;

    // The S-polynomial of two non-zero polynomials.
    static RationalPolynomial sPolynomial(const RationalPolynomial& a, const RationalPolynomial& b);

    // Whether f reduces to zero by the polynomials of basis (none zero).
    static bool reducesToZero(RationalPolynomial f, const std::vector<RationalPolynomial>& basis);

    // Whether basis (none zero) is a Groebner basis of an ideal holding every generator:
    // every generator reduces to zero and so does every S-polynomial, but those that
    // Buchberger's criteria spare (coprime leading monomials; a chain through a third element
    // whose pairs have smaller lcms).
    static bool isGroebnerBasisOf(const std::vector<RationalPolynomial>& basis,
                                  const std::vector<RationalPolynomial>& generators);
};

}  // namespace F4

#endif
