#ifndef VELMORA_RATIONAL_RECONSTRUCTION_H
#define VELMORA_RATIONAL_RECONSTRUCTION_H

#include <gmpxx.h>

namespace F4 {

// The fraction n/d with |n|, 0 < d both at most sqrt(m/2) and n = a*d (mod m), found by the
// extended Euclidean algorithm; such a fraction is unique when it exists.  False when there
// is none (or when gcd(d, m) != 1).  0 <= a < m, m > 1.
bool reconstructRational(const mpz_class& a, const mpz_class& m, mpq_class& result);

}  // namespace F4

#endif
