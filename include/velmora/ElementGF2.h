#ifndef VELMORA_ELEMENT_GF2_H
#define VELMORA_ELEMENT_GF2_H

#include <ostream>
#include <string>

namespace F4 {

// An element of the two-element field, one byte holding 0 or 1.  The arithmetic is inline:
// it sits in the inner loops of the reductions.  Addition is
// exclusive or, multiplication is and; every element is its own negative and 1 is
// its own inverse.  The class has no static state, so any number of threads may
// work on distinct elements.  Matrix rows store these bytes densely and the row
// kernels work on them as raw bytes.
class ElementGF2 {
public:
    bool _element;

    ElementGF2() = default;

    ElementGF2& operator=(bool value) {
        _element = value;
        return *this;
    }

    void setZero() { _element = false; }
    void setOne() { _element = true; }
    bool isZero() const { return !_element; }
    bool isOne() const { return _element; }

    // The value is always canonical; present for the element contract.
    void normalize() {}

    // this = this XOR (b AND c).
    ElementGF2& addMult(const ElementGF2& b, const ElementGF2& c) {
        _element = _element ^ (b._element & c._element);
        return *this;
    }
    ElementGF2& operator*=(const ElementGF2& b) {
        _element = _element & b._element;
        return *this;
    }

    // Leaves the value unchanged, 0 included: no check is made.
    void inverse() {}

    // The parity of a string of decimal digits of any length.  Throws
    // std::invalid_argument when the string is empty or holds anything but digits.
    void setDecimal(const std::string& digits);

    // Writes 0 or 1.
    void printElementGF2(std::ostream& os) const;
};

static_assert(sizeof(ElementGF2) == 1, "GF(2) rows are handled as byte arrays");

inline ElementGF2 operator*(const ElementGF2& a, const ElementGF2& b) {
    ElementGF2 r;
    r._element = a._element & b._element;
    return r;
}

inline ElementGF2 operator-(const ElementGF2& a) { return a; }

std::ostream& operator<<(std::ostream& os, const ElementGF2& a);

}  // namespace F4

#endif
