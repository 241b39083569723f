#ifndef VELMORA_POLYNOMIAL_H
#define VELMORA_POLYNOMIAL_H

#include <algorithm>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "Monomial.h"
#include "SingleList.h"
#include "Term.h"
#include "TermTokenizer.h"

namespace F4 {

// Sorts terms largest monomial first (stably: of like terms the first read stays first) and
// combines like terms, dropping those that cancel.  key(term) names the monomial, greater
// orders two keys, coefficient(term) is the term's coefficient in T.
template <typename T, typename TermType, typename Key, typename Coefficient, typename Greater>
void combineLikeTerms(std::vector<TermType>& terms, Key key, Coefficient coefficient, Greater greater) {
    std::stable_sort(terms.begin(), terms.end(),
                     [&](const TermType& a, const TermType& b) { return greater(key(a), key(b)); });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (kept > 0 && key(terms[kept - 1]) == key(terms[i])) {
            Term<T>::addCoefficient(coefficient(terms[kept - 1]), coefficient(terms[i]));
            if (coefficient(terms[kept - 1]).isZero()) --kept;
        } else {
            terms[kept++] = terms[i];
        }
    }
    terms.resize(kept);
}

// A polynomial: its terms from the leading term down, at most one term per monomial.
// The zero polynomial is either the empty list (no text at all) or, as the parser gives it
// for "0" or for a text whose terms cancel, a single term with zero coefficient and the
// constant monomial.
template <typename T>
class Polynomial {
public:
    SingleList<T> _polynomial;

    Polynomial() = default;

    // Parses a polynomial text (grammar in TermTokenizer.h): like terms are combined, terms
    // whose coefficient is zero in the field are dropped.
    explicit Polynomial(const std::string& text) {
        std::vector<Term<T>> terms;
        const bool sawTerm = Term<T>::readTerms(text, [&terms](const T& c, const std::uint8_t* exponents) {
            terms.emplace_back(c, Monomial::varlistToInt(exponents));
        });
        combineLikeTerms<T>(terms, [](const Term<T>& t) { return t._numMonomial; },
                            [](Term<T>& t) -> T& { return t._coefficient; }, std::greater<int>());
        if (terms.empty() && sawTerm) {
            T zero;
            zero.setZero();
            terms.emplace_back(zero, 0);
        }
        NodeList<T>** tail = &_polynomial._head;
        for (const Term<T>& term : terms) {
            *tail = new NodeList<T>{term, nullptr};
            tail = &(*tail)->_next;
            ++_polynomial._size;
        }
    }

    bool isZeroPolynomial() const {
        return !_polynomial._head ||
               (_polynomial._size == 1 && _polynomial._head->_term._coefficient.isZero());
    }

    // Makes the polynomial monic.
    void normalize() {
        NodeList<T>* head = _polynomial._head;
        if (!head) return;
        T& lc = head->_term._coefficient;
        if (lc.isZero()) std::cout << "Polynomial::Normalize: problem with Normalize : lc = 0 " << std::endl;
        if (lc.isOne()) return;
        T inv = lc;
        inv.inverse();
        lc.setOne();
        for (NodeList<T>* node = head->_next; node; node = node->_next) node->_term._coefficient *= inv;
    }

    // "(c*m) + (c*m) + ...", leading term first; nothing for the empty polynomial.
    void printPolynomial(std::ostream& os) const { printTerms(os, _polynomial._head); }

    // The output text form of a term chain.
    static void printTerms(std::ostream& os, const NodeList<T>* head) {
        Monomial m;
        m.allocate();
        bool first = true;
        for (const NodeList<T>* node = head; node; node = node->_next) {
            if (!first) os << " + ";
            m.intToMonomial(node->_term._numMonomial);
            os << '(' << node->_term._coefficient << '*';
            m.printMonomial(os);
            os << ')';
            first = false;
        }
        m.erase();
    }
};

template <typename T>
std::ostream& operator<<(std::ostream& os, const Polynomial<T>& p) {
    p.printPolynomial(os);
    return os;
}

}  // namespace F4

#endif
