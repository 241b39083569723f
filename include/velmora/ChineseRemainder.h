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

// a^-1 mod p for a prime p not dividing a.
std::uint32_t inverseModulo(std::uint64_t a, std::uint32_t p);

// The residue of a/b modulo p (0 <= result < p); false when p divides b.
bool residueOf(const mpq_class& value, std::uint32_t p, std::uint32_t& result);

}  // namespace F4

#endif
