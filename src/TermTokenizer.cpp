/*
 * Splits a polynomial's text into signed terms, one per call of next(), and throws with a position
 * in the caller's text on the first thing it cannot read. The constructor strips whitespace and
 * keeps a map back to the original offsets; a single cursor, _pos, then moves forward through the
 * stripped text. next() takes the signs, readProduct() loops over the factors, and readFactor()
 * adds each one to the term, calling readProduct() again for a parenthesised group. Coefficients
 * stay as digit strings or raw element text with their offsets, while variable exponents are
 * summed and range-checked here.
 */
#include <velmora/TermTokenizer.h>

#include <cctype>

#include <velmora/Monomial.h>
#include <velmora/ParseError.h>

namespace F4 {

namespace {

// The cast matters: a negative char passed to std::isalpha or std::isalnum is undefined behaviour,
// and bytes above 127 are negative where char is signed.
bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Largest generator exponent accepted in a coefficient; t^e is reduced modulo the
// defining polynomial, so any exponent is meaningful, but a bound keeps inputs sane.
constexpr unsigned long MAX_GENERATOR_EXPONENT = 65535;

}  // namespace

TermTokenizer::TermTokenizer(const std::string& text, const std::string* names, int nbVariable,
                             const std::string& generatorName, bool elements, bool fractions)
    : _text(text), _nbVariable(nbVariable), _generator(generatorName), _elements(elements),
      _fractions(fractions) {
    _clean.reserve(text.size());
    _origin.reserve(text.size() + 1);
    // _origin[k] is the place in the text of the k-th character kept. For "3 x" _clean is "3x" and
    // _origin ends up as 0, 2, 3. Since blanks vanish before any token is read, "x 1" reads as the
    // name x1.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) continue;
        _clean.push_back(text[i]);
        _origin.push_back(i);
    }
    // One entry past the last character, so that an error at the end of the input also has a
    // position.
    _origin.push_back(text.size());
    for (int i = 0; i < nbVariable; ++i) {
        std::string name = names ? names[i] : std::string();
        // A null array or an empty entry gives the default name: {"a", ""} yields a and x1.
        if (name.empty()) name = "x" + std::to_string(i);
        _names.emplace(name, i);
    }
}

std::size_t TermTokenizer::originalOffset(std::size_t cleanedOffset) const {
    return cleanedOffset < _origin.size() ? _origin[cleanedOffset] : _text.size();
}

std::string TermTokenizer::quote(const std::string& text, std::size_t offset) {
    constexpr std::size_t LIMIT = 60;
    if (text.size() <= LIMIT) return "\"" + visibleText(text) + "\"";
    // A window of 60 characters centred on the offset, then pushed back to stay inside the text.
    // With 100 characters and offset 90, from is first 60, then 40, so only the leading dots
    // appear; with offset 45 it is 15 and both ends get dots.
    std::size_t from = offset > LIMIT / 2 ? offset - LIMIT / 2 : 0;
    if (from + LIMIT > text.size()) from = text.size() - LIMIT;
    std::string excerpt = text.substr(from, LIMIT);
    return "\"" + std::string(from > 0 ? "..." : "") + visibleText(excerpt) +
           (from + LIMIT < text.size() ? "..." : "") + "\"";
}

void TermTokenizer::failSyntax(std::size_t cleanedOffset, const std::string& what) const {
    std::size_t at = originalOffset(cleanedOffset);
    // The message counts positions from 1, the ParsePosition from 0.
    throw PolynomialSyntaxError(
        what + " at position " + std::to_string(at + 1) + " in " + quote(_text, at),
        ParsePosition{-1, at});
}

// Unlike failSyntax and failRange, this takes an offset into the original text, the kind stored in
// the term, so it must not be mapped a second time.
void TermTokenizer::failAt(std::size_t at, const std::string& what, bool range) const {
    std::string message = what + " at position " + std::to_string(at + 1) + " in " + quote(_text, at);
    if (range) throw PolynomialRangeError(message, ParsePosition{-1, at});
    throw PolynomialSyntaxError(message, ParsePosition{-1, at});
}

void TermTokenizer::failRange(std::size_t cleanedOffset, const std::string& what) const {
    std::size_t at = originalOffset(cleanedOffset);
    throw PolynomialRangeError(
        what + " at position " + std::to_string(at + 1) + " in " + quote(_text, at),
        ParsePosition{-1, at});
}

bool TermTokenizer::next(TermValue& term) {
    const std::size_t n = _clean.size();
    bool negative = false, sawSign = false;
    std::size_t signAt = _pos;
    // Runs of signs are folded by parity: "--x" is positive, "-+x" negative. Apart from the first
    // term, a term begins at the sign where readProduct() stopped, so no separate check for a
    // separator is needed.
    while (_pos < n && (_clean[_pos] == '+' || _clean[_pos] == '-')) {
        negative ^= (_clean[_pos] == '-');
        sawSign = true;
        ++_pos;
    }
    if (_pos >= n) {
        // Ending here is normal only without a sign; "x+" is reported at its '+'. Empty or blank
        // input returns false on the first call.
        if (sawSign) failSyntax(signAt, "sign with no term after it");
        return false;
    }
    term.clear(_nbVariable);
    term.negative = negative;
    term.offset = originalOffset(_pos);
    readProduct(term, 0, false);
    _first = false;
    return true;
}

void TermTokenizer::readProduct(TermValue& term, int depth, bool inGroup) {
    const std::size_t n = _clean.size();
    // A group may open with signs of its own, which flip the whole term: "-2(-x)" ends up
    // positive.
    if (inGroup) {
        while (_pos < n && (_clean[_pos] == '+' || _clean[_pos] == '-')) {
            term.negative ^= (_clean[_pos] == '-');
            ++_pos;
        }
    }
    // True after a number or a group, false after a name: "2x" and "2(x)" need no '*', but "x^2y"
    // and "x(y)" are refused. A digit never follows without '*', so "(x)2" is refused too.
    bool juxtaposable = false;
    readFactor(term, depth, juxtaposable);
    while (_pos < n) {
        const char c = _clean[_pos];
        if (c == '*') {
            ++_pos;
            // A sign directly after '*' is an error in readFactor(), so "2*-x" fails while
            // "2*(-x)" passes.
            readFactor(term, depth, juxtaposable);
        } else if (c == '+' || c == '-') {
            if (inGroup) failSyntax(_pos, std::string("'") + c + "' inside a parenthesised term");
            return;
        } else if (c == ')') {
            // The ')' is left under the cursor; the readFactor() call that opened the group steps
            // over it.
            if (inGroup) return;
            failSyntax(_pos, "unmatched ')'");
        } else if (juxtaposable && (isNameStart(c) || c == '(')) {
            readFactor(term, depth, juxtaposable);
        } else if (c == '^') {
            failSyntax(_pos, "'^' without a variable before it");
        } else {
            failSyntax(_pos, "unexpected character " + quoteForMessage(std::string(1, c)));
        }
    }
    if (inGroup) failSyntax(_pos, "missing ')'");
}

// Expects the cursor just after a name and returns 1 when no '^' follows. The two offsets serve
// only to name the variable in the message.
unsigned long TermTokenizer::readExponent(std::size_t at, std::size_t nameStart) {
    const std::size_t n = _clean.size();
    if (_pos >= n || _clean[_pos] != '^') return 1;
    ++_pos;
    std::size_t start = _pos;
    while (_pos < n && isDigit(_clean[_pos])) ++_pos;
    if (_pos == start) failSyntax(start, "exponent with no digits after '^'");
    // More than nine digits cannot be a valid exponent; stop before the value overflows.
    if (_pos - start > 9)
        failRange(start, "exponent " + _clean.substr(start, _pos - start) + " of '" +
                             _clean.substr(nameStart, at - nameStart) + "' too large");
    // At most nine digits, so the value is below 10^9 and fits even a 32-bit unsigned long. The
    // callers apply the real limits.
    return std::stoul(_clean.substr(start, _pos - start));
}

// `open` must be the index of a '('. In "(a(b)c)" the level goes 1, 2, 1, 0 and the result is 6.
std::size_t TermTokenizer::matchingParenthesis(std::size_t open) const {
    int level = 0;
    for (std::size_t i = open; i < _clean.size(); ++i) {
        if (_clean[i] == '(') ++level;
        else if (_clean[i] == ')' && --level == 0) return i;
    }
    failSyntax(open, "'(' without its ')'");
}

bool TermTokenizer::groupHoldsVariable(std::size_t open, std::size_t close) const {
    for (std::size_t i = open + 1; i < close;) {
        // A nested group counts as a variable so that the outer parentheses are opened and the
        // inner ones judged by themselves: "((t+1))" still ends as the single element "t+1".
        if (_clean[i] == '(') return true;
        if (isNameStart(_clean[i])) {
            // The name is taken whole before the lookup, so x inside "x12" does not count as the
            // variable x.
            std::size_t start = i;
            while (i < close && isNameChar(_clean[i])) ++i;
            if (_names.count(_clean.substr(start, i - start))) return true;
        } else {
            ++i;
        }
    }
    return false;
}

// Starts on the '/' and leaves the cursor after the digits. In "1/2x" the denominator is 2 and x
// becomes the next factor, so it means (1/2)*x.
void TermTokenizer::readDenominator(TermValue& term) {
    const std::size_t n = _clean.size();
    const std::size_t slash = _pos;
    if (!_fractions) failSyntax(slash, "'/' in a coefficient: fractions are read only over the rationals");
    ++_pos;
    const std::size_t start = _pos;
    if (_pos < n && (_clean[_pos] == '-' || _clean[_pos] == '+'))
        failSyntax(_pos, "signed denominator after '/' (the sign belongs to the term)");
    while (_pos < n && isDigit(_clean[_pos])) ++_pos;
    if (_pos == start) failSyntax(start, "missing denominator after '/'");
    const std::string digits = _clean.substr(start, _pos - start);
    // Tested on the text, since the digits may be too many for a machine integer; "00" is zero as
    // well.
    if (digits.find_first_not_of('0') == std::string::npos) failSyntax(start, "zero denominator");
    if (_pos < n && _clean[_pos] == '/') failSyntax(_pos, "a second '/' in one fraction");
    if (_pos < n && _clean[_pos] == '^') failSyntax(_pos, "a number cannot carry an exponent");
    term.denominators.emplace_back(digits, originalOffset(start));
}

void TermTokenizer::readFactor(TermValue& term, int depth, bool& juxtaposable) {
    const std::size_t n = _clean.size();
    if (_pos >= n) failSyntax(_pos, "missing factor at the end");
    const char c = _clean[_pos];
    if (isDigit(c)) {
        std::size_t start = _pos;
        while (_pos < n && isDigit(_clean[_pos])) ++_pos;
        if (_pos < n && _clean[_pos] == '^') failSyntax(_pos, "a number cannot carry an exponent");
        term.numbers.emplace_back(_clean.substr(start, _pos - start), originalOffset(start));
        if (_pos < n && _clean[_pos] == '/') readDenominator(term);
        juxtaposable = true;
        return;
    }
    if (isNameStart(c)) {
        std::size_t start = _pos;
        while (_pos < n && isNameChar(_clean[_pos])) ++_pos;
        std::size_t nameEnd = _pos;
        std::string name = _clean.substr(start, nameEnd - start);
        // Variables are looked up first, so a generator with the same name as a variable would be
        // read as the variable.
        auto it = _names.find(name);
        if (it != _names.end()) {
            unsigned long e = readExponent(nameEnd, start);
            if (e > unsigned(Monomial::MAX_EXPONENT))
                failRange(nameEnd + 1, "exponent " + std::to_string(e) + " of '" + name +
                                           "' above " + std::to_string(Monomial::MAX_EXPONENT));
            // A variable may recur in a term: x^2*x^3 adds up to 5. The sum is checked before it
            // is narrowed to eight bits, where it could wrap.
            unsigned long total = term.exponents[std::size_t(it->second)] + e;
            if (total > unsigned(Monomial::MAX_EXPONENT))
                failRange(start, "exponent of '" + name + "' above " +
                                     std::to_string(Monomial::MAX_EXPONENT) + " in one term");
            term.exponents[std::size_t(it->second)] = std::uint8_t(total);
            term.degree += int(e);
            if (term.degree > Monomial::MAX_TERM_DEGREE)
                failRange(start, "term degree above " + std::to_string(Monomial::MAX_TERM_DEGREE));
        } else if (!_generator.empty() && name == _generator) {
            unsigned long e = readExponent(nameEnd, start);
            // Keeps the offset of the first occurrence that counts; after t^0 the exponent is
            // still 0, so a later t replaces it.
            if (term.generatorExponent == 0) term.generatorOffset = originalOffset(start);
            term.generatorExponent += e;
            if (term.generatorExponent > MAX_GENERATOR_EXPONENT)
                failRange(start, "exponent of the generator '" + name + "' above " +
                                     std::to_string(MAX_GENERATOR_EXPONENT));
        } else {
            failSyntax(start, "unknown variable '" + name + "'");
        }
        juxtaposable = false;
        return;
    }
    if (c == '(') {
        // Bounds the recursion between readFactor() and readProduct(), and with it the stack that
        // an input can use.
        if (depth >= MAX_NESTING) failSyntax(_pos, "parentheses nested too deeply");
        std::size_t close = matchingParenthesis(_pos);
        // A group without variables is a coefficient: its inside is stored unparsed, so a sum like
        // "(t+1)" is accepted here, whereas a group that is opened must be a single product.
        if (_elements && !groupHoldsVariable(_pos, close)) {
            term.elements.emplace_back(_clean.substr(_pos + 1, close - _pos - 1),
                                       originalOffset(_pos + 1));
            _pos = close + 1;
        } else {
            ++_pos;
            readProduct(term, depth + 1, true);
            ++_pos;  // the ')' that ended the group
        }
        juxtaposable = true;
        return;
    }
    if (c == '*') failSyntax(_pos, "missing factor before '*'");
    if (c == '+' || c == '-') failSyntax(_pos, "missing factor before the sign");
    if (c == ')') failSyntax(_pos, "missing factor before ')'");
    failSyntax(_pos, "unexpected character " + quoteForMessage(std::string(1, c)));
}

}  // namespace F4
