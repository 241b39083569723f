#ifndef VELMORA_CRITICAL_PAIR_H
#define VELMORA_CRITICAL_PAIR_H

#include <cstdint>
#include <vector>

#include "Monomial.h"
#include "MonomialArray.h"
#include "TaggedPolynomial.h"

namespace F4 {

// The S-pair of two tagged polynomials p1 and p2 (indices into the engine's array):
// _lcm = lcm(LM(p1), LM(p2)) and the multipliers _u1 = _lcm / LM(p1), _u2 = _lcm / LM(p2).
// The three monomials own their exponent arrays.  A pair is never assigned as a whole:
// code that moves a pair copies its five fields one by one.  The class depends on T only
// through its class-wide pointers, one set per coefficient type.
template <typename T>
class CriticalPair {
public:
    Monomial _lcm;
    Monomial _u1;
    int32_t _p1;
    Monomial _u2;
    int32_t _p2;

    static inline MonomialArray* MONOMIAL_ARRAY = nullptr;
    // The engine's vector of tagged polynomials (the vector object, so that its growth
    // does not invalidate the pointer).
    static inline std::vector<TaggedPolynomial<T>>* TAGGEG_POLYNOMIAL_ARRAY = nullptr;

    // Indices -1 and three zero monomials with arrays of their own.
    CriticalPair() : _p1(-1), _p2(-1) {
        _lcm.allocate();
        _u1.allocate();
        _u2.allocate();
    }

    // Deep copy.
    CriticalPair(const CriticalPair& other) : _p1(other._p1), _p2(other._p2) {
        _lcm.allocate();
        _u1.allocate();
        _u2.allocate();
        _lcm.setMonomial(other._lcm);
        _u1.setMonomial(other._u1);
        _u2.setMonomial(other._u2);
    }

    CriticalPair& operator=(const CriticalPair&) = delete;

    ~CriticalPair() {
        _lcm.erase();
        _u1.erase();
        _u2.erase();
    }

    // Fills the pair of tagged polynomials p1 and p2 in place.  Returns false exactly when
    // their leading monomials are coprime (the lcm's degree is the sum of their degrees),
    // the case the product criterion discards.
    bool setCriticalPair(int32_t p1, int32_t p2) {
        _p1 = p1;
        _p2 = p2;
        std::vector<TaggedPolynomial<T>>& polynomials = *TAGGEG_POLYNOMIAL_ARRAY;
        // Exponent vectors stay put when the table grows, records may not: read the first
        // record completely before asking for the second.
        const Monomial* m = MONOMIAL_ARRAY->getNumMonomial(polynomials[std::size_t(p1)]._polynomial._head->_term._numMonomial);
        const uint8_t* e1 = m->getVarlist();
        const int degree1 = m->getDegree();
        m = MONOMIAL_ARRAY->getNumMonomial(polynomials[std::size_t(p2)]._polynomial._head->_term._numMonomial);
        const uint8_t* e2 = m->getVarlist();
        const int degree2 = m->getDegree();

        const int n = Monomial::getNbVariable();
        uint8_t stackScratch[3 * STACK_VARIABLES];
        std::vector<uint8_t> heapScratch;
        uint8_t* lcm = stackScratch;
        if (n > STACK_VARIABLES) {
            heapScratch.resize(3 * std::size_t(n));
            lcm = heapScratch.data();
        }
        uint8_t* u1 = lcm + n;
        uint8_t* u2 = u1 + n;
        for (int i = 0; i < n; ++i) {
            const uint8_t a = e1[i], b = e2[i];
            lcm[i] = a < b ? b : a;
            u1[i] = a < b ? uint8_t(b - a) : 0;
            u2[i] = a < b ? 0 : uint8_t(a - b);
        }
        _lcm.setMonomial(lcm);
        _u1.setMonomial(u1);
        _u2.setMonomial(u2);
        return _lcm.getDegree() != degree1 + degree2;
    }

private:
    // Up to this many variables the exponent vectors are formed on the stack.
    static constexpr int STACK_VARIABLES = 256;
};

}  // namespace F4

#endif
