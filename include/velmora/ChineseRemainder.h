#ifndef VELMORA_CHINESE_REMAINDER_H
#define VELMORA_CHINESE_REMAINDER_H

#include <cstdint>

#include <gmpxx.h>

namespace F4 {

// Lifts residues from a modulus m to m*p for a word-size prime p coprime to m: given
// 0 <= x < m and r = the residue wanted modulo p, x becomes the unique 0 <= x' < m*p with
// x' = x (mod m) and x' = r (mod p).  One object serves every residue of a prime.
class ChineseRemainder {
public:
    ChineseRemainder(const mpz_class& modulus, std::uint32_t prime);

    void lift(mpz_class& x, std::uint32_t residue) const;

    const mpz_class& product() const { return _product; }

private:
    mpz_class _modulus;
    mpz_class _product;
    std::uint32_t _prime;
    std::uint64_t _inverse;  // m^-1 mod p
};

// The same for two word-size primes p != q at once, both coprime to m: x becomes the unique
// 0 <= x' < m*p*q with x' = x (mod m), x' = r (mod p) and x' = s (mod q).  One pass over the
// digits of x for both primes (p*q fits a machine word) instead of one for each.
class ChineseRemainderPair {
public:
    ChineseRemainderPair(const mpz_class& modulus, std::uint32_t p, std::uint32_t q);

    void lift(mpz_class& x, std::uint32_t r, std::uint32_t s) const;

    const mpz_class& product() const { return _product; }

private:
    mpz_class _modulus;
    mpz_class _product;
    std::uint32_t _p, _q;
    std::uint64_t _pq;
    std::uint64_t _inverseP;  // m^-1 mod p
    std::uint64_t _inverseQ;  // m^-1 mod q
    std::uint64_t _pInverse;  // p^-1 mod q
};

// a^-1 mod p for a prime p not dividing a.
std::uint32_t inverseModulo(std::uint64_t a, std::uint32_t p);

// The residue of a/b modulo p (0 <= result < p); false when p divides b.
bool residueOf(const mpq_class& value, std::uint32_t p, std::uint32_t& result);

}  // namespace F4

#endif
