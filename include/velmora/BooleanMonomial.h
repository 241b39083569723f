#ifndef VELMORA_BOOLEAN_MONOMIAL_H
#define VELMORA_BOOLEAN_MONOMIAL_H

// Monomials and polynomials of the Boolean ring GF(2)[x0..x(n-1)] / (x0^2+x0, ..., x(n-1)^2+x(n-1)),
// n <= 64.  Every monomial of that ring is square-free, so it is the set of its variables: one
// 64-bit word with bit i set when x_i divides it.  The product of two monomials is their union
// (bitwise or), divisibility is inclusion (one and-not), and the word is its own divisibility
// mask.  The order is graded reverse lexicographic with x0 largest: more variables is larger;
// for equal degrees the monomial that lacks the last variable in which the two differ is
// larger, which for bit i standing for x_i means the numerically smaller word.

#include <cstdint>
#include <vector>

namespace F4 {

using BooleanMonomial = std::uint64_t;

// Most variables a Boolean monomial holds.
constexpr int BOOLEAN_MAX_VARIABLES = 64;

inline BooleanMonomial booleanVariable(int i) { return BooleanMonomial(1) << i; }

inline int booleanDegree(BooleanMonomial m) { return __builtin_popcountll(m); }

// Whether d divides m.
inline bool booleanDivides(BooleanMonomial d, BooleanMonomial m) { return (d & ~m) == 0; }

// Whether a is larger than b in the monomial order.
inline bool booleanGreater(BooleanMonomial a, BooleanMonomial b) {
    const int da = booleanDegree(a), db = booleanDegree(b);
    return da != db ? da > db : a < b;
}

// A polynomial of the Boolean ring: its monomials in decreasing order, each at most once
// (every coefficient is 1).  The empty vector is the zero polynomial.
using BooleanPolynomial = std::vector<BooleanMonomial>;

// Sorts the monomials into decreasing order and cancels them in pairs: the sum over GF(2) of
// the monomials as given, with repetitions.
void booleanNormalize(BooleanPolynomial& p);

// u * p in the Boolean ring.  When u shares no variable with the leading monomial of p, the
// leading monomial of the product is u * LM(p) (every other product u*t is a divisor of the
// polynomial product, hence smaller); in general terms may collide and cancel, and the
// leading monomial can even be larger than u * LM(p).
BooleanPolynomial booleanMultiply(BooleanMonomial u, const BooleanPolynomial& p);

}  // namespace F4

#endif
