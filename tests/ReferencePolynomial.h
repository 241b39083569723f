/*
 * Does exact polynomial arithmetic modulo a prime, with a polynomial held as a map from exponent
 * vectors to nonzero residues, largest monomial first. The field object holds the modulus, and the
 * arithmetic on coefficients goes through it. Text is parsed into such maps, and the basis check
 * then reduces inputs and S-polynomials to remainders that must vanish. Reduction relies on
 * cancelled terms being erased at once, since an empty map is the only form of zero. Exponent
 * vectors used together must have the same length.
 */
#ifndef VELMORA_TESTS_REFERENCE_POLYNOMIAL_H
#define VELMORA_TESTS_REFERENCE_POLYNOMIAL_H

// A slow, independent polynomial arithmetic over Z/pZ (p < 2^32) for checking bases:
// dense exponent vectors in an ordered map, full reduction by a list of polynomials,
// S-polynomials.  It shares no code with the library.

#include <cctype>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora_test {

using Exps = std::vector<int>;

inline int degreeOf(const Exps& e) {
    int d = 0;
    for (int x : e) d += x;
    return d;
}

// Graded reverse lexicographic order, first variable largest: a > b.
inline bool grevlexGreater(const Exps& a, const Exps& b) {
    int da = degreeOf(a), db = degreeOf(b);
    if (da != db) return da > db;
    // At equal degree the last variable that differs decides, and the smaller exponent there wins:
    // x0*x2 = (1,0,1) loses to x1^2 = (0,2,0) because 1 > 0 at index 2.
    for (int i = int(a.size()) - 1; i >= 0; --i)
        if (a[std::size_t(i)] != b[std::size_t(i)]) return a[std::size_t(i)] < b[std::size_t(i)];
    // Equal vectors must compare false, as the map needs a strict ordering.
    return false;
}

struct GrevlexDesc {
    bool operator()(const Exps& a, const Exps& b) const { return grevlexGreater(a, b); }
};

struct RefPoly {
    // A stored zero would make isZero() false and could pose as the leading term, so whoever
    // writes here must erase zeros.
    std::map<Exps, std::uint64_t, GrevlexDesc> terms;  // coefficients in [1, p)
    bool isZero() const { return terms.empty(); }
    // Needs a nonzero polynomial. The reference dies with the leading term's map entry.
    const Exps& lm() const { return terms.begin()->first; }
    std::uint64_t lc() const { return terms.begin()->second; }
    bool operator==(const RefPoly& o) const { return terms == o.terms; }
    // Map comparison uses the plain lexicographic order of the vectors, not GrevlexDesc, so this
    // serves for sorting polynomials and says nothing about their leading monomials.
    bool operator<(const RefPoly& o) const { return terms < o.terms; }
};

class RefField {
public:
    explicit RefField(std::uint64_t p) : _p(p) {}
    std::uint64_t p() const { return _p; }
    std::uint64_t mul(std::uint64_t a, std::uint64_t b) const { return std::uint64_t((unsigned __int128)a * b % _p); }
    std::uint64_t add(std::uint64_t a, std::uint64_t b) const { return (a + b) % _p; }
    // Zero is kept apart because _p - 0 would fall outside the residues.
    std::uint64_t neg(std::uint64_t a) const { return a == 0 ? 0 : _p - a; }
    // Fermat's little theorem: a^(p-2) by repeated squaring. For p = 7 and a = 3, e = 5 gives r =
    // 3, then 3*4 = 5 mod 7, and 3*5 = 1. The argument must be nonzero; zero raises no error.
    std::uint64_t inv(std::uint64_t a) const {
        std::uint64_t r = 1, e = _p - 2;
        for (; e; e >>= 1, a = mul(a, a))
            if (e & 1) r = mul(r, a);
        return r;
    }
    std::uint64_t fromSigned(long long v) const {
        // The remainder takes the sign of v, so -10 mod 7 gives -3 and is lifted to 4.
        long long m = v % (long long)_p;
        return std::uint64_t(m < 0 ? m + (long long)_p : m);
    }

    // f += c * x^shift * g
    void addScaled(RefPoly& f, const RefPoly& g, std::uint64_t c, const Exps& shift) const {
        // f and g must be different objects, since f's map changes while g's is walked.
        for (const auto& t : g.terms) {
            Exps e = t.first;
            for (std::size_t i = 0; i < e.size(); ++i) e[i] += shift[i];
            std::uint64_t v = add(f.terms.count(e) ? f.terms[e] : 0, mul(c, t.second));
            if (v == 0) f.terms.erase(e);
            else f.terms[e] = v;
        }
    }

    RefPoly monic(const RefPoly& f) const {
        if (f.isZero()) return f;
        RefPoly r;
        // lc() is read only after the zero test, and one inverse serves all the terms.
        std::uint64_t i = inv(f.lc());
        for (const auto& t : f.terms) r.terms[t.first] = mul(t.second, i);
        return r;
    }

    // Full reduction of f by g (every term, not only the leading one).
    RefPoly normalForm(RefPoly f, const std::vector<RefPoly>& g) const {
        // Each pass either cancels the leading term of f, adding only smaller ones, or moves it to
        // rest. The leading monomial therefore strictly falls and the loop ends.
        RefPoly rest;
        while (!f.isZero()) {
            // A copy, because addScaled erases the map entry that lm() refers to.
            const Exps m = f.lm();
            const std::uint64_t c = f.lc();
            bool reduced = false;
            // The first divisor in the list wins, so the remainder can depend on the order of g
            // unless g is a Groebner basis.
            for (const RefPoly& h : g) {
                if (h.isZero() || !divides(h.lm(), m)) continue;
                Exps shift(m.size());
                for (std::size_t i = 0; i < m.size(); ++i) shift[i] = m[i] - h.lm()[i];
                // The factor is -c/lc(h). Mod 7 with c = 3 and lc = 2: inv is 4, 3*4 = 5, negated
                // 2, and 3 + 2*2 = 0.
                addScaled(f, h, neg(mul(c, inv(h.lc()))), shift);
                reduced = true;
                break;
            }
            if (!reduced) {
                rest.terms[m] = c;
                f.terms.erase(f.terms.begin());
            }
        }
        return rest;
    }

    RefPoly sPolynomial(const RefPoly& a, const RefPoly& b) const {
        Exps l(a.lm().size()), sa(l.size()), sb(l.size());
        for (std::size_t i = 0; i < l.size(); ++i) {
            // Both leading monomials are raised to their lcm, where coefficients 1 and -1 cancel.
            // For x0^2 and x0*x1 the lcm is (2,1), with shifts (0,1) and (1,0).
            l[i] = std::max(a.lm()[i], b.lm()[i]);
            sa[i] = l[i] - a.lm()[i];
            sb[i] = l[i] - b.lm()[i];
        }
        RefPoly s;
        addScaled(s, a, inv(a.lc()), sa);
        addScaled(s, b, neg(inv(b.lc())), sb);
        return s;
    }

    static bool divides(const Exps& a, const Exps& b) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] > b[i]) return false;
        return true;
    }

    // Reads "(3*x^2*y^1) + (-1*1)" as well as "3*x^2*y - 1": parentheses and blanks are
    // dropped, then terms are split at signs and factors at '*'.
    RefPoly parse(const std::string& text, const std::vector<std::string>& names) const {
        std::string s;
        for (char c : text)
            if (!std::isspace(static_cast<unsigned char>(c)) && c != '(' && c != ')') s += c;
        RefPoly f;
        std::size_t i = 0;
        while (i < s.size()) {
            // A run of signs counts by parity, so "+(-1*1)", stripped to "+-1*1", is negative.
            bool negative = false;
            while (i < s.size() && (s[i] == '+' || s[i] == '-')) negative ^= (s[i++] == '-');
            std::size_t end = i;
            while (end < s.size() && s[end] != '+' && s[end] != '-') ++end;
            std::string term = s.substr(i, end - i);
            i = end;
            // The sign is the starting coefficient, which also covers terms without a number.
            std::uint64_t c = negative ? _p - 1 : 1;
            Exps e(names.size(), 0);
            std::size_t j = 0;
            while (j <= term.size()) {
                std::size_t star = term.find('*', j);
                if (star == std::string::npos) star = term.size();
                std::string factor = term.substr(j, star - j);
                j = star + 1;
                if (factor.empty()) continue;
                if (std::isdigit(static_cast<unsigned char>(factor[0]))) {
                    std::uint64_t v = 0;
                    // Reducing at each digit keeps long numbers from overflowing: "123" mod 7 goes
                    // 1, 5, 4.
                    for (char d : factor) v = (v * 10 + std::uint64_t(d - '0')) % _p;
                    c = mul(c, v);
                } else {
                    std::size_t caret = factor.find('^');
                    std::string name = factor.substr(0, caret);
                    int exponent = caret == std::string::npos ? 1 : std::stoi(factor.substr(caret + 1));
                    std::size_t k = 0;
                    while (k < names.size() && names[k] != name) ++k;
                    if (k == names.size()) throw std::invalid_argument("reference parser: unknown name " + name);
                    // Adding lets a repeated variable accumulate, so x*x reads as x^2.
                    e[k] += exponent;
                }
            }
            std::uint64_t v = add(f.terms.count(e) ? f.terms[e] : 0, c);
            if (v == 0) f.terms.erase(e);
            else f.terms[e] = v;
        }
        return f;
    }

    // Plain text of a polynomial: "3*x^2*y-x+1".
    std::string text(const RefPoly& f, const std::vector<std::string>& names) const {
        std::string out;
        // Coefficients are printed as residues, 1 included: mod 7, -x comes out as 6*x.
        for (const auto& t : f.terms) {
            std::string mono;
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (t.first[i] == 0) continue;
                if (!mono.empty()) mono += "*";
                mono += names[i];
                if (t.first[i] > 1) mono += "^" + std::to_string(t.first[i]);
            }
            if (!out.empty()) out += "+";
            if (mono.empty()) out += std::to_string(t.second);
            else out += std::to_string(t.second) + "*" + mono;
        }
        return out.empty() ? "0" : out;
    }

    RefPoly random(std::mt19937_64& rng, int nbVariable, int terms, int maxDegree) const {
        RefPoly f;
        std::uniform_int_distribution<std::uint64_t> coefficient(1, _p - 1);
        std::uniform_int_distribution<int> degree(0, maxDegree);
        for (int t = 0; t < terms; ++t) {
            int d = degree(rng);
            Exps e(std::size_t(nbVariable), 0);
            std::uniform_int_distribution<int> var(0, nbVariable - 1);
            for (int k = 0; k < d; ++k) ++e[std::size_t(var(rng))];
            // A monomial drawn twice is overwritten, not summed. No zero can arise, but the result
            // may have fewer terms than asked.
            f.terms[e] = coefficient(rng);
        }
        return f;
    }

    // What a reduced Groebner basis of the ideal of `inputs` must satisfy; an empty string
    // when all of it holds, else the first violation.
    std::string checkReducedBasis(const std::vector<RefPoly>& basis, const std::vector<RefPoly>& inputs) const {
        for (std::size_t i = 0; i < basis.size(); ++i) {
            if (basis[i].isZero()) return "zero polynomial in the basis";
            if (basis[i].lc() != 1) return "basis element " + std::to_string(i) + " is not monic";
            for (std::size_t j = 0; j < basis.size(); ++j) {
                if (i == j) continue;
                // Testing every term, not just the leading one, is what separates a reduced basis
                // from a minimal one.
                for (const auto& t : basis[i].terms)
                    if (divides(basis[j].lm(), t.first))
                        return "a term of element " + std::to_string(i) + " is divisible by the leading monomial of " +
                               std::to_string(j);
            }
        }
        // Zero remainders show that the inputs lie in the ideal of the basis.
        for (std::size_t i = 0; i < inputs.size(); ++i)
            if (!normalForm(inputs[i], basis).isZero())
                return "input " + std::to_string(i) + " does not reduce to zero";
        // Buchberger's criterion. Each pair is taken once, since swapping its elements only
        // changes the sign.
        for (std::size_t i = 0; i < basis.size(); ++i)
            for (std::size_t j = i + 1; j < basis.size(); ++j)
                if (!normalForm(sPolynomial(basis[i], basis[j]), basis).isZero())
                    return "S-polynomial of " + std::to_string(i) + " and " + std::to_string(j) + " does not reduce to zero";
        return "";
    }

private:
    // Must be prime, or inv() does not return inverses and reductions stop cancelling leading
    // terms.
    std::uint64_t _p;
};

}  // namespace velmora_test

#endif
