#ifndef VELMORA_PARSE_ERROR_H
#define VELMORA_PARSE_ERROR_H

#include <cstddef>
#include <stdexcept>
#include <string>

namespace F4 {

// Where a text was malformed: the generator (index in the caller's list, -1 when the text was
// not a generator, such as a defining polynomial) and the byte offset in that text as the
// caller gave it (whitespace included).
struct ParsePosition {
    int polynomialIndex = -1;
    std::size_t offset = 0;
};

// A malformed polynomial or element text (unknown name, stray character, missing digits...).
class PolynomialSyntaxError : public std::invalid_argument {
public:
    PolynomialSyntaxError(const std::string& message, ParsePosition position)
        : std::invalid_argument(message), _position(position) {}
    const ParsePosition& position() const { return _position; }

private:
    ParsePosition _position;
};

// A number outside what the library can hold (exponent above 255, degree above 32767...).
class PolynomialRangeError : public std::out_of_range {
public:
    PolynomialRangeError(const std::string& message, ParsePosition position)
        : std::out_of_range(message), _position(position) {}
    const ParsePosition& position() const { return _position; }

private:
    ParsePosition _position;
};

// A text as the library's messages show it: control characters and the bytes that are not
// UTF-8 written as \xHH (a NUL byte would end the message where it is printed, a carriage
// return overwrite it, a stray byte garble the terminal); UTF-8 characters as they are.
std::string visibleText(const std::string& s);
// A name or text quoted as the library's messages quote them: visibleText in single quotes.
std::string quoteForMessage(const std::string& s);

}  // namespace F4

#endif
