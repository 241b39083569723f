/*
 * Rebuilds large integers from residues modulo word-size primes. Starting from an x that is right
 * modulo m, a lift adds the multiple of m that also gives x the wanted residue modulo one new
 * prime, or two at once. The constructors compute the inverses of m once, so one object can lift
 * many numbers sharing that modulus. The rational case runs the other way, from a fraction to its
 * residue.
 */
#include <velmora/ChineseRemainder.h>

#include <stdexcept>

namespace F4 {

// Extended Euclid keeps r = t * a modulo p for both pairs. For a = 3, p = 7 the remainders run 7,
// 3, 1, 0 and t0 ends at -2, returned as 5.
std::uint32_t inverseModulo(std::uint64_t a, std::uint32_t p) {
    std::int64_t r0 = p, r1 = std::int64_t(a % p), t0 = 0, t1 = 1;
    while (r1 != 0) {
        const std::int64_t q = r0 / r1;
        std::int64_t r = r0 - q * r1;
        r0 = r1;
        r1 = r;
        std::int64_t t = t0 - q * t1;
        t0 = t1;
        t1 = t;
    }
    if (r0 != 1) throw std::domain_error("inverseModulo: not invertible");
    return std::uint32_t(t0 < 0 ? t0 + p : t0);
}

ChineseRemainder::ChineseRemainder(const mpz_class& modulus, std::uint32_t prime)
    : _modulus(modulus), _product(modulus * prime), _prime(prime),
      _inverse(inverseModulo(mpz_fdiv_ui(modulus.get_mpz_t(), prime), prime)) {}

void ChineseRemainder::lift(mpz_class& x, std::uint32_t residue) const {
    const std::uint64_t current = mpz_fdiv_ui(x.get_mpz_t(), _prime);
    // Adding the prime first keeps the unsigned subtraction from wrapping. With m = 5, prime 7, x
    // = 3 and residue 1: difference 5, inverse 3, t = 1, and x becomes 8.
    const std::uint64_t difference = (std::uint64_t(residue) + _prime - current) % _prime;
    const std::uint64_t t = difference * _inverse % _prime;
    if (t != 0) mpz_addmul_ui(x.get_mpz_t(), _modulus.get_mpz_t(), static_cast<unsigned long>(t));
}

static_assert(sizeof(unsigned long) == 8, "the product of two word-size primes is one GMP limb");

ChineseRemainderPair::ChineseRemainderPair(const mpz_class& modulus, std::uint32_t p, std::uint32_t q)
    : _modulus(modulus), _product(modulus * p * q), _p(p), _q(q), _pq(std::uint64_t(p) * q),
      _inverseP(inverseModulo(mpz_fdiv_ui(modulus.get_mpz_t(), p), p)),
      _inverseQ(inverseModulo(mpz_fdiv_ui(modulus.get_mpz_t(), q), q)), _pInverse(inverseModulo(p, q)) {}

void ChineseRemainderPair::lift(mpz_class& x, std::uint32_t r, std::uint32_t s) const {
    // x' = x + m*t with t = (r - x)/m mod p and (s - x)/m mod q, put together into t mod p*q
    // (Garner); x mod p and x mod q come from the one remainder x mod p*q.
    const std::uint64_t current = mpz_fdiv_ui(x.get_mpz_t(), static_cast<unsigned long>(_pq));
    const std::uint64_t tp = (std::uint64_t(r) + _p - current % _p) % _p * _inverseP % _p;
    const std::uint64_t tq = (std::uint64_t(s) + _q - current % _q) % _q * _inverseQ % _q;
    const std::uint64_t t = tp + _p * ((tq + _q - tp % _q) % _q * _pInverse % _q);
    if (t != 0) mpz_addmul_ui(x.get_mpz_t(), _modulus.get_mpz_t(), static_cast<unsigned long>(t));
}

bool residueOf(const mpq_class& value, std::uint32_t p, std::uint32_t& result) {
    const std::uint64_t d = mpz_fdiv_ui(value.get_den_mpz_t(), p);
    // A denominator divisible by p has no inverse; result is left untouched.
    if (d == 0) return false;
    const std::uint64_t n = mpz_fdiv_ui(value.get_num_mpz_t(), p);
    result = std::uint32_t(n * inverseModulo(d, p) % p);
    return true;
}

}  // namespace F4
