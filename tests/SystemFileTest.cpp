/*
 * Checks the reader and writer of system files and the helpers that turn library output into plain
 * polynomial text. Most tests walk a table of inputs, with SCOPED_TRACE naming the row that
 * failed. Much of the checking concerns positions: an offset in a parsed generator, or an error,
 * has to lead back to the right line and column of the input. The last test applies random edits
 * to a valid file and checks the same mapping on whatever still parses.
 */
#include <velmora/SystemFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "TestUtil.h"

using namespace F4;

namespace {

// Renders a position as "line:column", both counted from 1, so that expectations read like an
// error message.
std::string at(SourcePosition p) { return std::to_string(p._line) + ":" + std::to_string(p._column); }

}  // namespace

TEST(SystemFile, ReadsCommentsBlankLinesAndGeneratorsOverSeveralLines) {
    const std::string text =
        "# a system\n"
        "\n"
        "x0, x1,x2   # variables\n"
        "  65521\n"
        "x0^2+3*x1*x2-5,\n"
        "   x1^3\n"
        "\n"
        "# between the lines of one generator\n"
        "   -x0 , x0*x1*x2-1\r\n";
    SystemFile s = readSystemFile(text);
    EXPECT_EQ(s._variables, (std::vector<std::string>{"x0", "x1", "x2"}));
    EXPECT_EQ(at(s._variablesPosition), "3:1");
    EXPECT_EQ(s._fieldKind, FieldKind::Prime);
    EXPECT_EQ(s._modulus, 65521u);
    EXPECT_EQ(at(s._fieldPosition), "4:3");
    ASSERT_EQ(s._generators.size(), 3u);
    EXPECT_EQ(s._generators[0]._text, "x0^2+3*x1*x2-5");
    EXPECT_EQ(s._generators[1]._text, "x1^3\n\n\n   -x0");
    EXPECT_EQ(s._generators[2]._text, "x0*x1*x2-1");
    EXPECT_EQ(at(s._generators[0].start()), "5:1");
    EXPECT_EQ(at(s._generators[1].start()), "6:4");
    EXPECT_EQ(at(s._generators[2].start()), "9:10");
    EXPECT_EQ(s.generatorTexts(), (std::vector<std::string>{"x0^2+3*x1*x2-5", "x1^3\n\n\n   -x0", "x0*x1*x2-1"}));

    // Offsets inside a generator map back through its line pieces; the comment line is
    // not part of the text.
    const SystemGenerator& g = s._generators[1];
    EXPECT_EQ(at(g.locate(0)), "6:4");
    EXPECT_EQ(at(g.locate(3)), "6:7");
    std::size_t minus = g._text.find('-');
    EXPECT_EQ(at(g.locate(minus)), "9:4");
    EXPECT_EQ(at(g.locate(minus + 2)), "9:6");
    // A ParsePosition holds a generator index and an offset in its text. Generator 2 starts at
    // 9:10, so offset 4 is 9:14.
    EXPECT_EQ(at(s.locate(ParsePosition{2, 4})), "9:14");
    EXPECT_EQ(at(s.locate(ParsePosition{0, 14})), "5:15");  // one past the end

    // A UTF-8 byte-order mark at the start, as some editors write it, is not part of the text.
    const SystemFile marked = readSystemFile("\xEF\xBB\xBF" + text);
    EXPECT_EQ(marked._variables, s._variables);
    EXPECT_EQ(marked.generatorTexts(), s.generatorTexts());
    // Here the mark directly precedes the variables line, and its three bytes must not count as
    // columns: x0 still starts at 1:1.
    const SystemFile first = readSystemFile("\xEF\xBB\xBFx0,x1\n2\nx0+x1\n");
    EXPECT_EQ(first._variables, (std::vector<std::string>{"x0", "x1"}));
    EXPECT_EQ(at(first._variablesPosition), "1:1");
}

// Each row gives a field line and what is parsed from it. A prime row leaves bits and generator
// unused, an extension row leaves modulus unused. In bits, bit i is the coefficient of the i-th
// power: t^8+t^4+t^3+t+1 is 0x100 + 0x10 + 8 + 2 + 1 = 0x11b. A number too large for 64 bits is
// held at UINT64_MAX.
TEST(SystemFile, FieldLines) {
    struct Case {
        const char* line;
        FieldKind kind;
        std::uint64_t modulus;
        std::uint64_t bits;
        const char* generator;
        const char* canonical;
    };
    // In the parity row 3*t^2 counts as t^2, while 2*t and the two t^5 vanish, which leaves t^2+1,
    // or 5. The canonical line only loses its spaces; its terms are neither merged nor reordered.
    const Case cases[] = {
        {"65521", FieldKind::Prime, 65521, 0, "", "65521"},
        {"4294967291", FieldKind::Prime, 4294967291u, 0, "", "4294967291"},
        {"99999999999999999999999", FieldKind::Prime, UINT64_MAX, 0, "", "18446744073709551615"},
        {"2", FieldKind::GF2, 2, 0, "", "2"},
        {"GF(2)[t]/(t^8+t^4+t^3+t+1)", FieldKind::GF2Extension, 0, 0x11b, "t", "GF(2)[t]/(t^8+t^4+t^3+t+1)"},
        {" GF ( 2 ) [ w ] / ( w^2 + w + 1 ) ", FieldKind::GF2Extension, 0, 7, "w", "GF(2)[w]/(w^2+w+1)"},
        {"GF(2)[a]/(+a^4-a+1)", FieldKind::GF2Extension, 0, 0x13, "a", "GF(2)[a]/(+a^4-a+1)"},
        // Coefficients count by parity, like terms cancel.
        {"GF(2)[t]/(3*t^2+2*t+t^5+t^5+1)", FieldKind::GF2Extension, 0, 5, "t", "GF(2)[t]/(3*t^2+2*t+t^5+t^5+1)"},
        {"GF(2)[t]/(t^63+t+1)", FieldKind::GF2Extension, 0, (1ULL << 63) | 3, "t", "GF(2)[t]/(t^63+t+1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SystemFile s = readSystemFile(std::string("x,y\n") + c.line + "\nx+y\n");
        EXPECT_EQ(s._fieldKind, c.kind);
        if (c.kind == FieldKind::GF2Extension) {
            EXPECT_EQ(s._definingBits, c.bits);
            EXPECT_EQ(s._generatorName, c.generator);
        } else {
            EXPECT_EQ(s._modulus, c.modulus);
        }
        EXPECT_EQ(s.fieldLine(), c.canonical);
    }
    // An exponent above 63 has no bit in a 64-bit mask, yet reading succeeds and records the
    // exponent; refusing such a field is left to fieldRefusal. Generator index -1 addresses the
    // defining polynomial, which starts at column 11, so offset 4 is column 15.
    SystemFile s = readSystemFile("x\nGF(2)[t]/(t^70+t+1)\nx\n");
    EXPECT_EQ(s._largestExponent, 70);
    EXPECT_EQ(s._definingPolynomial, "t^70+t+1");
    EXPECT_EQ(at(s._definingPolynomialPosition), "2:11");
    EXPECT_EQ(at(s.locate(ParsePosition{-1, 4})), "2:15");
}

// Each row pairs a broken file with the position and part of the message it must produce. For a
// bad name or token the position is where it starts; for something absent it is the place where it
// was expected, as in "x,,y", where column 3 holds the second comma.
TEST(SystemFile, MalformedStructureNamesThePlace) {
    struct Case {
        const char* text;
        const char* where;
        const char* message;  // a part of the message
    };
    // A dangling comma is reported differently in the two lists: on the variables line just behind
    // it (1:5 for "x,y,"), after a generator at the comma itself (3:4 for "x+1,"). The missing ')'
    // is reported one column past the end of its line.
    const Case cases[] = {
        {"", "1:1", "missing variables line"},
        {"# only a comment\n\n", "2:1", "missing variables line"},
        {"x,y\n", "2:1", "missing field line"},
        {"x,,y\n7\nx\n", "1:3", "missing variable name"},
        {"x,y,\n7\nx\n", "1:5", "after the last comma"},
        {"x, 1y\n7\nx\n", "1:4", "bad variable name '1y'"},
        {"x,y z\n7\nx\n", "1:3", "bad variable name 'y z'"},
        {"x,y,x\n7\nx\n", "1:5", "variable 'x' is named twice"},
        {"x\nZ/7Z\nx\n", "2:1", "unknown field 'Z/7Z'"},
        {"x\n  -7\nx\n", "2:3", "unknown field"},
        {"x\nGF(4)\nx\n", "2:1", "unknown field"},
        {"x\nGF(2)[x]/(x^2+x+1)\nx\n", "2:7", "also a variable"},
        {"x\nGF(2)[2t]/(t^2+t+1)\nx\n", "2:7", "bad generator name"},
        {"x\nGF(2)[t]/(t^2+t+1\nx\n", "2:18", "missing ')'"},
        {"x\nGF(2)[t]/(t^2+s+1)\nx\n", "2:15", "unknown name 's'"},
        {"x\nGF(2)[t]/(t^2++1)\nx\n", "2:15", "unexpected '+'"},
        {"x\nGF(2)[t]/(t^+1)\nx\n", "2:13", "expected an exponent"},
        {"x\nGF(2)[t]/(t^2+t+)\nx\n", "2:17", "missing term"},
        {"x\nGF(2)[t]/()\nx\n", "2:11", "empty defining polynomial"},
        {"x\nGF(2)[t]/(t^2 t)\nx\n", "2:15", "unexpected 't'"},
        {"x\n7\nx+1,,x\n", "3:5", "empty generator"},
        {"x\n7\n,x\n", "3:1", "empty generator"},
        {"x\n7\nx+1,\n  # trailing comment\n\n", "3:4", "missing generator after the last comma"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            readSystemFile(std::string(c.text));
            // Reached only when the text was accepted. ADD_FAILURE is not fatal, so the remaining
            // rows still run.
            ADD_FAILURE() << "no error";
        } catch (const SystemFileError& e) {
            EXPECT_EQ(at(e.position()), c.where);
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A file without generators is the zero ideal.
    EXPECT_TRUE(readSystemFile(std::string("x\n7\n# nothing\n"))._generators.empty());
}

// fieldRefusal returns an empty string for a field that can be used and the reason otherwise. The
// files here all parse, so a refusal is separate from a SystemFileError.
TEST(SystemFile, FieldRefusalsCarryTheLibraryMessages) {
    struct Case {
        const char* field;
        const char* refusal;
    };
    // The size limit is checked before primality: 4294967292 is even but gets the message about
    // the limit. Leading zeros are ignored and left out of the message, and a number beyond 64
    // bits is still quoted in full although the stored modulus is capped. t^2+1 is refused because
    // it equals (t+1)^2 over GF(2).
    const Case cases[] = {
        {"65521", ""},
        {"4294967291", ""},
        {"3", ""},
        {"2", ""},
        {"4294967292", "Modulo must be at most 4294967291: 4294967292"},
        {"0004294967311", "Modulo must be at most 4294967291: 4294967311"},
        {"99999999999999999999", "Modulo must be at most 4294967291: 99999999999999999999"},
        {"0004294967291", ""},
        {"65535", "Modulo must be a prime number: 65535"},
        {"1", "Modulo must be a prime number: 1"},
        {"0", ""},
        {"GF(2)[t]/(t^8+t^4+t^3+t+1)", ""},
        {"GF(2)[t]/(t^63+t+1)", ""},
        {"GF(2)[t]/(t^64+t+1)", "Impossible for the moment to compute in GF(2^n) with n > 63"},
        {"GF(2)[t]/(t^2+1)", "The defining polynomial must be irreducible over GF(2): t^2+1"},
        {"GF(2)[t]/( 1 )", "The defining polynomial must be irreducible over GF(2): 1"},
        {"GF(2)[t]/(t+1)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(fieldRefusal(readSystemFile(std::string("x\n") + c.field + "\nx\n")), c.refusal);
    }
}

// Plain text drops whatever carries no information: a coefficient 1, an exponent 1, the factor 1
// of a constant term and the leading '+' inside an extension coefficient. Other extension
// coefficients keep their parentheses, even a single t, so ((+t)*x1^1) becomes (t)*x1. Empty input
// becomes "0".
TEST(SystemFile, PlainTextOfLibraryPolynomials) {
    struct Case {
        const char* library;
        const char* plain;
    };
    const Case cases[] = {
        {"(1*x0^2*x1^1) + (-3*x1^1) + (-1*1)", "x0^2*x1-3*x1-1"},
        {"(1*x^2*y^1) + (-1*1)", "x^2*y-1"},
        {"(-1*x^10) + (1*x^1)", "-x^10+x"},
        {"(5*1)", "5"},
        {"(1*1)", "1"},
        {"(0*1)", "0"},
        {"", "0"},
        {"(1*b_2^1*a1^3)", "b_2*a1^3"},
        {"(1*x^2)", "x^2"},
        {"(1*x^2) + (1*x^1)", "x^2+x"},
        {"((+1)*x0^2) + ((t^2+t)*x0^1) + ((+1)*1)", "x0^2+(t^2+t)*x0+1"},
        {"((+1)*x0^1) + ((+t)*x1^1) + ((+t+1)*1)", "x0+(t)*x1+(t+1)"},
        {"((0)*1)", "0"},
        {"((w^7+w)*1)", "(w^7+w)"},
        {"(2*x0^1)+(-7*1)", "2*x0-7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        EXPECT_EQ(plainPolynomial(c.library), c.plain);
    }
    EXPECT_TRUE(isZeroPolynomialText("(0*1)"));
    EXPECT_TRUE(isZeroPolynomialText("((0)*1)"));
    EXPECT_FALSE(isZeroPolynomialText("(1*1)"));
    // Malformed terms must raise std::invalid_argument, and the message has to quote the offending
    // text. The list covers missing parentheses, a missing '*' or '+' between parts, a bad
    // exponent and a '+' with nothing after it.
    for (const char* bad : {"x0+1", "(1*x0^1", "(1*x0^1) (1*1)", "(1x0^1)", "(*x0)", "((t*x0)",
                            "(1*x0^a)", "(1*x0^1) + ", "((t+$)*x0^1)"}) {
        SCOPED_TRACE(bad);
        try {
            plainPolynomial(bad);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
        }
    }
}

// The generators written are converted library polynomials, not the original texts, so the reread
// file is compared with the original in variables and field but with the new texts in its
// generators.
TEST(SystemFile, WrittenFilesReadBack) {
    const SystemFile original = readSystemFile(std::string(
        "# comment\nx, y_1 ,Z9\nGF(2)[w]/( w^8 + w^4 + w^3 + w^2 + 1 )\n(w+1)*x^2+y_1,\n Z9+(w^7)\n"));
    std::ostringstream out;
    writeSystemFile(out, original._variables, original.fieldLine(),
                    {plainPolynomial("((+1)*x^2) + ((+w+1)*y_1^1)"), plainPolynomial("((+1)*Z9^1) + ((w^7)*1)")});
    // Generators are separated by a comma and a newline, with no comma after the last one.
    EXPECT_EQ(out.str(), "x,y_1,Z9\nGF(2)[w]/(w^8+w^4+w^3+w^2+1)\nx^2+(w+1)*y_1,\nZ9+(w^7)\n");
    SystemFile again = readSystemFile(out.str());
    EXPECT_EQ(again._variables, original._variables);
    EXPECT_EQ(again.fieldLine(), original.fieldLine());
    EXPECT_EQ(again._definingBits, original._definingBits);
    EXPECT_EQ(again.generatorTexts(), (std::vector<std::string>{"x^2+(w+1)*y_1", "Z9+(w^7)"}));

    // An empty list is written as the generator 0, so it reads back as one generator "0" and not
    // as an empty list.
    std::ostringstream empty;
    writeSystemFile(empty, {"x"}, "7", {});
    EXPECT_EQ(empty.str(), "x\n7\n0\n");
    EXPECT_EQ(readSystemFile(empty.str()).generatorTexts(), std::vector<std::string>{"0"});
}

namespace {

// The character of `text` at a file position, or '\n' past the end of its line.
char charAt(const std::string& text, SourcePosition p) {
    std::size_t start = 0;
    // Each step moves start just past the next newline. The line must exist, because find would
    // otherwise return npos, and npos + 1 wraps round to 0.
    for (int line = 1; line < p._line; ++line) start = text.find('\n', start) + 1;
    // The last line may lack a newline; the end of the text then bounds it.
    std::size_t end = text.find('\n', start);
    std::size_t index = start + std::size_t(p._column - 1);
    return index < (end == std::string::npos ? text.size() : end) ? text[index] : '\n';
}

}  // namespace

TEST(SystemFile, RandomTextsParseOrFailWithAPosition) {
    // Mutations of a valid file: every outcome is a parsed system whose generator bytes map
    // back onto the same bytes of the file, or a SystemFileError inside the file.
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(2);
    const std::string base =
        "# c\nx0,x1,y\nGF(2)[t]/(t^4+t+1)\n(t+1)*x0^2 + y,\n# inner\n  x1*y\n\n - (t^3)*x0,\nx1+1\n";
    const std::string alphabet = "x0y1t,#()^+-*/[]GF2 \n\t\r$";
    int parsed = 0;
    for (int round = 0; round < velmora_test::scaled(3000, 300); ++round) {
        std::string text = base;
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the text size, so an insertion can append. Erasing and
            // replacing need an existing character and do nothing there.
            std::size_t at = rng() % (text.size() + 1);
            switch (rng() % 3) {
            case 0: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
            case 1: if (at < text.size()) text.erase(at, 1); break;
            default: if (at < text.size()) text[at] = alphabet[rng() % alphabet.size()]; break;
            }
        }
        SCOPED_TRACE(text);
        try {
            SystemFile s = readSystemFile(text);
            ++parsed;
            for (const SystemGenerator& g : s._generators) {
                ASSERT_FALSE(g._text.empty());
                for (std::size_t k = 0; k < g._text.size(); ++k) {
                    // A newline in a generator can stand for a line whose comment was dropped, so
                    // the byte at its mapped position need not be a newline.
                    if (g._text[k] == '\n') continue;
                    ASSERT_EQ(charAt(text, g.locate(k)), g._text[k]) << "offset " << k << " of " << g._text;
                }
            }
        } catch (const SystemFileError& e) {
            int lines = 1 + int(std::count(text.begin(), text.end(), '\n'));
            EXPECT_GE(e.position()._line, 1);
            EXPECT_LE(e.position()._line, lines + 1);
            EXPECT_GE(e.position()._column, 1);
        }
    }
    // Without this the test would also pass if the reader rejected every edited text.
    EXPECT_GT(parsed, 0);
}
