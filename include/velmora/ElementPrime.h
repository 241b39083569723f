#ifndef VELMORA_ELEMENT_PRIME_H
#define VELMORA_ELEMENT_PRIME_H

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

namespace F4 {

// An element of Z/pZ stored in a signed integer of width T (short, int or long; double
// is a separate specialisation below).  The canonical representative is the symmetric
// residue in [-(p/2), p/2]; accumulators of the row kernels may hold any value of
// magnitude up to MAX + (p/2)^2, which fits T for the largest modulus served by each
// width:
//   short: p <= 251,        MAX = 2^14, 2^14 + 125^2          = 32009 < 2^15
//   int:   p <= 65521,      MAX = 2^30, 2^30 + 32760^2        < 2^31 - 1
//   long:  p <= 4294967291, MAX = 2^62, 2^62 + 2147483645^2   < 2^63 - 1
template <typename T>
class ElementPrime {
public:
    T _element;

    static inline T MODULO = 0;
    static inline T MAX = 0;

    static constexpr T maxFor() {
        if constexpr (sizeof(T) == 2) return T(0x4000);
        else if constexpr (sizeof(T) == 4) return T(0x40000000);
        else return T(0x4000000000000000L);
    }

    static void setModulo(T p) {
        MODULO = p;
        MAX = maxFor();
    }

    ElementPrime() = default;

    ElementPrime& operator=(long value) {
        _element = T(value);
        return *this;
    }

    void setZero() { _element = 0; }
    void setOne() { _element = 1; }
    bool isZero() const { return _element == 0; }
    bool isOne() const { return _element < 0 ? _element + MODULO == 1 : _element == 1; }

    // Brings the value into [-(p/2), p/2]; values inside are left untouched.
    void normalize() {
        const T h = MODULO / 2;
        if (_element > h || _element < -h) {
            _element = T(_element % MODULO);
            if (_element > h) _element = T(_element - MODULO);
            if (_element < -h) _element = T(_element + MODULO);
        }
    }

    // v = (v rem p) * b, then normalize; b must be canonical.  The product is formed
    // in a wider type so that |v rem p| * |b| < p * p/2 never overflows.
    ElementPrime& operator*=(const ElementPrime& b) {
        using Wide = std::conditional_t<sizeof(T) <= 4, std::int64_t, __int128>;
        Wide v = Wide(_element % MODULO) * Wide(b._element);
        v %= Wide(MODULO);
        _element = T(v);
        normalize();
        return *this;
    }

    // v += b * c without reduction; the caller keeps |v| within MAX + (p/2)^2.
    ElementPrime& addMult(const ElementPrime& b, const ElementPrime& c) {
        _element = T(_element + b._element * c._element);
        return *this;
    }

    ElementPrime operator-() const {
        ElementPrime r;
        r._element = T(-_element);
        return r;
    }

    // Replaces the value by the canonical inverse of its class.  A non-invertible
    // class ends the process with "Inverse impossible Mod(v, p) -> gcd = g".
    void inverse();

    // Sets the value from a decimal digit string of any length (no sign), reduced
    // modulo p exactly.
    void setDecimal(const std::string& digits) {
        using Wide = std::conditional_t<sizeof(T) <= 4, std::int64_t, __int128>;
        const Wide p = MODULO;
        Wide v = 0;
        for (char ch : digits) v = (v * 10 + (ch - '0')) % p;
        _element = T(v);
        normalize();
    }

    void printElementPrime(std::ostream& os) const { os << _element; }
};

template <typename T>
std::ostream& operator<<(std::ostream& os, const ElementPrime<T>& e) {
    e.printElementPrime(os);
    return os;
}

template <typename T>
ElementPrime<T> operator*(ElementPrime<T> a, const ElementPrime<T>& b) {
    a *= b;
    return a;
}

// Whether n is a prime; deterministic for every n below 2^32 (Miller-Rabin with the
// witnesses 2, 7 and 61), which covers every modulus the library serves.
inline bool isPrimeModulus(std::uint64_t n) {
    if (n < 2) return false;
    for (std::uint64_t p : {2ULL, 3ULL, 5ULL, 7ULL, 11ULL, 13ULL, 61ULL}) {
        if (n == p) return true;
        if (n % p == 0) return false;
    }
    if (n >= (1ULL << 32)) {
        // Beyond the library's range: trial division keeps the answer exact.
        for (std::uint64_t d = 17; d <= n / d; d += 2)
            if (n % d == 0) return false;
        return true;
    }
    auto powmod = [n](std::uint64_t a, std::uint64_t e) {
        std::uint64_t r = 1;
        for (a %= n; e; e >>= 1, a = a * a % n)
            if (e & 1) r = r * a % n;
        return r;
    };
    std::uint64_t d = n - 1;
    int s = 0;
    while ((d & 1) == 0) d >>= 1, ++s;
    for (std::uint64_t a : {2ULL, 7ULL, 61ULL}) {
        std::uint64_t x = powmod(a, d);
        if (x == 1 || x == n - 1) continue;
        bool composite = true;
        for (int r = 1; r < s && composite; ++r) {
            x = x * x % n;
            if (x == n - 1) composite = false;
        }
        if (composite) return false;
    }
    return true;
}

// Double-precision variant: exported for callers that want it; no entry function
// uses it.  Its arithmetic is exact while products stay below 2^53.
template <>
class ElementPrime<double> {
public:
    double _element;

    static double MODULO;
    static double MAX;

    static void setModulo(double p);

    ElementPrime() = default;
    ElementPrime& operator=(long value) {
        _element = double(value);
        return *this;
    }

    void setZero() { _element = 0; }
    void setOne() { _element = 1; }
    bool isZero() const { return _element == 0; }
    bool isOne() const { return _element < 0 ? _element + MODULO == 1 : _element == 1; }
    void normalize() {
        const double h = std::floor(MODULO / 2);
        if (_element > h || _element < -h) {
            _element = std::fmod(_element, MODULO);
            if (_element > h) _element -= MODULO;
            if (_element < -h) _element += MODULO;
        }
    }
    ElementPrime& operator*=(const ElementPrime& b);
    ElementPrime& addMult(const ElementPrime& b, const ElementPrime& c);
    ElementPrime operator-() const {
        ElementPrime r;
        r._element = -_element;
        return r;
    }
    void inverse();
    void setDecimal(const std::string& digits) {
        double v = 0;
        for (char ch : digits) v = std::fmod(v * 10 + (ch - '0'), MODULO);
        _element = v;
        normalize();
    }
    void printElementPrime(std::ostream& os) const { os << _element; }
};

extern template class ElementPrime<short>;
extern template class ElementPrime<int>;
extern template class ElementPrime<long>;

}  // namespace F4

#endif
