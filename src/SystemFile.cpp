/*
 * Reads a polynomial system from text, hands it to the Gröbner basis routine for its field, and
 * rewrites the library's results in a plainer form that can be written out as another system. The
 * text holds one variables line, one field line and then comma-separated generators, with '#'
 * starting a comment. Reading fills a SystemFile whose stored texts are trimmed but keep their
 * file positions, so that locate can turn a parser's offset back into a line and column. Reading
 * checks syntax only: a composite modulus or a reducible defining polynomial gets through and is
 * reported by fieldRefusal. computeBasis does not make that check itself, so a caller wanting the
 * message must ask for it first.
 */
#include <velmora/SystemFile.h>

#include <velmora/ElementGF2Extension.h>
#include <velmora/ElementPrime.h>
#include <velmora/libvelmora.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

namespace F4 {

namespace {

// '\n' is left out on purpose, since isSpace adds it for text joined from several lines. Counting
// '\r' as blank lets files with CRLF line ends parse without special handling.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isSpace(char c) { return isBlank(c) || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameChar(char c) { return isLetter(c) || isDigit(c) || c == '_'; }

bool isName(const std::string& s) {
    // The empty test must come first, because s[0] is read right after it. A leading digit or
    // underscore is refused, so "x_1" is a name while "1x" and "_x" are not.
    if (s.empty() || !isLetter(s[0])) return false;
    return std::all_of(s.begin(), s.end(), isNameChar);
}


// One line of the file with its comment removed.
struct Line {
    // Counted from 1, as are the columns computed from _text.
    int _number;
    std::string _text;
};

// Returns at least one line even for empty text, which readSystemFile relies on when it calls
// lines.back(). Lines without content are kept, so an entry's index plus one equals its line
// number.
std::vector<Line> splitLines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    int number = 1;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        std::size_t hash = line.find('#');
        // Only the tail of the line is cut, so the bytes that remain keep their file columns.
        if (hash != std::string::npos) line.erase(hash);
        lines.push_back({number, line});
        if (end == text.size()) break;
        start = end + 1;
        ++number;
        if (start == text.size()) break;  // a final line end opens no line
    }
    return lines;
}

bool isBlankText(const std::string& s) { return std::all_of(s.begin(), s.end(), isSpace); }

std::size_t firstNonBlank(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    return i;
}

// Splits the line at commas and trims each piece, so " x , y" gives x at column 2 and y at column
// 6. The caller passes a line that is not blank, and system._variables starts empty; names are
// appended as they are accepted.
void readVariables(const Line& line, SystemFile& system) {
    std::size_t begin = firstNonBlank(line._text);
    system._variablesPosition = {line._number, int(begin) + 1};
    std::size_t start = 0;
    while (true) {
        std::size_t comma = line._text.find(',', start);
        std::size_t end = comma == std::string::npos ? line._text.size() : comma;
        std::size_t a = start;
        while (a < end && isBlank(line._text[a])) ++a;
        std::size_t b = end;
        while (b > a && isBlank(line._text[b - 1])) --b;
        std::string name = line._text.substr(a, b - a);
        SourcePosition where{line._number, int(a) + 1};
        if (name.empty()) {
            // comma is npos only for the last piece, so "x," gets the "after the last comma"
            // message while "x,,y" gets the general one.
            throw SystemFileError(comma == std::string::npos && !system._variables.empty()
                                      ? "missing variable name after the last comma"
                                      : "missing variable name", where);
        }
        if (!isName(name)) {
            throw SystemFileError("bad variable name " + quoteForMessage(name) +
                                  ": a name is letters, digits and '_', starting with a letter",
                                  where);
        }
        if (std::find(system._variables.begin(), system._variables.end(), name) !=
            system._variables.end()) {
            throw SystemFileError("variable " + quoteForMessage(name) + " is named twice", where);
        }
        system._variables.push_back(name);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

// Reads the defining polynomial of GF(2)[t]/(P): a sum of terms c, t, t^e, c*t^e, c t^e with
// decimal c and e; '+' and '-' both add.  `column` is the file column of text[0].
void readDefiningPolynomial(const std::string& text, int lineNumber, int column,
                            SystemFile& system) {
    // A reference into system, so the caller has to store the generator name before calling.
    const std::string& name = system._generatorName;
    std::size_t i = 0;
    auto where = [&](std::size_t at) { return SourcePosition{lineNumber, column + int(at)}; };
    auto skip = [&]() {
        while (i < text.size() && isBlank(text[i])) ++i;
    };
    // Decimal number at i, saturated at 1000000 (only its parity or its size matter).
    auto number = [&]() {
        long value = 0;
        while (i < text.size() && isDigit(text[i])) {
            value = std::min(1000000L, value * 10 + (text[i] - '0'));
            ++i;
        }
        return value;
    };
    // Bit e of _definingBits stands for t^e: t^3+t+1 gives 8^2^1 = 11. Exponents above 63 do not
    // fit and show up only in _largestExponent.
    system._definingBits = 0;
    system._largestExponent = 0;
    skip();
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
        skip();
    }
    if (i >= text.size()) throw SystemFileError("empty defining polynomial", where(i));
    // i is inside text at the top of each round: the check before the loop ensures it for the
    // first term and the one after each sign for the later terms. That is why text[i] is read
    // below without a bound test.
    while (true) {
        std::size_t termStart = i;
        long coefficient = 1;
        bool hasNumber = false;
        if (isDigit(text[i])) {
            coefficient = number();
            hasNumber = true;
            skip();
            if (i < text.size() && text[i] == '*') {
                ++i;
                skip();
                // A '*' has to be followed by the generator, so "3*" and "3*2" are refused, while
                // "3 t" without the star is accepted as a product.
                if (i >= text.size() || !isLetter(text[i])) {
                    throw SystemFileError("expected " + quoteForMessage(name) + " after '*' in the defining polynomial",
                                          where(i));
                }
            }
        }
        // Stays 0 for a bare number, which makes it the constant term.
        long exponent = 0;
        if (i < text.size() && isLetter(text[i])) {
            std::size_t a = i;
            while (i < text.size() && isNameChar(text[i])) ++i;
            std::string word = text.substr(a, i - a);
            if (word != name) {
                throw SystemFileError("unknown name " + quoteForMessage(word) +
                                      " in the defining polynomial (its generator is " + quoteForMessage(name) + ")",
                                      where(a));
            }
            exponent = 1;
            skip();
            if (i < text.size() && text[i] == '^') {
                ++i;
                skip();
                if (i >= text.size() || !isDigit(text[i])) {
                    throw SystemFileError("expected an exponent after '^' in the defining polynomial",
                                          where(i));
                }
                exponent = number();
            }
        } else if (!hasNumber) {
            throw SystemFileError(
                i < text.size() ? "unexpected " + quoteForMessage(std::string(1, text[i])) + " in the defining polynomial"
                                : "missing term at the end of the defining polynomial",
                where(i < text.size() ? i : termStart));
        }
        // Over GF(2) a term with an even coefficient vanishes, so 2*t^70 changes neither field.
        if (coefficient % 2 == 1) {
            // This is the largest exponent written with an odd coefficient; it does not go down
            // when two equal terms cancel.
            system._largestExponent = std::max<long>(system._largestExponent, exponent);
            // XOR is addition in GF(2), so t+t cancels to nothing. The bound is needed because
            // shifting a 64-bit value by 64 or more is undefined.
            if (exponent <= 63) system._definingBits ^= std::uint64_t(1) << exponent;
        }
        skip();
        if (i >= text.size()) break;
        if (text[i] != '+' && text[i] != '-') {
            throw SystemFileError("unexpected " + quoteForMessage(std::string(1, text[i])) +
                                  " in the defining polynomial",
                                  where(i));
        }
        ++i;
        skip();
        if (i >= text.size()) throw SystemFileError("missing term at the end of the defining polynomial", where(i));
    }
}

// Accepts either a decimal number or GF(2)[NAME]/(P). It must run after readVariables, because the
// generator name is compared with the variables already stored.
void readField(const Line& line, SystemFile& system) {
    const std::string& s = line._text;
    std::size_t begin = firstNonBlank(s);
    std::size_t end = s.size();
    while (end > begin && isBlank(s[end - 1])) --end;
    std::string field = s.substr(begin, end - begin);
    system._fieldPosition = {line._number, int(begin) + 1};
    if (!field.empty() && std::all_of(field.begin(), field.end(), isDigit)) {
        std::uint64_t value = 0;
        for (char c : field) {
            int digit = c - '0';
            // Tests before multiplying, so the value sticks at UINT64_MAX instead of wrapping
            // round to a small number that could pass for a valid modulus. Once there it stays
            // there, whatever digits follow.
            value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
        }
        system._modulus = value;
        const std::size_t significant = field.find_first_not_of('0');
        // The digits are kept as text because _modulus may have saturated, and fieldRefusal quotes
        // them. Leading zeros go: "007" becomes "7" and "000" becomes "0".
        system._modulusDigits = significant == std::string::npos ? "0" : field.substr(significant);
        // The choice is made on the value, not the spelling, so "02" is GF(2) and "00" is Q. Other
        // numbers, including 1 and composites, become Prime here and are sorted out by
        // fieldRefusal.
        system._fieldKind = value == 2 ? FieldKind::GF2 : value == 0 ? FieldKind::Rational : FieldKind::Prime;
        return;
    }
    // GF(2)[NAME]/(P), blanks allowed between the pieces.
    std::size_t i = begin;
    auto skip = [&]() {
        while (i < end && isBlank(s[i])) ++i;
    };
    // Skips blanks, then consumes piece if it comes next. On a mismatch it returns false without
    // passing over anything but blanks.
    auto expect = [&](const char* piece) {
        skip();
        std::size_t n = std::char_traits<char>::length(piece);
        if (s.compare(i, n, piece) != 0 || i + n > end) return false;
        i += n;
        return true;
    };
    const std::string unknown = "unknown field " + quoteForMessage(field) +
                                ": expected a prime, 2 for GF(2), GF(2)[t]/(P) with P irreducible, or 0 for Q";
    if (!expect("GF") || !expect("(") || !expect("2") || !expect(")") || !expect("[")) {
        throw SystemFileError(unknown, system._fieldPosition);
    }
    skip();
    std::size_t nameStart = i;
    while (i < end && isNameChar(s[i])) ++i;
    std::string name = s.substr(nameStart, i - nameStart);
    if (!isName(name)) {
        throw SystemFileError("bad generator name " + quoteForMessage(name) + " in the field line", {line._number, int(nameStart) + 1});
    }
    if (std::find(system._variables.begin(), system._variables.end(), name) != system._variables.end()) {
        throw SystemFileError("the field generator " + quoteForMessage(name) + " is also a variable",
                              {line._number, int(nameStart) + 1});
    }
    if (!expect("]") || !expect("/") || !expect("(")) throw SystemFileError(unknown, system._fieldPosition);
    // The last non-blank byte has to be the closing parenthesis, and everything between it and i
    // is the polynomial. A stray ')' further in is therefore reported by readDefiningPolynomial as
    // an unexpected character.
    if (end == 0 || s[end - 1] != ')' || end - 1 < i) {
        throw SystemFileError("missing ')' at the end of the field line", {line._number, int(end) + 1});
    }
    std::size_t polyStart = i;
    std::size_t polyEnd = end - 1;
    system._fieldKind = FieldKind::GF2Extension;
    system._generatorName = name;
    std::string poly = s.substr(polyStart, polyEnd - polyStart);
    readDefiningPolynomial(poly, line._number, int(polyStart) + 1, system);
    // The stored text starts at its first non-blank byte and loses trailing blanks.
    std::size_t a = firstNonBlank(poly);
    std::size_t b = poly.size();
    while (b > a && isBlank(poly[b - 1])) --b;
    system._definingPolynomial = poly.substr(a, b - a);
    // Must be the position of the first byte of the trimmed text, because SystemFile::locate adds
    // offsets in _definingPolynomial straight to this column.
    system._definingPolynomialPosition = {line._number, int(polyStart + a) + 1};
}

// A generator being collected: raw line pieces between commas.
struct PieceText {
    std::string _text;
    // Where the first byte of _text stands in the file, before any trimming.
    SourcePosition _position;
};

// Joins the pieces with '\n', trims both ends, and records for each surviving piece its offset in
// the trimmed text and its file position. The '\n' keeps tokens on different lines apart, so "x"
// followed by "y" does not become "xy".
SystemGenerator makeGenerator(const std::vector<PieceText>& pieces) {
    std::string text;
    std::vector<std::pair<std::size_t, SourcePosition>> offsets;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0) text += '\n';
        offsets.push_back({text.size(), pieces[k]._position});
        text += pieces[k]._text;
    }
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start])) ++start;
    std::size_t end = text.size();
    while (end > start && isSpace(text[end - 1])) --end;
    SystemGenerator generator;
    generator._text = text.substr(start, end - start);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        std::size_t off = offsets[k].first;
        std::size_t pieceEnd = off + pieces[k]._text.size();
        if (pieceEnd <= start || off >= end) continue;
        std::size_t from = std::max(off, start);
        SourcePosition position = offsets[k].second;
        position._column += int(from - off);
        generator._pieces.push_back({from - start, position});
    }
    return generator;
}

// The length of the UTF-8 character that starts at s[i], 0 when the bytes there are not one
// (a stray continuation byte, a cut or overlong sequence, a surrogate, beyond U+10FFFF).
std::size_t utf8Length(const std::string& s, std::size_t i) {
    // Reading past the end yields 0, which lies outside every continuation range, so a sequence
    // cut off by the end of the string fails the checks below without a separate length test.
    const auto byte = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned lead = byte(i);
    std::size_t length;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 are excluded because they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrowed second-byte ranges do the finer checks: after 0xE0 or 0xF0 a lower byte
        // would be overlong, after 0xED a higher one would be a surrogate, and after 0xF4 a higher
        // one would exceed U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return length;
}

}  // namespace

// Copies printable ASCII and well-formed multi-byte UTF-8 unchanged and writes other bytes as \x
// and two hex digits, so a tab becomes \x09. A backslash in the input is not escaped, so the
// result cannot always be turned back into the input.
std::string visibleText(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Length 0 marks a byte to be escaped: an ASCII control character, DEL, or a byte that
        // does not start a valid sequence. Only that one byte is consumed, so decoding resumes at
        // the next.
        const std::size_t length = c < 0x80 ? (c < 0x20 || c == 0x7f ? 0 : 1) : utf8Length(s, i);
        if (length == 0) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        } else {
            out.append(s, i, length);
            i += length;
        }
    }
    return out;
}

std::string quoteForMessage(const std::string& s) { return "'" + visibleText(s) + "'"; }

SourcePosition SystemGenerator::start() const {
    return _pieces.empty() ? SourcePosition{} : _pieces.front().second;
}

SourcePosition SystemGenerator::locate(std::size_t offset) const {
    if (_pieces.empty()) return {};
    // Finds the first piece starting after offset; the one before it contains the offset. This
    // needs _pieces sorted by offset, which holds because makeGenerator adds them in text order.
    auto it = std::upper_bound(_pieces.begin(), _pieces.end(), offset,
                               [](std::size_t value, const std::pair<std::size_t, SourcePosition>& piece) {
                                   return value < piece.first;
                               });
    if (it != _pieces.begin()) --it;
    SourcePosition position = it->second;
    if (offset >= it->first) position._column += int(offset - it->first);
    return position;
}

std::vector<std::string> SystemFile::generatorTexts() const {
    std::vector<std::string> texts;
    texts.reserve(_generators.size());
    for (const SystemGenerator& generator : _generators) texts.push_back(generator._text);
    return texts;
}

std::string SystemFile::fieldLine() const {
    switch (_fieldKind) {
    case FieldKind::GF2:
        return "2";
    case FieldKind::Rational:
        return "0";
    case FieldKind::Prime:
        return std::to_string(_modulus);
    // Dropping the blanks cannot change a polynomial that was read from a file, since the reader
    // refuses two numbers in a row such as "1 1" and blanks elsewhere carry no meaning.
    case FieldKind::GF2Extension: {
        std::string poly;
        for (char c : _definingPolynomial)
            if (!isSpace(c)) poly += c;
        return "GF(2)[" + _generatorName + "]/(" + poly + ")";
    }
    }
    return {};
}

SourcePosition SystemFile::locate(const ParsePosition& position) const {
    // Non-negative indices count generators in file order, the order in which generatorTexts
    // passes them on. Index -1 stands for the defining polynomial, and whatever is left falls back
    // to the variables line.
    if (position.polynomialIndex >= 0 && std::size_t(position.polynomialIndex) < _generators.size()) {
        return _generators[position.polynomialIndex].locate(position.offset);
    }
    if (position.polynomialIndex == -1 && _fieldKind == FieldKind::GF2Extension) {
        SourcePosition where = _definingPolynomialPosition;
        where._column += int(position.offset);
        return where;
    }
    return _variablesPosition;
}

SystemFile readSystemFile(std::istream& in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the stream does not set badbit, so this fires only on a real read
    // failure and keeps a partly read file from being parsed as if it were whole.
    if (in.bad()) throw std::runtime_error("read error");
    return readSystemFile(text);
}

SystemFile readSystemFile(const std::string& text) {
    // A UTF-8 byte-order mark, which some editors put at the start of a file, is not part of
    // the text: the columns of the first line count from after it, as the editor shows them.
    static const std::string byteOrderMark = "\xEF\xBB\xBF";
    if (text.compare(0, byteOrderMark.size(), byteOrderMark) == 0)
        return readSystemFile(text.substr(byteOrderMark.size()));
    std::vector<Line> lines = splitLines(text);
    SystemFile system;
    std::size_t k = 0;
    // Moves k to the next line with content and tells whether there is one. Blank and comment-only
    // lines may thus stand before the variables line and between it and the field line.
    auto nextContentLine = [&]() {
        while (k < lines.size() && isBlankText(lines[k]._text)) ++k;
        return k < lines.size();
    };
    if (!nextContentLine()) throw SystemFileError("missing variables line", {int(lines.size()), 1});
    readVariables(lines[k++], system);
    if (!nextContentLine()) {
        throw SystemFileError("missing field line after the variables", {lines.back()._number + 1, 1});
    }
    readField(lines[k++], system);

    std::vector<PieceText> pieces;
    SourcePosition lastComma{};
    bool sawComma = false;
    // Closes the generator collected in pieces. Blank content is an error next to a comma, but at
    // the end of a file with no generator comma it just means that the system has no generators.
    // An empty pieces list counts as blank too.
    auto finish = [&](SourcePosition at, bool atEnd) {
        bool blank = std::all_of(pieces.begin(), pieces.end(),
                                 [](const PieceText& p) { return isBlankText(p._text); });
        if (blank) {
            if (atEnd && !sawComma) return;  // no generators at all
            throw SystemFileError(atEnd ? "missing generator after the last comma"
                                        : "empty generator before ','", at);
        }
        system._generators.push_back(makeGenerator(pieces));
        pieces.clear();
    };
    for (; k < lines.size(); ++k) {
        const Line& line = lines[k];
        std::size_t start = 0;
        while (true) {
            std::size_t comma = line._text.find(',', start);
            std::size_t end = comma == std::string::npos ? line._text.size() : comma;
            // A line end does not close a generator: the rest of the line is stored as a piece and
            // the next line adds to it, so a polynomial may run over several lines until a comma
            // or the end of the text.
            pieces.push_back({line._text.substr(start, end - start), {line._number, int(start) + 1}});
            if (comma == std::string::npos) break;
            lastComma = {line._number, int(comma) + 1};
            finish(lastComma, false);
            sawComma = true;
            start = comma + 1;
        }
    }
    // The last generator has no comma after it and is closed here. If nothing follows the last
    // comma, the error points at that comma.
    finish(lastComma, true);
    return system;
}

// Returns an empty string when the field is accepted, otherwise the message to show.
std::string fieldRefusal(const SystemFile& system) {
    switch (system._fieldKind) {
    case FieldKind::GF2:
    case FieldKind::Rational:
        return {};
    case FieldKind::Prime:
        // 4294967291 is the largest prime below 2^32. The size is tested before primality so that
        // a saturated _modulus is reported with the digits from the file, not as UINT64_MAX.
        if (system._modulus > 4294967291ULL) {
            const std::string digits =
                system._modulusDigits.empty() ? std::to_string(system._modulus) : system._modulusDigits;
            return "Modulo must be at most 4294967291: " + digits;
        }
        if (!isPrimeModulus(system._modulus)) return "Modulo must be a prime number: " + std::to_string(system._modulus);
        return {};
    case FieldKind::GF2Extension:
        // This has to precede the irreducibility test, because _definingBits lacks the terms above
        // t^63 and would describe a different polynomial.
        if (system._largestExponent > 63) return "Impossible for the moment to compute in GF(2^n) with n > 63";
        if (!isIrreducibleGF2Polynomial(system._definingBits)) {
            return "The defining polynomial must be irreducible over GF(2): " + system._definingPolynomial;
        }
        return {};
    }
    return {};
}

// Rewrites a sum of parenthesised terms without redundant parts: "(3*x^1*y^2) + (-1*z^1)" becomes
// "3*x*y^2-z". Exponents of 1, coefficients of 1 and zero terms are left out. Throws
// std::invalid_argument when the text departs from the expected form; blank text gives "0".
std::string plainPolynomial(const std::string& libraryText) {
    const std::string& s = libraryText;
    auto bad = [&](const std::string& what) {
        return std::invalid_argument("not a polynomial in the library's output form (" + what + "): \"" + s +
                                     "\"");
    };
    std::string out;
    std::size_t i = 0;
    auto skip = [&]() {
        while (i < s.size() && s[i] == ' ') ++i;
    };
    skip();
    while (i < s.size()) {
        if (s[i] != '(') throw bad("expected '(' at offset " + std::to_string(i));
        ++i;
        // A second '(' means that the coefficient is itself a polynomial in the field generator,
        // as in "((t+1)*x^1)", which is written as "(t+1)*x".
        bool extension = i < s.size() && s[i] == '(';
        bool negative = false, one = false, zero = false;
        std::string coefficient;
        if (extension) {
            std::size_t close = s.find(')', i);
            if (close == std::string::npos) throw bad("unclosed coefficient");
            coefficient = s.substr(i + 1, close - i - 1);
            if (!coefficient.empty() && coefficient[0] == '+') coefficient.erase(0, 1);
            if (coefficient.empty() || coefficient.find_first_not_of(
                                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_^+") !=
                                           std::string::npos) {
                throw bad("bad coefficient");
            }
            one = coefficient == "1";
            zero = coefficient == "0";
            i = close + 1;
        } else {
            std::size_t a = i;
            if (i < s.size() && s[i] == '-') {
                negative = true;
                ++i;
            }
            std::size_t digits = i;
            while (i < s.size() && isDigit(s[i])) ++i;
            if (i == digits) throw bad("bad coefficient at offset " + std::to_string(a));
            coefficient = s.substr(digits, i - digits);
            // Strips leading zeros but keeps at least one digit: "007" loses two characters, and
            // for "000" the search gives npos, so size()-1 = 2 are erased and "0" remains.
            coefficient.erase(0, std::min(coefficient.find_first_not_of('0'), coefficient.size() - 1));
            if (i < s.size() && s[i] == '/') {  // a fraction, over Q
                const std::size_t below = ++i;
                while (i < s.size() && isDigit(s[i])) ++i;
                if (i == below) throw bad("bad denominator at offset " + std::to_string(below));
                coefficient += "/" + s.substr(below, i - below);
            }
            // The comparison comes after the denominator is appended, so 1/2 does not count as one
            // and keeps its coefficient.
            one = coefficient == "1";
            zero = coefficient == "0";
        }
        if (i >= s.size() || s[i] != '*') throw bad("expected '*' after the coefficient");
        ++i;
        std::size_t close = s.find(')', i);
        if (close == std::string::npos) throw bad("unclosed term");
        std::string monomialText = s.substr(i, close - i);
        i = close + 1;
        // The monomial: "1" or name^e*name^e...
        std::string monomial;
        if (monomialText != "1") {
            std::size_t start = 0;
            while (true) {
                std::size_t star = monomialText.find('*', start);
                std::string factor = monomialText.substr(start, star == std::string::npos ? std::string::npos
                                                                                           : star - start);
                std::size_t caret = factor.find('^');
                std::string name = factor.substr(0, caret);
                std::string exponent = caret == std::string::npos ? "1" : factor.substr(caret + 1);
                if (!isName(name)) throw bad("bad variable");
                if (exponent.empty() || !std::all_of(exponent.begin(), exponent.end(), isDigit)) {
                    throw bad("bad exponent");
                }
                if (!monomial.empty()) monomial += '*';
                monomial += name;
                if (exponent != "1") monomial += "^" + exponent;
                if (star == std::string::npos) break;
                start = star + 1;
            }
        }
        if (!zero) {
            // A minus sign serves as the separator too, so a '+' is needed only before a
            // non-negative term that is not the first one written. Testing out, not the term
            // count, keeps a skipped zero term from leaving a leading '+'.
            if (negative) out += '-';
            else if (!out.empty()) out += '+';
            std::string written = extension ? "(" + coefficient + ")" : coefficient;
            if (monomial.empty()) out += one ? "1" : written;
            else if (one) out += monomial;
            else out += written + "*" + monomial;
        }
        skip();
        if (i >= s.size()) break;
        if (s[i] != '+') throw bad("expected '+' between terms");
        ++i;
        skip();
        if (i >= s.size()) throw bad("missing term after '+'");
    }
    // out stays empty when the input had no terms or only zero ones, and both mean the zero
    // polynomial.
    return out.empty() ? "0" : out;
}

std::vector<std::string> computeBasis(const SystemFile& system, int nbThread, int verbose) {
    return computeBasis(system, nbThread, verbose, false);
}

// Picks the library routine by field kind. The generators are passed in their stored, trimmed
// form, the same text that SystemFile::locate measures offsets in. exactVerification has an effect
// only over Q.
std::vector<std::string> computeBasis(const SystemFile& system, int nbThread, int verbose, bool exactVerification) {
    const int nbVariable = int(system._variables.size());
    switch (system._fieldKind) {
    case FieldKind::Rational:
        return groebnerBasisRationalF4(nbVariable, system._variables, system.generatorTexts(), nbThread, verbose,
                                       exactVerification);
    case FieldKind::GF2:
        return groebnerBasisGF2F4(nbVariable, system._variables, system.generatorTexts(), nbThread, verbose);
    case FieldKind::Prime: {
        // Beyond the range of `long` the library refuses the modulus as for any modulus above
        // its largest prime (the velmora command and the Python module refuse it first,
        // with its digits, through fieldRefusal).
        long modulo = system._modulus > std::uint64_t(LONG_MAX) ? LONG_MAX : long(system._modulus);
        return groebnerBasisF4(modulo, nbVariable, system._variables, system.generatorTexts(), nbThread, verbose);
    }
    case FieldKind::GF2Extension:
        return groebnerBasisGF2ExtensionF4(system._definingPolynomial, nbVariable, system._variables,
                                           system._generatorName, system.generatorTexts(), nbThread, verbose);
    }
    return {};
}

// Goes through the full conversion, so text with only zero terms counts as zero and malformed text
// throws instead of returning false.
bool isZeroPolynomialText(const std::string& libraryText) { return plainPolynomial(libraryText) == "0"; }

// Writes the layout that readSystemFile reads, one polynomial per line. No comma follows the last
// one, since the reader would then report a missing generator.
void writeSystemFile(std::ostream& out, const std::vector<std::string>& variables, const std::string& fieldLine,
                     const std::vector<std::string>& polynomials) {
    for (std::size_t i = 0; i < variables.size(); ++i) out << (i ? "," : "") << variables[i];
    out << '\n' << fieldLine << '\n';
    // An empty list is written as the single polynomial 0, so reading the file back gives one
    // generator, not none.
    if (polynomials.empty()) out << "0\n";
    for (std::size_t i = 0; i < polynomials.size(); ++i) {
        out << polynomials[i] << (i + 1 < polynomials.size() ? ",\n" : "\n");
    }
}

}  // namespace F4
