#ifndef VELMORA_TERM_H
#define VELMORA_TERM_H

#include <stdexcept>
#include <string>

#include "ElementTraits.h"
#include "Monomial.h"
#include "TermTokenizer.h"

namespace F4 {

class MonomialArray;

// A coefficient and a monomial number.  Terms compare by monomial number only.
template <typename T>
class Term {
public:
    T _coefficient;
    int _numMonomial = 0;

    static inline MonomialArray* MONOMIAL_ARRAY = nullptr;

    Term() = default;
    Term(const T& coefficient, int numMonomial) : _coefficient(coefficient), _numMonomial(numMonomial) {}

    // A term from the text of one term, such as "-3*x^2*y" or "(t+1)*x".
    explicit Term(const std::string& text) {
        TermTokenizer tokenizer = makeTokenizer(text);
        TermValue value;
        if (!tokenizer.next(value)) {
            _coefficient.setZero();
            _numMonomial = 0;
            return;
        }
        checkSingle(tokenizer);
        _coefficient = coefficientOf(value, tokenizer);
        _numMonomial = Monomial::varlistToInt(value.exponents.data());
    }

    // Sets the coefficient from the text of a whole term (coefficient and monomial
    // together): the product of its numbers (and field elements) with its sign.
    void readCoefficient(const std::string& text) {
        TermTokenizer tokenizer = makeTokenizer(text);
        TermValue value;
        if (!tokenizer.next(value)) {
            _coefficient.setZero();
            return;
        }
        checkSingle(tokenizer);
        _coefficient = coefficientOf(value, tokenizer);
    }

    bool operator>(const Term& other) const {
        return Monomial::compareNumMonomial(_numMonomial, other._numMonomial) == 1;
    }

    // The field generator's name for GF(2^n) coefficients, empty otherwise.
    static std::string generatorName() {
        if constexpr (IsElementGF2Extension<T>::value) return T::VARIABLE_NAME;
        else return std::string();
    }

    static TermTokenizer makeTokenizer(const std::string& text) {
        return TermTokenizer(text, Monomial::VARS, Monomial::NB_VARIABLE, generatorName(),
                             IsElementGF2Extension<T>::value);
    }

    // The coefficient of a read term, exact in the field.
    static T coefficientOf(const TermValue& value, const TermTokenizer& tokenizer) {
        T c;
        c.setOne();
        for (const auto& number : value.numbers) {
            T d;
            d.setDecimal(number.first);
            c *= d;
        }
        if constexpr (IsElementGF2Extension<T>::value) {
            for (const auto& element : value.elements) {
                T e;
                try {
                    e = element.first;
                } catch (const std::out_of_range& ex) {
                    tokenizer.failAt(element.second, std::string("bad coefficient: ") + ex.what(), true);
                } catch (const std::invalid_argument& ex) {
                    tokenizer.failAt(element.second, std::string("bad coefficient: ") + ex.what(), false);
                }
                c *= e;
            }
            if (value.generatorExponent > 0) {
                T g;
                g.setGeneratorPower(unsigned(value.generatorExponent));
                c *= g;
            }
        } else {
            if (!value.elements.empty())
                tokenizer.failAt(value.elements.front().second, "field elements in parentheses", false);
        }
        if (value.negative) c = -c;
        return c;
    }

    // Reads the terms of a polynomial text and calls onTerm(coefficient, exponents) for each
    // whose coefficient is not zero in the field; returns whether the text had any term.
    template <class OnTerm>
    static bool readTerms(const std::string& text, OnTerm&& onTerm) {
        TermTokenizer tokenizer = makeTokenizer(text);
        TermValue value;
        bool sawTerm = false;
        while (tokenizer.next(value)) {
            sawTerm = true;
            T c = coefficientOf(value, tokenizer);
            if (!c.isZero()) onTerm(c, value.exponents.data());
        }
        return sawTerm;
    }

    // a += b in the field; both canonical, the result canonical.
    static void addCoefficient(T& a, const T& b) {
        if constexpr (IsElementPrime<T>::value) {
            a._element = decltype(a._element)(a._element + b._element);
            a.normalize();
        } else {
            a._element = decltype(a._element)(a._element ^ b._element);
        }
    }

private:
    static void checkSingle(TermTokenizer& tokenizer) {
        TermValue extra;
        if (tokenizer.next(extra)) tokenizer.failAt(extra.offset, "more than one term", false);
    }
};

}  // namespace F4

#endif
