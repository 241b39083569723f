#ifndef VELMORA_TAGGED_POLYNOMIAL_H
#define VELMORA_TAGGED_POLYNOMIAL_H

#include <cstdint>
#include <new>
#include <ostream>

#include "Monomial.h"
#include "NodeList.h"
#include "Polynomial.h"
#include "SingleList.h"

namespace F4 {

class MonomialArray;

// A polynomial as the engine keeps it: its terms, leading term first, and one link per
// variable.  _simplyrules[v] is the index (in the engine's array of tagged polynomials) of
// the tagged polynomial that stands for x_v times this one, or -1 when there is none yet.
// The engine writes a link only where it is -1, and never changes it afterwards.
//
// The link array has Monomial::getNbVariable() entries, read when the object is made; the
// number of variables stays fixed for a whole computation.
template <typename T>
class TaggedPolynomial {
public:
    SingleList<T> _polynomial;
    int32_t* _simplyrules;

    // The computation's monomial table, used to multiply monomial numbers.
    static inline MonomialArray* MONOMIAL_ARRAY = nullptr;

    // No terms, every link -1.
    TaggedPolynomial() : _polynomial(), _simplyrules(newLinks()) {}

    // A deep copy of the polynomial's terms (no sentinel), every link -1.
    explicit TaggedPolynomial(const Polynomial<T>& polynomial)
        : _polynomial(polynomial._polynomial), _simplyrules(newLinks()) {}

    // A deep copy of the terms (no sentinel) and of the links.
    TaggedPolynomial(const TaggedPolynomial& other) : _polynomial(other._polynomial), _simplyrules(newLinks()) {
        const int n = Monomial::getNbVariable();
        for (int v = 0; v < n; ++v) _simplyrules[v] = other._simplyrules[v];
    }

    // Moves keep the vector of tagged polynomials from copying every term when it grows.
    TaggedPolynomial(TaggedPolynomial&& other) noexcept
        : _polynomial(std::move(other._polynomial)), _simplyrules(other._simplyrules) {
        other._simplyrules = nullptr;
    }

    TaggedPolynomial& operator=(const TaggedPolynomial&) = delete;

    ~TaggedPolynomial() {
        delete[] _simplyrules;
        _simplyrules = nullptr;
    }

    // "polynomial: " and the terms as Polynomial<T>::printPolynomial writes them, a line
    // end, then "Simplyrules: [" with the links separated by ", " and "]" (no line end).
    void printTaggedPolynomial(std::ostream& stream) const {
        stream << "polynomial: ";
        Monomial monomial;
        monomial.allocate();
        for (const NodeList<T>* node = _polynomial._head; node; node = node->_next) {
            if (node != _polynomial._head) stream << " + ";
            monomial.intToMonomial(node->_term._numMonomial);
            stream << '(' << node->_term._coefficient << '*';
            monomial.printMonomial(stream);
            stream << ')';
        }
        monomial.erase();
        stream << std::endl << "Simplyrules: [";
        const int n = Monomial::getNbVariable();
        for (int v = 0; v < n; ++v) stream << (v ? ", " : "") << _simplyrules[v];
        stream << "]";
    }

private:
    // A negative variable count raises std::bad_array_new_length.
    static int32_t* newLinks() {
        const int n = Monomial::getNbVariable();
        // Said explicitly: for a negative count some compilers ask operator new[] for
        // SIZE_MAX bytes, which raises std::bad_alloc instead.
        if (n < 0) throw std::bad_array_new_length();
        int32_t* links = new int32_t[n];
        for (int v = 0; v < n; ++v) links[v] = -1;
        return links;
    }
};

template <typename T>
std::ostream& operator<<(std::ostream& stream, const TaggedPolynomial<T>& taggedPolynomial) {
    taggedPolynomial.printTaggedPolynomial(stream);
    return stream;
}

}  // namespace F4

#endif
