/*
 * Exact arithmetic on polynomials with rational coefficients, ending in a direct test of whether a
 * set of polynomials is a Groebner basis. Every polynomial keeps its terms in decreasing grevlex
 * order without zero coefficients: parse builds that form, and subtractMultiple preserves it by
 * merging. The S-polynomial and the reduction to zero are both built from subtractMultiple, with
 * divides, lcmOf and quotient supplying the monomial factors. The basis test then reduces the
 * generators first and the remaining S-polynomials after them.
 */
#include <velmora/RationalPolynomial.h>

#include <algorithm>
#include <map>
#include <sstream>

#include <velmora/ParseError.h>
#include <velmora/TermTokenizer.h>

namespace F4 {

namespace {

// Sorts greatest first, so that walking a map with this order yields the leading term at the
// front.
struct GrevlexGreater {
    bool operator()(const RationalMonomial& a, const RationalMonomial& b) const { return compareGrevlex(a, b) > 0; }
};

// The degree comparison is a cheap early exit: a monomial of higher degree cannot divide one of
// lower degree. Both exponent vectors must have the same length.
bool divides(const RationalMonomial& a, const RationalMonomial& b) {
    if (a._degree > b._degree) return false;
    for (std::size_t i = 0; i < a._exponents.size(); ++i)
        if (a._exponents[i] > b._exponents[i]) return false;
    return true;
}

// The degree is rebuilt from the maxima: exponents (2,1) and (1,3) give (2,3), of degree 5.
RationalMonomial lcmOf(const RationalMonomial& a, const RationalMonomial& b) {
    RationalMonomial l = a;
    l._degree = 0;
    for (std::size_t v = 0; v < a._exponents.size(); ++v) {
        l._exponents[v] = std::max(a._exponents[v], b._exponents[v]);
        l._degree += l._exponents[v];
    }
    return l;
}

// Computes b / a. The caller must know that a divides b, since the exponents are unsigned bytes
// and a negative difference would wrap.
RationalMonomial quotient(const RationalMonomial& b, const RationalMonomial& a) {
    RationalMonomial q = b;
    for (std::size_t i = 0; i < a._exponents.size(); ++i) q._exponents[i] = std::uint8_t(b._exponents[i] - a._exponents[i]);
    q._degree = b._degree - a._degree;
    return q;
}

}  // namespace

// Total degree decides first. On a tie the scan runs from the last variable down, and the smaller
// exponent at the first difference wins: (0,2,0) is greater than (1,0,1), because its last
// exponent is 0 against 1.
int compareGrevlex(const RationalMonomial& a, const RationalMonomial& b) {
    if (a._degree != b._degree) return a._degree > b._degree ? 1 : -1;
    for (std::size_t i = a._exponents.size(); i-- > 0;) {
        if (a._exponents[i] != b._exponents[i]) return a._exponents[i] < b._exponents[i] ? 1 : -1;
    }
    return 0;
}

RationalPolynomial RationalPolynomial::parse(const std::string& text, const std::vector<std::string>& names,
                                             int nbVariable) {
    TermTokenizer tokenizer(text, names.data(), nbVariable, std::string(), false, true);
    std::map<RationalMonomial, mpq_class, GrevlexGreater> sum;
    TermValue value;
    while (tokenizer.next(value)) {
        mpz_class numerator = value.negative ? -1 : 1, denominator = 1;
        // The factors of a term are multiplied up separately above and below the fraction bar:
        // numbers 2 and 3 over 4 give 6/4, which canonicalize turns into 3/2. GMP expects
        // canonical operands in rational arithmetic and comparison.
        for (const auto& number : value.numbers) numerator *= mpz_class(number.first, 10);
        for (const auto& number : value.denominators) denominator *= mpz_class(number.first, 10);
        mpq_class c(numerator, denominator);
        c.canonicalize();
        RationalMonomial m;
        m._exponents = value.exponents;
        m._degree = value.degree;
        // A new key starts at zero, so repeated monomials add up in one entry.
        sum[m] += c;
    }
    RationalPolynomial p;
    // Terms that cancelled, as in x - x, are dropped here; the map order makes the remaining list
    // decreasing.
    for (auto& entry : sum)
        if (entry.second != 0) p._terms.push_back({entry.second, entry.first});
    return p;
}

void RationalPolynomial::makeMonic() {
    if (_terms.empty()) return;
    // A copy, not a reference: the first division turns the front coefficient into 1, and the
    // later terms still need the old value.
    const mpq_class lc = _terms.front()._coefficient;
    for (RationalTerm& t : _terms) t._coefficient /= lc;
}

// Replaces this polynomial by itself minus c * m * other, as a merge of two sorted lists.
// Multiplying by m keeps the order of other's terms, so no sort is needed. The other polynomial
// must be a different object, because terms are moved out of this one during the merge.
void RationalPolynomial::subtractMultiple(const mpq_class& c, const RationalMonomial& m,
                                          const RationalPolynomial& other) {
    std::vector<RationalTerm> result;
    result.reserve(_terms.size() + other._terms.size());
    std::size_t i = 0, j = 0;
    RationalTerm shifted;
    while (i < _terms.size() || j < other._terms.size()) {
        if (j < other._terms.size()) {
            // The exponents are copied afresh on each pass, since the previous pass left them
            // already multiplied by m.
            shifted._monomial._exponents = other._terms[j]._monomial._exponents;
            for (std::size_t v = 0; v < m._exponents.size(); ++v) shifted._monomial._exponents[v] += m._exponents[v];
            shifted._monomial._degree = other._terms[j]._monomial._degree + m._degree;
        }
        // An exhausted list loses to the other one; the comparison is made only while both have a
        // term left.
        const int order = i >= _terms.size() ? -1
                          : j >= other._terms.size() ? 1
                                                     : compareGrevlex(_terms[i]._monomial, shifted._monomial);
        if (order > 0) {
            result.push_back(std::move(_terms[i++]));
        } else if (order < 0) {
            shifted._coefficient = -c * other._terms[j++]._coefficient;
            result.push_back(shifted);
        } else {
            // Equal monomials combine, and a zero difference leaves no term: x^2 + 1 minus x^2 + y
            // gives -y + 1.
            mpq_class d = _terms[i]._coefficient - c * other._terms[j]._coefficient;
            if (d != 0) result.push_back({d, std::move(_terms[i]._monomial)});
            ++i;
            ++j;
        }
    }
    _terms = std::move(result);
}

// Each term is parenthesized with its sign inside, so the separator is always a plus: x^2 - 1/2
// becomes (1*x^2) + (-1/2*1). The int cast prints the exponent as a number, not a character.
std::string RationalPolynomial::toLibraryText(const std::vector<std::string>& names) const {
    if (_terms.empty()) return "(0*1)";
    std::ostringstream os;
    for (std::size_t k = 0; k < _terms.size(); ++k) {
        if (k) os << " + ";
        os << '(' << _terms[k]._coefficient.get_str() << '*';
        bool first = true;
        const std::vector<std::uint8_t>& e = _terms[k]._monomial._exponents;
        for (std::size_t v = 0; v < e.size(); ++v) {
            if (e[v] == 0) continue;
            if (!first) os << '*';
            os << names[v] << '^' << int(e[v]);
            first = false;
        }
        if (first) os << '1';
        os << ')';
    }
    return os.str();
}

// Both operands must be non-zero. Starting from zero, the first call adds a scaled to leading
// coefficient 1 at the lcm, and the second subtracts b scaled likewise, so the two leading terms
// cancel.
RationalPolynomial RationalPolynomial::sPolynomial(const RationalPolynomial& a, const RationalPolynomial& b) {
    const RationalMonomial& la = a.leading()._monomial;
    const RationalMonomial& lb = b.leading()._monomial;
    const RationalMonomial lcm = lcmOf(la, lb);
    RationalPolynomial s;
    s.subtractMultiple(-1 / a.leading()._coefficient, quotient(lcm, la), a);
    s.subtractMultiple(1 / b.leading()._coefficient, quotient(lcm, lb), b);
    return s;
}

bool RationalPolynomial::reducesToZero(RationalPolynomial f, const std::vector<RationalPolynomial>& basis) {
    // Only the leading term matters for zero: a leading term that no basis element
    // reduces means a non-zero normal form.
    while (!f.isZero()) {
        const RationalTerm& lt = f.leading();
        const RationalPolynomial* reducer = nullptr;
        for (const RationalPolynomial& g : basis)
            if (divides(g.leading()._monomial, lt._monomial)) {
                reducer = &g;
                break;
            }
        if (!reducer) return false;
        // Both factors are computed as values before the subtraction, which replaces the terms
        // that lt refers to. They cancel the leading term exactly, so the leading monomial
        // strictly decreases and the loop ends.
        const mpq_class c = lt._coefficient / reducer->leading()._coefficient;
        const RationalMonomial m = quotient(lt._monomial, reducer->leading()._monomial);
        f.subtractMultiple(c, m, *reducer);
    }
    return true;
}

// Buchberger's criterion: the first loop shows that the ideal of the basis contains the
// generators, the second that the S-polynomials of the basis reduce to zero. Basis elements must
// be non-zero, as their leading terms are read throughout.
bool RationalPolynomial::isGroebnerBasisOf(const std::vector<RationalPolynomial>& basis,
                                           const std::vector<RationalPolynomial>& generators) {
    for (const RationalPolynomial& f : generators)
        if (!reducesToZero(f, basis)) return false;
    const std::size_t n = basis.size();
    auto lcm = [&](std::size_t i, std::size_t j) {
        return lcmOf(basis[i].leading()._monomial, basis[j].leading()._monomial);
    };
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            // For x^2 and y^3 the lcm has degree 5 = 2 + 3, so the pair is skipped; for x^2 and
            // x*y it has degree 3, below 4, and the pair goes on.
            const RationalMonomial l = lcm(i, j);
            // Coprime leading monomials: the S-polynomial reduces to zero.
            if (l._degree == basis[i].leading()._monomial._degree + basis[j].leading()._monomial._degree) continue;
            // A chain through k whose pairs have lcms properly dividing this one: by induction
            // on the lcm, those pairs have standard representations, hence this one too.
            bool chained = false;
            for (std::size_t k = 0; k < n && !chained; ++k) {
                if (k == i || k == j || !divides(basis[k].leading()._monomial, l)) continue;
                // As the leading monomial of k divides l, both lcms divide l too, so being
                // different means dividing it properly. With x^2*y, y*z^2 and k = x*z, l is
                // x^2*y*z^2 while the others are x^2*y*z and x*y*z^2: the pair is skipped.
                chained = compareGrevlex(lcm(i, k), l) != 0 && compareGrevlex(lcm(j, k), l) != 0;
            }
            if (chained) continue;
            if (!reducesToZero(sPolynomial(basis[i], basis[j]), basis)) return false;
        }
    return true;
}

}  // namespace F4
