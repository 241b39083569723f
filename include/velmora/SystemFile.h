#ifndef VELMORA_SYSTEM_FILE_H
#define VELMORA_SYSTEM_FILE_H

// System files: a polynomial system as plain text, read and written by the velmora command
// and the Python module.
//
//     # comment
//     x0,x1,x2                      variables, largest first
//     65521                         field: a prime p, 2 for GF(2), GF(2)[t]/(P), or 0 for Q
//     x0^2+3*x1*x2-5,               generators separated by commas, possibly over
//     x1^3-x0                       several lines
//
// A '#' starts a comment that runs to the end of its line; blank lines are ignored.  The
// reader checks the structure (field line, variable names, empty generators); the terms of
// the generators are read by the library's polynomial parser when the basis is computed.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "ParseError.h"

namespace F4 {

// A place in a system file: line and column, both from 1 (columns count bytes).
struct SourcePosition {
    int _line = 0;
    int _column = 0;
};

// A malformed system file, with the place of the fault.  The message does not repeat the
// place; callers print it as FILE:LINE:COLUMN: message.
class SystemFileError : public std::invalid_argument {
public:
    SystemFileError(const std::string& message, SourcePosition position)
        : std::invalid_argument(message), _position(position) {}
    const SourcePosition& position() const { return _position; }

private:
    SourcePosition _position;
};

enum class FieldKind { Prime, GF2, GF2Extension, Rational };

// One generator: its text as handed to the entry function (the lines it spans, comments
// removed, joined by line ends) and where each of its pieces stands in the file.
struct SystemGenerator {
    std::string _text;
    // (offset in _text, file position of that byte), one entry per line piece, by offset.
    std::vector<std::pair<std::size_t, SourcePosition>> _pieces;

    // File position of the first character.
    SourcePosition start() const;
    // File position of byte `offset` of _text; offsets past a piece's end stay on its line.
    SourcePosition locate(std::size_t offset) const;
};

class SystemFile {
public:
    std::vector<std::string> _variables;
    SourcePosition _variablesPosition;

    FieldKind _fieldKind = FieldKind::Prime;
    SourcePosition _fieldPosition;
    // Prime field: the modulus (saturated at UINT64_MAX when the decimal text is larger),
    // and its decimal digits as written, leading zeros removed (exact at any size).
    std::uint64_t _modulus = 0;
    std::string _modulusDigits;
    // GF(2^n): generator name and defining polynomial as written, the position of that
    // polynomial's first byte, its bits (bit e = coefficient of t^e) and its largest
    // exponent written (which may exceed 63: the field is refused then and the bits are
    // those of the exponents up to 63).
    std::string _generatorName;
    std::string _definingPolynomial;
    SourcePosition _definingPolynomialPosition;
    std::uint64_t _definingBits = 0;
    int _largestExponent = 0;

    std::vector<SystemGenerator> _generators;

    // The generator texts, in file order, as the entry functions take them.
    std::vector<std::string> generatorTexts() const;

    // The field line in canonical form: "65521", "2", "GF(2)[t]/(t^8+t^4+t^3+t+1)" or "0".
    std::string fieldLine() const;

    // Where a position reported by the library's parser lies in the file: a generator
    // (polynomialIndex >= 0) or, for index -1, the defining polynomial.
    SourcePosition locate(const ParsePosition& position) const;
};

// Reads a system file.  Throws SystemFileError for a malformed structure: no variables
// line, a bad or repeated variable name, an unknown field line, a malformed defining
// polynomial, an empty generator between commas.
SystemFile readSystemFile(std::istream& in);
SystemFile readSystemFile(const std::string& text);

// Empty when the library accepts the field; otherwise the message with which the entry
// function refuses it (a modulus above 4294967291 or not prime; a defining polynomial with
// an exponent above 63, of degree 0 or not irreducible).
std::string fieldRefusal(const SystemFile& system);

// Computes the reduced Groebner basis with the entry function of the system's field
// (groebnerBasisGF2F4 for the field 2).  The result is the library's, one string per
// polynomial; a refused field gives an empty vector after the library's message.
// Parse errors propagate as thrown (PolynomialSyntaxError, PolynomialRangeError, ...).
std::vector<std::string> computeBasis(const SystemFile& system, int nbThread, int verbose);
// The same; over Q (field line 0) with exactVerification the basis is also checked exactly
// (groebnerBasisRationalF4's last argument).  Over finite fields the flag changes nothing.
std::vector<std::string> computeBasis(const SystemFile& system, int nbThread, int verbose, bool exactVerification);

// The library's polynomial text, "(1*x0^2*x1^1) + (-3*x1^1) + (-1*1)" or, over GF(2^n),
// "((t^2+t)*x0^1) + ((+1)*1)", written plainly: "x0^2*x1-3*x1-1", "(t^2+t)*x0+1"; over Q
// "(3/4*x0^1) + (-1/2*1)" becomes "3/4*x0-1/2".
// Exponents and coefficients 1 are left out; the zero polynomial is "0".  Throws
// std::invalid_argument, quoting the text, when it is not in the library's form.
std::string plainPolynomial(const std::string& libraryText);

// True when a library polynomial text is the zero polynomial ("(0*1)", "((0)*1)", "").
bool isZeroPolynomialText(const std::string& libraryText);

// Writes a system file: the variables line, the field line (as fieldLine() gives it) and
// the polynomials (plain text), one per line, separated by commas.  An empty list is
// written as the zero polynomial, so the output is always a readable system.
void writeSystemFile(std::ostream& out, const std::vector<std::string>& variables,
                     const std::string& fieldLine, const std::vector<std::string>& polynomials);

}  // namespace F4

#endif
