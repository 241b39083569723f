#include <velmora/RationalReconstruction.h>

namespace F4 {

bool reconstructRational(const mpz_class& a, const mpz_class& m, mpq_class& result) {
    // bound = floor(sqrt(m/2)): numerator and denominator both stay within it.
    mpz_class bound = m / 2;
    mpz_sqrt(bound.get_mpz_t(), bound.get_mpz_t());
    if (a <= bound) {
        result = a;
        return true;
    }
    mpz_class r0 = m, r1 = a, t0 = 0, t1 = 1, q, tmp;
    while (r1 > bound) {
        mpz_fdiv_qr(q.get_mpz_t(), tmp.get_mpz_t(), r0.get_mpz_t(), r1.get_mpz_t());
        mpz_swap(r0.get_mpz_t(), r1.get_mpz_t());
        mpz_swap(r1.get_mpz_t(), tmp.get_mpz_t());
        mpz_submul(t0.get_mpz_t(), q.get_mpz_t(), t1.get_mpz_t());
        mpz_swap(t0.get_mpz_t(), t1.get_mpz_t());
    }
    if (mpz_cmpabs(t1.get_mpz_t(), bound.get_mpz_t()) > 0 || t1 == 0) return false;
    // r1 = t1 * a (mod m): a common factor of t1 and m divides r1, so gcd(r1, t1) = 1 makes
    // t1 invertible modulo m and the fraction lowest terms at once.
    mpz_gcd(tmp.get_mpz_t(), r1.get_mpz_t(), t1.get_mpz_t());
    if (tmp != 1) return false;
    if (t1 < 0) {
        t1 = -t1;
        r1 = -r1;
    }
    mpz_swap(result.get_num_mpz_t(), r1.get_mpz_t());
    mpz_swap(result.get_den_mpz_t(), t1.get_mpz_t());
    return true;
}

}  // namespace F4
