#include <velmora/ElementGF2.h>

#include <stdexcept>

namespace F4 {

ElementGF2& ElementGF2::operator=(bool value) {
    _element = value;
    return *this;
}

void ElementGF2::setZero() { _element = false; }
void ElementGF2::setOne() { _element = true; }
bool ElementGF2::isZero() const { return _element ^ true; }
bool ElementGF2::isOne() const { return _element; }
void ElementGF2::normalize() {}

ElementGF2& ElementGF2::addMult(const ElementGF2& b, const ElementGF2& c) {
    _element = _element ^ (b._element & c._element);
    return *this;
}

ElementGF2& ElementGF2::operator*=(const ElementGF2& b) {
    _element = _element & b._element;
    return *this;
}

void ElementGF2::inverse() {}

void ElementGF2::setDecimal(const std::string& digits) {
    if (digits.empty()) throw std::invalid_argument("GF(2) element: empty decimal number");
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            throw std::invalid_argument("GF(2) element: '" + std::string(1, digits[i]) +
                                        "' at offset " + std::to_string(i) +
                                        " is not a decimal digit in \"" + digits + "\"");
    }
    _element = ((digits.back() - '0') & 1) != 0;
}

void ElementGF2::printElementGF2(std::ostream& os) const { os << (_element ? 1 : 0); }

ElementGF2 operator*(const ElementGF2& a, const ElementGF2& b) {
    ElementGF2 r;
    r._element = a._element & b._element;
    return r;
}

ElementGF2 operator-(const ElementGF2& a) { return a; }

std::ostream& operator<<(std::ostream& os, const ElementGF2& a) {
    a.printElementGF2(os);
    return os;
}

}  // namespace F4
