// Bases over Q: the Chinese remaindering and the rational reconstruction against brute
// force, the parser's fractions, the entry function against exact references (Gaussian
// elimination, Euclid's gcd, the images modulo primes computed by the prime-field entry),
// primes that must not count, the check that refuses a wrong basis, and the replays of a
// trace against full computations.

#include <gtest/gtest.h>

#include <gmpxx.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <chrono>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <velmora/ChineseRemainder.h>
#include <velmora/ElementPrime.h>
#include <velmora/Monomial.h>
#include <velmora/ParseError.h>
#include <velmora/RationalF4.h>
#include <velmora/RationalPolynomial.h>
#include <velmora/RationalReconstruction.h>
#include <velmora/Settings.h>
#include <velmora/StepObserver.h>
#include <velmora/SystemFile.h>
#include <velmora/libvelmora.h>
#include "TestUtil.h"

using namespace F4;
using namespace velmora_test;

namespace {

std::vector<std::string> names(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("x" + std::to_string(i));
    return v;
}

// A basis as the test reads it back on its own: each polynomial's terms by exponent vector.
using Exponents = std::vector<int>;
using ExactPolynomial = std::map<Exponents, mpq_class>;

// Reads the library's output form "(3/4*x0^2*x1^1) + (-1*1)".
ExactPolynomial readOutput(const std::string& text, int nbVariable) {
    ExactPolynomial p;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('(', i), close = text.find(')', open);
        if (open == std::string::npos || close == std::string::npos) throw std::runtime_error("bad output " + text);
        const std::string term = text.substr(open + 1, close - open - 1);
        const std::size_t star = term.find('*');
        mpq_class c(term.substr(0, star), 10);
        c.canonicalize();
        Exponents e(std::size_t(nbVariable), 0);
        std::string monomial = term.substr(star + 1);
        if (monomial != "1") {
            std::size_t k = 0;
            while (k < monomial.size()) {
                std::size_t end = monomial.find('*', k);
                if (end == std::string::npos) end = monomial.size();
                const std::string factor = monomial.substr(k, end - k);
                const std::size_t caret = factor.find('^');
                e[std::size_t(std::stoi(factor.substr(1, caret - 1)))] += std::stoi(factor.substr(caret + 1));
                k = end + 1;
            }
        }
        p[e] += c;
        i = close + 1;
    }
    for (auto it = p.begin(); it != p.end();) it = it->second == 0 ? p.erase(it) : std::next(it);
    return p;
}

std::set<ExactPolynomial> readBasis(const std::vector<std::string>& basis, int nbVariable) {
    std::set<ExactPolynomial> s;
    for (const std::string& text : basis) s.insert(readOutput(text, nbVariable));
    return s;
}

std::string fraction(std::mt19937_64& rng, int digits) {
    std::string n = std::to_string(1 + rng() % 9);
    for (int k = 1; k < digits; ++k) n += char('0' + rng() % 10);
    return n + "/" + std::to_string(1 + rng() % 97);
}

// ---- Chinese remaindering and reconstruction -----------------------------------------------

TEST(ChineseRemainder, LiftsAgainstBruteForce) {
    const std::uint32_t primes[] = {2, 3, 5, 7, 11, 13, 4294967291u};
    const mpz_class moduli[] = {1, 2, 3 * 5, 7 * 11 * 13, 4, 9 * 25};
    for (const mpz_class& m : moduli)
        for (std::uint32_t p : primes) {
            if (mpz_divisible_ui_p(m.get_mpz_t(), p)) continue;
            SCOPED_TRACE("m = " + m.get_str() + ", p = " + std::to_string(p));
            const ChineseRemainder crt(m, p);
            EXPECT_EQ(crt.product(), m * p);
            const unsigned long mm = m.get_ui();
            const std::uint32_t residues[] = {0, 1, p / 2, p - 1};
            for (unsigned long a = 0; a < mm; ++a)
                for (std::uint32_t r : residues) {
                    mpz_class x = a;
                    crt.lift(x, r);
                    ASSERT_GE(x, 0);
                    ASSERT_LT(x, m * p);
                    ASSERT_EQ(mpz_class(x % m), mpz_class(a));
                    ASSERT_EQ(mpz_fdiv_ui(x.get_mpz_t(), p), r);
                    if (p < 100) {  // the only solution below m*p, by search
                        for (unsigned long y = 0; y < mm * p; ++y) {
                            if (y % mm == a && y % p == r) {
                                ASSERT_EQ(x, y);
                            }
                        }
                    }
                }
        }
}

TEST(ChineseRemainder, PairLiftIsTwoSingleLifts) {
    // Two primes at once against one after the other, on random residues and moduli of one
    // to forty primes, with the largest primes (their product near 2^64) and small ones.
    std::mt19937_64 rng = makeRng(29);
    const std::uint32_t primes[] = {4294967291u, 4294967279u, 4294967231u, 2147483647u, 3221225473u, 65521u, 3u, 2u};
    for (int round = 0; round < scaled(400); ++round) {
        const std::uint32_t p = primes[rng() % 8];
        std::uint32_t q;
        do q = primes[rng() % 8]; while (q == p);
        mpz_class m = 1;
        for (int k = int(rng() % 40); k > 0; --k) m *= 1000003u + 2 * std::uint32_t(rng() % 5000);  // odd, not p or q
        if (mpz_divisible_ui_p(m.get_mpz_t(), p) || mpz_divisible_ui_p(m.get_mpz_t(), q)) continue;
        mpz_class x = 0;
        for (int k = 0; k < 24; ++k) x = x * mpz_class(std::to_string(rng())) + std::uint32_t(rng());
        x %= m;
        const std::uint32_t r = rng() % 3 == 0 ? p - 1 : std::uint32_t(rng() % p);
        const std::uint32_t t = rng() % 3 == 0 ? 0 : std::uint32_t(rng() % q);
        mpz_class one = x, two = x;
        const ChineseRemainder first(m, p), second(first.product(), q);
        first.lift(one, r);
        second.lift(one, t);
        const ChineseRemainderPair pair(m, p, q);
        pair.lift(two, r, t);
        ASSERT_EQ(pair.product(), m * p * q);
        ASSERT_EQ(two, one) << "m = " << m << ", p = " << p << ", q = " << q;
        ASSERT_EQ(mpz_fdiv_ui(two.get_mpz_t(), p), r);
        ASSERT_EQ(mpz_fdiv_ui(two.get_mpz_t(), q), t);
    }
}

TEST(RationalReconstruction, AgreesWithBruteForceOnSmallModuli) {
    // Every residue of each modulus: the fraction n/d in lowest terms with |n|, d at most
    // sqrt(m/2) and n = a*d (mod m), found by search, or none.
    const unsigned long moduli[] = {2, 3, 7, 30, 97, 101, 210, 1009, 1024, 2310};
    for (unsigned long m : moduli) {
        const long bound = long(std::sqrt(double(m) / 2));
        for (unsigned long a = 0; a < m; ++a) {
            std::vector<std::pair<long, long>> found;
            for (long d = 1; d <= bound; ++d) {
                if (std::gcd<unsigned long>(d, m) != 1) continue;
                for (long n = -bound; n <= bound; ++n) {
                    if (std::gcd(n < 0 ? -n : n, d) != 1) continue;
                    long diff = (n - long(a) * d) % long(m);
                    if (diff == 0) found.emplace_back(n, d);
                }
            }
            SCOPED_TRACE("a = " + std::to_string(a) + " mod " + std::to_string(m));
            mpq_class q;
            const bool ok = reconstructRational(a, m, q);
            if (found.size() == 1) {
                ASSERT_TRUE(ok);
                EXPECT_EQ(q, mpq_class(found[0].first, found[0].second));
            } else if (found.empty()) {
                EXPECT_FALSE(ok) << q.get_str();
            }
        }
    }
}

TEST(RationalReconstruction, RecoversLargeFractionsAndResidues) {
    // Fractions of 100 digits modulo a product of primes just large enough, and not enough.
    std::mt19937_64 rng = makeRng(13);
    mpz_class m = 1;
    std::vector<std::uint32_t> primes;
    for (std::uint32_t p = 4294967291u; primes.size() < 24; p -= 2)
        if (isPrimeModulus(p)) primes.push_back(p), m *= p;
    for (int k = 0; k < 20; ++k) {
        mpz_class n(fraction(rng, 100).substr(0, 100)), d(fraction(rng, 99).substr(0, 99));
        if (k % 2) n = -n;
        mpq_class value(n, d);
        value.canonicalize();
        std::uint32_t r;
        ASSERT_TRUE(residueOf(value, primes[0], r));
        mpz_class inverse;
        mpz_class den = value.get_den();
        ASSERT_NE(mpz_invert(inverse.get_mpz_t(), den.get_mpz_t(), m.get_mpz_t()), 0);
        mpz_class a = value.get_num() * inverse;
        mpz_mod(a.get_mpz_t(), a.get_mpz_t(), m.get_mpz_t());
        EXPECT_EQ(mpz_fdiv_ui(a.get_mpz_t(), primes[0]), r);
        mpq_class q;
        ASSERT_TRUE(reconstructRational(a, m, q));
        EXPECT_EQ(q, value);
        // Half the primes hold too little: no fraction, or another one.
        mpz_class half = 1;
        for (std::size_t i = 0; i < primes.size() / 2; ++i) half *= primes[i];
        mpz_class b = a % half;
        EXPECT_FALSE(reconstructRational(b, half, q) && q == value);
    }
    std::uint32_t r;
    EXPECT_FALSE(residueOf(mpq_class(1, 65521), 65521, r));
}

// ---- parsing ----------------------------------------------------------------------------------

TEST(RationalParser, ReadsFractionsAndLargeIntegers) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"3/4*x0^2-x1+7/2", "(3/4*x0^2) + (-1*x1^1) + (7/2*1)"},
        {"6/4*x0 + 10/5", "(3/2*x0^1) + (2*1)"},
        {"2*x0*3/4 - 0/5*x1", "(3/2*x0^1)"},
        {"-340282366920938463463374607431768211457*x1", "(-340282366920938463463374607431768211457*x1^1)"},
        {"1/18446744073709551616*x0*x0 + x0^2", "(18446744073709551617/18446744073709551616*x0^2)"},
        {"x0 - x0", "(0*1)"},
        {"-(3/4*x1^1) + (1*x0^1)", "(1*x0^1) + (-3/4*x1^1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RationalPolynomial::parse(c.text, names(2), 2).toLibraryText(names(2)), c.expected);
    }
}

TEST(RationalParser, RefusesMalformedFractionsWithTheirPlace) {
    const struct {
        const char* text;
        std::size_t offset;
        const char* what;
    } cases[] = {
        {"x0 + 3/0*x1", 7, "zero denominator"},
        {"x0 + 3/-4*x1", 7, "signed denominator"},
        {"3/", 2, "missing denominator"},
        {"3/*x0", 2, "missing denominator"},
        {"x0/2", 2, "unexpected character '/'"},
        {"3/4/5*x0", 3, "second '/'"},
        {"3/4^2", 3, "cannot carry an exponent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            groebnerBasisRationalF4(2, names(2), {"x1", c.text}, 1, 0);
            ADD_FAILURE() << "no error";
        } catch (const PolynomialSyntaxError& e) {
            EXPECT_EQ(e.position().polynomialIndex, 1);
            EXPECT_EQ(e.position().offset, c.offset);
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("polynomial 2: "), std::string::npos) << e.what();
        }
    }
    // Over a finite field a fraction is an error, not a division.
    try {
        groebnerBasisF4(7, 2, names(2), {"3/4*x0"}, 1, 0);
        ADD_FAILURE() << "no error";
    } catch (const PolynomialSyntaxError& e) {
        EXPECT_EQ(e.position().offset, 1u);
        EXPECT_NE(std::string(e.what()).find("only over the rationals"), std::string::npos) << e.what();
    }
}

// ---- the entry function against exact references -------------------------------------------

// The reduced basis of linear polynomials: the reduced row echelon form over Q of their
// coefficient rows (columns x0 > x1 > ... > 1), by naive exact elimination.
std::set<ExactPolynomial> linearReference(std::vector<std::vector<mpq_class>> rows, int n) {
    std::size_t rank = 0;
    for (int col = 0; col <= n && rank < rows.size(); ++col) {
        std::size_t pivot = rank;
        while (pivot < rows.size() && rows[pivot][std::size_t(col)] == 0) ++pivot;
        if (pivot == rows.size()) continue;
        std::swap(rows[rank], rows[pivot]);
        const mpq_class lead = rows[rank][std::size_t(col)];
        for (mpq_class& v : rows[rank]) v /= lead;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (r == rank || rows[r][std::size_t(col)] == 0) continue;
            const mpq_class f = rows[r][std::size_t(col)];
            for (int k = 0; k <= n; ++k) rows[r][std::size_t(k)] -= f * rows[rank][std::size_t(k)];
        }
        if (col == n) return {ExactPolynomial{{Exponents(std::size_t(n), 0), 1}}};  // 1 in the ideal
        ++rank;
    }
    std::set<ExactPolynomial> basis;
    for (std::size_t r = 0; r < rank; ++r) {
        ExactPolynomial p;
        for (int k = 0; k <= n; ++k) {
            if (rows[r][std::size_t(k)] == 0) continue;
            Exponents e(std::size_t(n), 0);
            if (k < n) e[std::size_t(k)] = 1;
            p[e] = rows[r][std::size_t(k)];
        }
        basis.insert(p);
    }
    return basis;
}

TEST(RationalBasis, LinearSystemsMatchExactElimination) {
    std::mt19937_64 rng = makeRng(21);
    const int count = scaled(24, 6);
    for (int k = 0; k < count; ++k) {
        const int n = 2 + int(rng() % 6);
        // Full rank, rank deficient (a combination of other rows) and overdetermined.
        const int m = n - 1 + int(rng() % 3);
        std::vector<std::vector<mpq_class>> rows;
        std::vector<std::string> texts;
        for (int r = 0; r < m; ++r) {
            std::vector<mpq_class> row(std::size_t(n + 1));
            for (int c = 0; c <= n; ++c) {
                if (rng() % 4 == 0) continue;
                row[std::size_t(c)] = mpq_class(fraction(rng, 1 + int(rng() % 12)));
                row[std::size_t(c)].canonicalize();
                if (rng() % 2) row[std::size_t(c)] = -row[std::size_t(c)];
            }
            if (r >= 2 && rng() % 3 == 0)
                for (int c = 0; c <= n; ++c) row[std::size_t(c)] = rows[0][std::size_t(c)] * 3 - rows[1][std::size_t(c)] / 7;
            rows.push_back(row);
            std::string t = "0";
            for (int c = 0; c <= n; ++c) {
                if (row[std::size_t(c)] == 0) continue;
                t += (row[std::size_t(c)] < 0 ? "-" : "+") + mpq_class(abs(row[std::size_t(c)])).get_str();
                if (c < n) t += "*x" + std::to_string(c);
            }
            texts.push_back(t);
        }
        SCOPED_TRACE(seedTrace() + ", system " + std::to_string(k));
        const std::vector<std::string> basis = groebnerBasisRationalF4(n, names(n), texts, 2, 0);
        std::set<ExactPolynomial> expected = linearReference(rows, n);
        if (expected.empty()) expected.insert(ExactPolynomial());  // the zero ideal
        EXPECT_EQ(readBasis(basis, n), expected);
    }
}

// The monic gcd over Q of univariate polynomials (coefficient vectors, constant first).
std::vector<mpq_class> gcdReference(std::vector<mpq_class> a, std::vector<mpq_class> b) {
    auto trim = [](std::vector<mpq_class>& v) {
        while (!v.empty() && v.back() == 0) v.pop_back();
    };
    trim(a);
    trim(b);
    while (!b.empty()) {
        while (a.size() >= b.size()) {
            const mpq_class f = a.back() / b.back();
            const std::size_t shift = a.size() - b.size();
            for (std::size_t i = 0; i < b.size(); ++i) a[i + shift] -= f * b[i];
            trim(a);
            if (a.empty()) break;
        }
        std::swap(a, b);
    }
    const mpq_class lead = a.back();
    for (mpq_class& c : a) c /= lead;
    return a;
}

TEST(RationalBasis, UnivariateIsTheMonicGcd) {
    std::mt19937_64 rng = makeRng(34);
    auto randomPolynomial = [&](int degree) {
        std::vector<mpq_class> p(std::size_t(degree + 1));
        for (mpq_class& c : p) {
            c = mpq_class(fraction(rng, 1 + int(rng() % 8)));
            c.canonicalize();
            if (rng() % 2) c = -c;
        }
        return p;
    };
    auto multiply = [](const std::vector<mpq_class>& a, const std::vector<mpq_class>& b) {
        std::vector<mpq_class> c(a.size() + b.size() - 1);
        for (std::size_t i = 0; i < a.size(); ++i)
            for (std::size_t j = 0; j < b.size(); ++j) c[i + j] += a[i] * b[j];
        return c;
    };
    auto text = [](const std::vector<mpq_class>& p) {
        std::string t = "0";
        for (std::size_t i = 0; i < p.size(); ++i)
            if (p[i] != 0) t += (p[i] < 0 ? "-" : "+") + mpq_class(abs(p[i])).get_str() + "*x0^" + std::to_string(i);
        return t;
    };
    for (int k = 0; k < scaled(12, 4); ++k) {
        const std::vector<mpq_class> common = randomPolynomial(int(rng() % 4));
        const std::vector<mpq_class> f = multiply(common, randomPolynomial(1 + int(rng() % 4)));
        const std::vector<mpq_class> g = multiply(common, randomPolynomial(1 + int(rng() % 4)));
        const std::vector<mpq_class> expected = gcdReference(f, g);
        SCOPED_TRACE(seedTrace() + ": " + text(f) + " and " + text(g));
        const std::vector<std::string> basis = groebnerBasisRationalF4(1, names(1), {text(f), text(g)}, 1, 0);
        ASSERT_EQ(basis.size(), 1u);
        ExactPolynomial want;
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (expected[i] != 0) want[Exponents{int(i)}] = expected[i];
        EXPECT_EQ(readOutput(basis[0], 1), want);
    }
}

// The image modulo p of a basis over Q, as the prime-field entry writes its basis.
std::set<ExactPolynomial> imageModulo(const std::set<ExactPolynomial>& basis, std::uint32_t p) {
    std::set<ExactPolynomial> image;
    for (const ExactPolynomial& f : basis) {
        ExactPolynomial g;
        for (const auto& t : f) {
            std::uint32_t r;
            if (!residueOf(t.second, p, r)) throw std::runtime_error("denominator divisible by p");
            if (r != 0) g[t.first] = r;
        }
        image.insert(g);
    }
    return image;
}

// A generator over Q as a generator modulo p: each a/b replaced by a * b^-1 mod p.
std::string textModulo(const std::string& text, int n, std::uint32_t p) {
    const ExactPolynomial f = readOutput(RationalPolynomial::parse(text, names(n), n).toLibraryText(names(n)), n);
    std::string out = "0";
    for (const auto& t : f) {
        std::uint32_t r;
        if (!residueOf(t.second, p, r)) throw std::runtime_error("denominator divisible by p");
        out += "+" + std::to_string(r);
        for (int v = 0; v < n; ++v) out += "*x" + std::to_string(v) + "^" + std::to_string(t.first[std::size_t(v)]);
    }
    return out;
}

std::set<ExactPolynomial> primeFieldBasis(std::uint32_t p, int n, const std::vector<std::string>& texts) {
    std::set<ExactPolynomial> basis;
    std::vector<std::string> modular;
    for (const std::string& t : texts) modular.push_back(textModulo(t, n, p));
    for (const std::string& s : groebnerBasisF4(long(p), n, names(n), modular, 1, 0)) {
        ExactPolynomial f = readOutput(s, n);
        for (auto& t : f) {
            mpz_class v = t.second.get_num() % p;
            if (v < 0) v += p;
            t.second = v;
        }
        basis.insert(f);
    }
    return basis;
}

TEST(RationalBasis, NonlinearSystemsAreExactBasesWithTheRightImages) {
    // Katsura-4 with fractions and 30-digit coefficients mixed in, a positive-dimensional
    // system and a system with basis {1}.  The result must pass the exact check over Q, and
    // its image modulo primes it never saw must be the basis the prime-field entry computes.
    const std::vector<std::vector<std::string>> systems = {
        {"x0+2*x1+2*x2+2*x3+2*x4-1", "x0^2+2*x1^2+2*x2^2+2*x3^2+2*x4^2-x0",
         "2*x0*x1+2*x1*x2+2*x2*x3+2*x3*x4-x1", "x1^2+2*x0*x2+2*x1*x3+2*x2*x4-x2",
         "2*x1*x2+2*x0*x3+2*x1*x4-x3"},
        {"3/7*x0^2*x1-123456789012345678901234567890/11*x2^2+1", "x1^3-5/3*x0*x2+x2"},
        {"x0*x1-1/3", "x0*x1+2/5*x2", "x2^2-x1-x0"},
    };
    for (const auto& texts : systems) {
        SCOPED_TRACE(texts[0]);
        const int n = texts.size() == 5 ? 5 : 3;
        std::vector<std::string> basis = groebnerBasisRationalF4(n, names(n), texts, 2, 0, true);
        ASSERT_FALSE(basis.empty());
        const std::set<ExactPolynomial> exact = readBasis(basis, n);
        for (std::uint32_t p : {65521u, 2147483647u, 4294967291u})
            EXPECT_EQ(imageModulo(exact, p), primeFieldBasis(p, n, texts)) << "modulo " << p;
    }
}

TEST(RationalBasis, ExactCheckRefusesWhatIsNotABasis) {
    auto polys = [](std::vector<std::string> texts) {
        std::vector<RationalPolynomial> v;
        for (const std::string& t : texts) v.push_back(RationalPolynomial::parse(t, names(3), 3));
        return v;
    };
    const std::vector<std::string> generators = {"x0^2-1/2*x1", "x0*x1-x2", "x1*x2-3/7"};
    std::vector<std::string> basis = groebnerBasisRationalF4(3, names(3), generators, 1, 0);
    std::vector<RationalPolynomial> exact;
    for (const std::string& text : basis) exact.push_back(RationalPolynomial::parse(text, names(3), 3));
    EXPECT_TRUE(RationalPolynomial::isGroebnerBasisOf(exact, polys(generators)));
    // The generators themselves: an S-polynomial does not reduce.
    EXPECT_FALSE(RationalPolynomial::isGroebnerBasisOf(polys(generators), polys(generators)));
    // A basis of another ideal: a generator does not reduce.
    EXPECT_FALSE(RationalPolynomial::isGroebnerBasisOf(exact, polys({"x0^2-1/3*x1"})));
    // One coefficient off: both fail.
    exact.back()._terms.back()._coefficient += 1;
    EXPECT_FALSE(RationalPolynomial::isGroebnerBasisOf(exact, polys(generators)));
    EXPECT_TRUE(RationalPolynomial::isGroebnerBasisOf(polys({"x0-1", "x1^2+x2"}), polys({"x0^2-1", "x1^2*x0+x2"})));
}

TEST(RationalBasis, ZeroIdealAndTheWholeRing) {
    EXPECT_EQ(groebnerBasisRationalF4(2, names(2), {"0"}, 1, 0), std::vector<std::string>{"(0*1)"});
    EXPECT_EQ(groebnerBasisRationalF4(2, names(2), {"0", "x0-x0", ""}, 1, 0), std::vector<std::string>{});
    EXPECT_EQ(groebnerBasisRationalF4(2, names(2), {"x0*x1-1/2", "x0*x1+3/4", "0"}, 1, 0),
              std::vector<std::string>{"(1*1)"});
    EXPECT_EQ(groebnerBasisRationalF4(2, names(2), {"-5/3", "x0"}, 1, 0), std::vector<std::string>{"(1*1)"});
}

// ---- primes that must not count, and the check ------------------------------------------------

struct RationalRun {
    std::vector<RationalPolynomial> basis;
    RationalF4Report report;
};

RationalRun runRational(const std::vector<std::string>& texts, int n, const RationalF4Options& options) {
    // The engine's state needs the monomial context the entry functions set up; an entry
    // call with no generators leaves nothing behind, so the context is installed here.
    Monomial::freeMonomial();
    Monomial::initMonomial(n, 1);
    std::vector<RationalPolynomial> generators;
    for (const std::string& t : texts) generators.push_back(RationalPolynomial::parse(t, names(n), n));
    RationalRun run;
    run.basis = rationalGroebnerBasis(generators, n, options, &run.report);
    Monomial::freeMonomial();
    return run;
}

std::vector<std::string> texts(const std::vector<RationalPolynomial>& basis, int n) {
    std::vector<std::string> out;
    for (const RationalPolynomial& f : basis) out.push_back(f.toLibraryText(names(n)));
    std::sort(out.begin(), out.end());
    return out;
}

bool contains(const std::vector<std::uint32_t>& v, std::uint32_t p) { return std::find(v.begin(), v.end(), p) != v.end(); }

TEST(RationalPrimes, BadPrimesAreDiscarded) {
    const std::uint32_t p = 4294967291u, q = 2147483647u;
    const struct {
        const char* what;
        std::vector<std::string> generators;
        std::vector<std::string> expected;
    } cases[] = {
        // p divides the denominators of the answer: modulo p the system is inconsistent.
        {"denominator", {"x0+x1", "x0+4294967292*x1-1"}, {"(1*x0^1) + (1/4294967291*1)", "(1*x1^1) + (-1/4294967291*1)"}},
        // Modulo p the two generators coincide: the image loses a leading monomial.
        {"lost generator", {"x0^2+x1", "x0^2+4294967292*x1"}, {"(1*x0^2)", "(1*x1^1)"}},
        // p divides a leading coefficient, q a denominator of the input: never used.
        {"input", {"4294967291*x0^2+x1", "x1^2-1/2147483647"}, {"(1*x0^2) + (1/4294967291*x1^1)", "(1*x1^2) + (-1/2147483647*1)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int position = 0; position < 3; ++position) {
            RationalF4Options options;
            // The bad prime first, after one good prime, or twice among good ones.
            const std::uint32_t good[] = {3221225473u, 3221225533u, 3221225599u};
            if (position == 0) options._firstPrimes = {p, q};
            else if (position == 1) options._firstPrimes = {good[0], p, q};
            else options._firstPrimes = {good[0], p, good[1], q, good[2]};
            RationalRun run = runRational(c.generators, 2, options);
            EXPECT_EQ(texts(run.basis, 2), c.expected) << "position " << position;
            EXPECT_FALSE(contains(run.report._usedPrimes, p));
            if (std::string(c.what) == "input") {
                EXPECT_FALSE(contains(run.report._usedPrimes, q));
                EXPECT_TRUE(contains(run.report._skippedPrimes, p));
                EXPECT_TRUE(contains(run.report._skippedPrimes, q));
            } else {
                EXPECT_TRUE(contains(run.report._rejectedPrimes, p));
            }
        }
    }
}

TEST(RationalPrimes, ImageWithTheRightLeadingMonomialsButAWrongCoefficient) {
    // A prime whose image differs only in one coefficient (as when it divides a denominator
    // of the answer but the leading monomials survive), first, in the middle, or late when
    // most values are confirmed already.
    const std::vector<std::string> generators = {"x0^2-12345678901234567890123456789/8910111213141516*x1+5/7",
                                                 "x1^2-3/4*x0*x1+2000000000000000000000000000000000000000001"};
    const RationalRun clean = runRational(generators, 2, RationalF4Options());
    const int saved = NB_THREAD;
    // With several threads the coefficients are reconstructed polynomial by polynomial on
    // all of them, and the failure that finds the culprit is chosen among theirs.
    for (int threads : {1, 3})
    for (std::size_t at : {std::size_t(0), std::size_t(2), std::size_t(5), std::size_t(9)}) {
        SCOPED_TRACE("bad image at " + std::to_string(at) + ", " + std::to_string(threads) + " threads");
        NB_THREAD = threads;
        RationalF4Options options;
        std::uint32_t badPrime = 0;
        std::size_t seen = 0;
        options._afterImage = [&](ModularBasis& image) {
            if (seen++ != at) return;
            badPrime = image._prime;
            auto& poly = image._polynomials.back();
            poly.back().second = poly.back().second == 1 ? 2 : 1;
        };
        RationalRun run = runRational(generators, 2, options);
        EXPECT_EQ(texts(run.basis, 2), texts(clean.basis, 2));
        EXPECT_TRUE(contains(run.report._rejectedPrimes, badPrime) || run.report._failedChecks > 0);
        EXPECT_FALSE(contains(run.report._usedPrimes, badPrime));
    }
    NB_THREAD = saved;
}

TEST(RationalPrimes, LazyCombinationGivesTheEagerResult) {
    // The images combined at once when a sample of the coefficients is confirmed: forced on
    // small bases with samples of one coefficient to all of them, at 1 and 3 threads, the
    // basis is the one combining every image as it comes; a bad image (one coefficient
    // wrong, inside or outside the sample, early or late) never counts.
    const std::vector<std::string> generators = {"x0^2-12345678901234567890123/8910111213*x1+5/7*x2",
                                                 "x1^2-3/4*x0*x1+2000000000000000000001*x2-1/3",
                                                 "x2^3-11/13*x0*x1+x1-17"};
    const RationalRun eager = runRational(generators, 3, RationalF4Options());
    const int saved = NB_THREAD;
    for (int threads : {1, 3})
        for (std::size_t sample : {std::size_t(1), std::size_t(4), std::size_t(1000)})
            for (int bad : {-1, 1, 4, 9}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, sample of " + std::to_string(sample) +
                             ", bad image " + std::to_string(bad));
                NB_THREAD = threads;
                RationalF4Options options;
                options._lazyFrom = 0;
                options._sampleSize = sample;
                std::uint32_t badPrime = 0;
                int seen = 0;
                options._afterImage = [&](ModularBasis& image) {
                    if (seen++ != bad) return;
                    badPrime = image._prime;
                    auto& poly = image._polynomials[image._polynomials.size() / 2];
                    auto& term = poly[poly.size() / 2];
                    term.second = term.second == 1 ? 2 : 1;
                };
                const RationalRun lazy = runRational(generators, 3, options);
                EXPECT_EQ(texts(lazy.basis, 3), texts(eager.basis, 3));
                if (bad >= 0) {
                    EXPECT_FALSE(contains(lazy.report._usedPrimes, badPrime));
                } else {
                    EXPECT_EQ(lazy.report._failedChecks, 0);
                }
            }
    NB_THREAD = saved;
}

TEST(RationalPrimes, CheckModuloAFreshPrimeRefusesAWrongBasis) {
    const std::vector<std::string> generators = {"x0^2-1/3*x1", "x1^2-7/5*x0+1"};
    const RationalRun clean = runRational(generators, 2, RationalF4Options());
    EXPECT_EQ(clean.report._failedChecks, 0);
    for (bool exact : {false, true}) {
        RationalF4Options options;
        options._exactCheck = exact;
        int calls = 0;
        options._beforeCheck = [&](std::vector<RationalPolynomial>& basis) {
            if (calls++ == 0) basis.back()._terms.back()._coefficient += mpq_class(1, 65537);
        };
        RationalRun run = runRational(generators, 2, options);
        EXPECT_EQ(run.report._failedChecks, 1);
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(texts(run.basis, 2), texts(clean.basis, 2));
        EXPECT_EQ(run.report._exactChecked, exact);
    }
}

// Systems of the reference corpus over Q built against the usual choices of primes, with the
// primes they name (bad ones: dividing a denominator of the answer, images with other
// leading monomials) forced first, in the order listed: the basis must be the reference
// one (computed by another system) and no bad prime may count.
TEST(RationalPrimes, CorpusSystemsWithTheirBadPrimesFirst) {
    for (const char* name : {"unlucky_den_2e31_q", "unlucky_det_2e31_2e32_q", "unlucky_p65521_q",
                             "unlucky_posdim_2e31_2e32_q"}) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(VELMORA_TEST_DATA) + "/" + name + ".sys");
        std::stringstream text;
        text << in.rdbuf();
        const SystemFile system = readSystemFile(text.str());
        ASSERT_EQ(system._fieldKind, FieldKind::Rational);
        RationalF4Options options;
        std::vector<std::uint32_t> bad;
        std::istringstream lines(text.str());
        for (std::string line; std::getline(lines, line);) {
            unsigned long p;
            char verdict[8];
            if (std::sscanf(line.c_str(), "# %lu %7[a-z]", &p, verdict) == 2) {
                options._firstPrimes.push_back(std::uint32_t(p));
                if (std::string(verdict) == "bad") bad.push_back(std::uint32_t(p));
            }
        }
        ASSERT_FALSE(bad.empty());
        const int n = int(system._variables.size());
        const RationalRun run = runRational(system.generatorTexts(), n, options);
        std::vector<std::string> expected;
        std::ifstream gb(std::string(VELMORA_TEST_DATA) + "/" + name + ".gb");
        for (std::string line; std::getline(gb, line);)
            if (!line.empty()) expected.push_back(RationalPolynomial::parse(line, system._variables, n).toLibraryText(names(n)));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(texts(run.basis, n), expected);
        for (std::uint32_t p : bad) EXPECT_FALSE(contains(run.report._usedPrimes, p)) << p;
    }
}

TEST(RationalPrimes, PrimesComputedTogetherGiveTheSameResult) {
    // With n threads n primes are computed at once: the same primes, in the same order, make
    // the same basis; at most n - 1 images of the last batch go unused.
    const std::vector<std::string> generators = {"x0^2-12345678901234567/3*x1+x2", "x1^2-7/5*x0+1",
                                                 "x0*x1*x2-1/65519", "x2^3-x0"};
    const int saved = NB_THREAD;
    NB_THREAD = 1;
    const RationalRun alone = runRational(generators, 3, RationalF4Options());
    EXPECT_TRUE(alone.report._spareImages.empty());
    for (int threads : {2, 5}) {
        NB_THREAD = threads;
        const RationalRun together = runRational(generators, 3, RationalF4Options());
        EXPECT_EQ(texts(together.basis, 3), texts(alone.basis, 3)) << threads;
        EXPECT_EQ(together.report._usedPrimes, alone.report._usedPrimes) << threads;
        EXPECT_LT(together.report._spareImages.size(), std::size_t(threads));
    }
    NB_THREAD = saved;
}

TEST(RationalPrimes, StepReportsOfPrimesComputedTogetherComeOneAtATime) {
    struct Seen {
        std::atomic<int> inside{0};
        std::atomic<int> calls{0};
        std::atomic<bool> overlapped{false};
    } seen;
    setStepCallback(
        [](const StepInfo&, void* data) {
            Seen& s = *static_cast<Seen*>(data);
            if (s.inside.fetch_add(1) != 0) s.overlapped = true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            s.inside.fetch_sub(1);
            s.calls.fetch_add(1);
        },
        &seen);
    const std::vector<std::string> basis =
        groebnerBasisRationalF4(3, names(3), {"x0^2-1/3*x1+x2", "x1^2-7/5*x0+1", "x0*x1*x2-1/65519"}, 4, 0);
    setStepCallback(nullptr, nullptr);
    EXPECT_FALSE(basis.empty());
    EXPECT_GT(seen.calls.load(), 4);
    EXPECT_FALSE(seen.overlapped.load());
    EXPECT_EQ(getStepCallback(), nullptr);
}

TEST(RationalPrimes, PrimeRangesGiveTheSameBasis) {
    const std::vector<std::string> generators = {"x0^2-12345678901234567/3*x1", "x1^2-7/5*x0+1", "x0*x1*x2-1/65519"};
    const RationalRun reference = runRational(generators, 3, RationalF4Options());
    for (int bits : {16, 31}) {
        RationalF4Options options;
        options._primeBits = bits;
        RationalRun run = runRational(generators, 3, options);
        EXPECT_EQ(texts(run.basis, 3), texts(reference.basis, 3)) << bits << " bits";
        for (std::uint32_t p : run.report._usedPrimes) EXPECT_LT(p, bits == 16 ? 65536u : 2147483648u);
        EXPECT_GT(run.report._usedPrimes.size(), reference.report._usedPrimes.size());
    }
}

// ---- traces: the images modulo later primes replay the computation modulo the first ---------

// Runs BODY with the monomial context of n variables that the images need.
template <class Body>
void withMonomials(int n, Body&& body) {
    Monomial::freeMonomial();
    Monomial::initMonomial(n, 1);
    body();
    Monomial::freeMonomial();
}

std::vector<RationalPolynomial> parsed(const std::vector<std::string>& texts, int n) {
    std::vector<RationalPolynomial> v;
    for (const std::string& t : texts) v.push_back(RationalPolynomial::parse(t, names(n), n));
    return v;
}

// A system of a corpus file: its variables and generators in the names x0, x1, ...
struct CorpusCase {
    int n;
    std::vector<std::string> generators;
    std::vector<std::string> basis;  // the reference basis, sorted library texts
};

CorpusCase corpusCase(const std::string& name) {
    std::ifstream in(std::string(VELMORA_TEST_DATA) + "/" + name + ".sys");
    std::stringstream text;
    text << in.rdbuf();
    const SystemFile system = readSystemFile(text.str());
    CorpusCase c;
    c.n = int(system._variables.size());
    for (const std::string& t : system.generatorTexts())
        c.generators.push_back(RationalPolynomial::parse(t, system._variables, c.n).toLibraryText(names(c.n)));
    std::ifstream gb(std::string(VELMORA_TEST_DATA) + "/" + name + ".gb");
    for (std::string line; std::getline(gb, line);)
        if (!line.empty()) c.basis.push_back(RationalPolynomial::parse(line, system._variables, c.n).toLibraryText(names(c.n)));
    std::sort(c.basis.begin(), c.basis.end());
    return c;
}

// Random dense systems with small integer coefficients; one non-leading coefficient of the
// first generator is 2147483647, which vanishes modulo that prime.
std::vector<std::string> randomSystem(std::mt19937_64& rng, int n, int count, int degree) {
    std::vector<std::string> system;
    std::uniform_int_distribution<int> coefficient(-5, 5);
    for (int g = 0; g < count; ++g) {
        std::string text = "0";
        std::vector<int> e(std::size_t(n), 0);
        // Every monomial of degree at most `degree`, by counting in base degree + 1.
        for (;;) {
            int d = std::accumulate(e.begin(), e.end(), 0);
            if (d <= degree) {
                int c = coefficient(rng);
                if (g == 0 && d == 1 && e[std::size_t(n - 1)] == 1) c = 2147483647;
                if (c != 0) {
                    text += (c > 0 ? "+" : "") + std::to_string(c);
                    for (int v = 0; v < n; ++v)
                        if (e[std::size_t(v)]) text += "*x" + std::to_string(v) + "^" + std::to_string(e[std::size_t(v)]);
                }
            }
            int v = 0;
            while (v < n && ++e[std::size_t(v)] > degree) e[std::size_t(v++)] = 0;
            if (v == n) break;
        }
        // A leading term of the full degree for every generator.
        text += "+x" + std::to_string(g % n) + "^" + std::to_string(degree);
        system.push_back(text);
    }
    return system;
}

TEST(RationalTrace, ReplaysGiveTheImagesOfFullComputations) {
    // The trace recorded modulo one prime, replayed modulo others (one where an input
    // coefficient vanishes, 16-bit ones where more may): a replay that succeeds gives exactly
    // the image that the full computation modulo its prime gives, at 1 and 4 threads.  Over
    // primes of 31 and 32 bits every replay succeeds.
    std::vector<std::pair<std::string, std::vector<std::string>>> systems;
    std::mt19937_64 rng = makeRng(13);
    for (int k = 0; k < scaled(4); ++k) systems.emplace_back("random " + std::to_string(k), randomSystem(rng, 3, 3 + k % 2, 2 + k % 2));
    systems.push_back({"whole ring by a step", {"x0*x1-1/2", "x0*x1+3/4", "x2^2-x0"}});
    systems.push_back({"whole ring by an input", {"-5/3", "x0", "x1*x2"}});
    systems.push_back({"one generator", {"x0^3*x1-7/3*x2+1"}});
    std::map<std::string, int> width;
    for (const char* name : {"named_cyclic6_q", "bigcoeff_03_q", "fractions_06_q", "posdim_04_q", "inconsistent_02_q"}) {
        const CorpusCase c = corpusCase(name);
        systems.emplace_back(name, c.generators);
        width[name] = c.n;
    }
    const int saved = NB_THREAD;
    for (const auto& system : systems) {
        SCOPED_TRACE(seedTrace() + " " + system.first);
        const int n = width.count(system.first) ? width[system.first] : 3;
        withMonomials(n, [&] {
            const std::vector<RationalPolynomial> generators = parsed(system.second, n);
            ModularBasis recorded;
            NB_THREAD = 1;
            const std::shared_ptr<const ModularTrace> trace = recordedImage(generators, n, 4294967291u, recorded);
            ASSERT_TRUE(trace);
            EXPECT_EQ(recorded._polynomials, modularImage(generators, n, 4294967291u)._polynomials);
            for (std::uint32_t p : {4294967291u, 3221225473u, 2147483647u, 2147483629u, 65521u, 65519u, 32771u})
                for (int threads : {1, 4}) {
                    NB_THREAD = threads;
                    ModularBasis replayed;
                    const bool ok = replayedImage(*trace, generators, n, p, replayed);
                    if (p > 65536) {
                        EXPECT_TRUE(ok) << "modulo " << p;
                    }
                    if (ok) {
                        EXPECT_EQ(replayed._polynomials, modularImage(generators, n, p)._polynomials)
                            << "modulo " << p << " at " << threads << " threads";
                        EXPECT_GE(replayed._trace, 0);
                    }
                }
        });
        if (::testing::Test::HasFailure()) break;
    }
    NB_THREAD = saved;
}

TEST(RationalTrace, CorpusSystemsThroughReplaysAtSeveralThreadCounts) {
    // The whole computation with traces against the reference bases of another system; the
    // primes after the first are replays.
    const int saved = NB_THREAD;
    for (const char* name : {"named_cyclic6_q", "bigcoeff_03_q", "posdim_04_q"}) {
        const CorpusCase c = corpusCase(name);
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(threads) + " threads");
            NB_THREAD = threads;
            const RationalRun run = runRational(c.generators, c.n, RationalF4Options());
            EXPECT_EQ(texts(run.basis, c.n), c.basis);
            EXPECT_EQ(run.report._traces, 1);
            EXPECT_EQ(run.report._fallbacks, 0);
            EXPECT_GE(run.report._replayedPrimes + 2, int(run.report._usedPrimes.size()));
        }
    }
    NB_THREAD = saved;
}

TEST(RationalTrace, CorpusSystemsCombinedLazily) {
    // The images combined at once when a small sample is confirmed, at 1 and 3 threads,
    // against the reference bases of another system.
    const int saved = NB_THREAD;
    for (const char* name : {"named_cyclic6_q", "bigcoeff_03_q", "fractions_06_q", "posdim_04_q"}) {
        const CorpusCase c = corpusCase(name);
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(threads) + " threads");
            NB_THREAD = threads;
            RationalF4Options options;
            options._lazyFrom = 0;
            options._sampleSize = 8;
            const RationalRun run = runRational(c.generators, c.n, options);
            EXPECT_EQ(texts(run.basis, c.n), c.basis);
            EXPECT_EQ(run.report._failedChecks, 0);
        }
    }
    NB_THREAD = saved;
}

TEST(RationalTrace, ReplayFallsBackWhereAnIntermediateLeadingCoefficientVanishes) {
    // The S-polynomial of the generators reduces to q*x1^3 - x0*x2^2 + x1*x2^2: modulo q its
    // leading monomial is another one, which the replay must see and leave to a full
    // computation.  The answer is the one computed without traces.
    const std::uint32_t q = 3221225473u;
    const std::vector<std::string> generators = {"x0^2+3221225472*x1^2", "x0*x1+x1^2+x2^2"};
    withMonomials(3, [&] {
        ModularBasis recorded, replayed;
        const auto trace = recordedImage(parsed(generators, 3), 3, 4294967291u, recorded);
        ASSERT_TRUE(trace);
        EXPECT_FALSE(replayedImage(*trace, parsed(generators, 3), 3, q, replayed));
        EXPECT_TRUE(replayedImage(*trace, parsed(generators, 3), 3, 2147483647u, replayed));
    });
    RationalF4Options plain;
    plain._replay = false;
    const RationalRun reference = runRational(generators, 3, plain);
    EXPECT_EQ(reference.report._traces, 0);
    RationalF4Options options;
    options._firstPrimes = {4294967291u, q, 2147483647u};
    options._exactCheck = true;
    const RationalRun run = runRational(generators, 3, options);
    EXPECT_EQ(texts(run.basis, 3), texts(reference.basis, 3));
    EXPECT_TRUE(run.report._exactChecked);
    EXPECT_EQ(run.report._fallbacks, 1);
    EXPECT_FALSE(contains(run.report._usedPrimes, q));
}

TEST(RationalTrace, CheckCatchesABadTrace) {
    // Modulo q the S-polynomial q*x1^3 reduces to zero: the trace of q has no element x1^3, and
    // its replays modulo other primes agree on the two generators, a wrong basis.  The check,
    // a full computation, refuses it; the replays are dropped with the trace and a new trace
    // gives the basis.
    const std::uint32_t q = 3221225473u;
    const std::vector<std::string> generators = {"x0^2+3221225472*x1^2", "x0*x1+x1^2"};
    const std::vector<std::string> expected = {"(1*x0^1*x1^1) + (1*x1^2)", "(1*x0^2) + (3221225472*x1^2)", "(1*x1^3)"};
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const int saved = NB_THREAD;
        NB_THREAD = threads;
        RationalF4Options options;
        options._firstPrimes = {q};
        const RationalRun run = runRational(generators, 3, options);
        NB_THREAD = saved;
        EXPECT_EQ(texts(run.basis, 3), expected);
        EXPECT_GE(run.report._failedChecks, 1);
        EXPECT_EQ(run.report._traces, 2);
        EXPECT_FALSE(contains(run.report._usedPrimes, q));
        EXPECT_TRUE(contains(run.report._rejectedPrimes, q));
    }
}

}  // namespace
