/*
 * Modular inversion by extended Euclid for integer and floating-point elements, plus the double
 * version's product and accumulation. The modulus is static, shared by the elements of a type, and
 * must be set before any arithmetic. An element without an inverse prints a message and ends the
 * process.
 */
#include <velmora/ElementPrime.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace F4 {

template <typename T>
void ElementPrime<T>::inverse() {
    // The remainder keeps the sign of the element, hence the correction when r1 is set.
    _element = T(_element % MODULO);
    // Extended Euclid on (p, a) with 0 <= a < p; the quotient is 1 most of the time,
    // and that step needs no division.
    T r0 = MODULO, r1 = _element < 0 ? T(_element + MODULO) : _element;
    T s0 = 0, s1 = 1;
    while (r1 != 0) {
        // Here r0 < 2 * r1 means quotient 1. For 3 modulo 7 the quotients are 2 and 3, and s0 ends
        // at -2, the class of 5.
        if (r0 < 2 * r1) {
            T r = T(r0 - r1), s = T(s0 - s1);
            r0 = r1; r1 = r; s0 = s1; s1 = s;
        } else {
            T q = T(r0 / r1);
            T r = T(r0 - q * r1), s = T(s0 - q * s1);
            r0 = r1; r1 = r; s0 = s1; s1 = s;
        }
    }
    if (r0 != 1) {
        std::cerr << "Inverse impossible Mod(" << _element << ", " << MODULO << ") -> gcd = " << r0
                  << std::endl;
        std::exit(1);
    }
    // The cofactor may be negative, so it still needs normalizing.
    _element = s0;
    normalize();
}

template class ElementPrime<short>;
template class ElementPrime<int>;
template class ElementPrime<long>;

double ElementPrime<double>::MODULO = 0;
double ElementPrime<double>::MAX = 0;

void ElementPrime<double>::setModulo(double p) {
    MODULO = p;
    MAX = 4611686018427387904.0;
}

ElementPrime<double>& ElementPrime<double>::operator*=(const ElementPrime<double>& b) {
    // The left operand may hold an unreduced sum, so it is reduced before the product as well as
    // after.
    _element = std::fmod(std::fmod(_element, MODULO) * b._element, MODULO);
    normalize();
    return *this;
}

ElementPrime<double>& ElementPrime<double>::addMult(const ElementPrime<double>& b,
                                                    const ElementPrime<double>& c) {
    // Reduction is put off until the accumulator reaches MAX in size; the result is generally left
    // unreduced.
    if (_element >= MAX || _element <= -MAX) _element = std::fmod(_element, MODULO);
    _element += b._element * c._element;
    return *this;
}

void ElementPrime<double>::inverse() {
    _element = std::fmod(_element, MODULO);
    double r0 = MODULO, r1 = _element < 0 ? _element + MODULO : _element;
    double s0 = 0, s1 = 1;
    while (r1 != 0) {
        // Division of doubles keeps a fraction, so floor supplies the integer quotient.
        double q = (r0 < 2 * r1) ? 1 : std::floor(r0 / r1);
        double r = r0 - q * r1, s = s0 - q * s1;
        r0 = r1; r1 = r; s0 = s1; s1 = s;
    }
    if (r0 != 1) {
        std::cerr << "Inverse impossible Mod(" << _element << ", " << MODULO << ") -> gcd = " << r0
                  << std::endl;
        std::exit(1);
    }
    _element = s0;
    normalize();
}

}  // namespace F4
