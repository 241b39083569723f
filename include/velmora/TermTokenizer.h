#ifndef VELMORA_TERM_TOKENIZER_H
#define VELMORA_TERM_TOKENIZER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace F4 {

// One term of a polynomial text, split into what the coefficient and the monomial need.
// The coefficient is (-1 if negative) * product of numbers * product of elements *
// generator^generatorExponent; the monomial is the exponent vector.
struct TermValue {
    bool negative = false;
    std::vector<std::pair<std::string, std::size_t>> numbers;   // decimal digits, offset
    std::vector<std::pair<std::string, std::size_t>> denominators;  // of fractions a/b, offset
    std::vector<std::pair<std::string, std::size_t>> elements;  // field element texts, offset
    unsigned long generatorExponent = 0;
    std::size_t generatorOffset = 0;
    std::vector<std::uint8_t> exponents;  // one per variable
    int degree = 0;
    std::size_t offset = 0;  // where the term starts, in the caller's text

    void clear(int nbVariable) {
        negative = false;
        numbers.clear();
        denominators.clear();
        elements.clear();
        generatorExponent = 0;
        exponents.assign(std::size_t(nbVariable), 0);
        degree = 0;
    }
};

// Reads polynomial texts term by term.
//
// Grammar (whitespace anywhere is ignored):
//   polynomial := [signs] term (signs term)*      signs := ('+' | '-')+, combined into one sign
//   term       := factor (['*'] factor)*          ('*' may be left out after a number or a
//                                                  parenthesised group, as in 3x)
//   factor     := number ['/' number] | name ['^' number] | '(' group ')'
// A name is a whole identifier and must be one of the variables, or the field generator when
// there is one.  A group is a field element text when the field has elements and the group
// holds no variable name ("(t^2+t)", "(+1)"); otherwise it is a signed term, so the library's
// own output "(1*x^2*y^1) + (-1*1)" reads back.  A variable that occurs twice adds its
// exponents; every number multiplies the coefficient.  A fraction a/b (digits only, b not
// zero: the sign belongs to the term) is read only when the tokenizer is made for the
// rationals; its denominator divides the coefficient.
//
// Errors raise PolynomialSyntaxError (std::invalid_argument) or PolynomialRangeError
// (std::out_of_range, exponent above 255, degree above 32767), positioned in the caller's
// text and quoting it.
class TermTokenizer {
public:
    // names: the variable names (nbVariable of them); generatorName: the field generator, or
    // empty; elements: whether parenthesised field elements exist.
    // fractions: whether numbers may be written a/b (the rationals).
    TermTokenizer(const std::string& text, const std::string* names, int nbVariable,
                  const std::string& generatorName, bool elements, bool fractions = false);

    // Reads the next term; false when the text is exhausted.
    bool next(TermValue& term);

    // Raises a syntax error at a position of the cleaned text.
    [[noreturn]] void failSyntax(std::size_t cleanedOffset, const std::string& what) const;
    // Raises a syntax (or, with range set, a range) error at an offset of the caller's text.
    [[noreturn]] void failAt(std::size_t offset, const std::string& what, bool range) const;
    // The caller's offset of a position of the cleaned text.
    std::size_t originalOffset(std::size_t cleanedOffset) const;

    // The text as quoted in messages: whole when short, an excerpt otherwise.
    static std::string quote(const std::string& text, std::size_t offset);

private:
    static constexpr int MAX_NESTING = 16;

    void readProduct(TermValue& term, int depth, bool inGroup);
    void readFactor(TermValue& term, int depth, bool& juxtaposable);
    void readDenominator(TermValue& term);
    unsigned long readExponent(std::size_t at, std::size_t nameStart);
    bool groupHoldsVariable(std::size_t open, std::size_t close) const;
    std::size_t matchingParenthesis(std::size_t open) const;
    [[noreturn]] void failRange(std::size_t cleanedOffset, const std::string& what) const;

    const std::string& _text;
    std::string _clean;
    std::vector<std::size_t> _origin;  // caller's offset of each cleaned character
    std::size_t _pos = 0;
    bool _first = true;
    int _nbVariable;
    std::unordered_map<std::string, int> _names;
    std::string _generator;
    bool _elements;
    bool _fractions;
};

}  // namespace F4

#endif
