// End-to-end tests of the entry functions: known reduced bases, an independent check of
// random systems, the refusals and argument errors, and the report.

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <velmora/Monomial.h>
#include <velmora/ParseError.h>
#include "ReferencePolynomial.h"
#include <velmora/Settings.h>
#include "SystemData.h"
#include "TestUtil.h"
#include <velmora/libvelmora.h>

using namespace velmora_test;

namespace {

// Erases the entries that are exactly "0", so that a zero polynomial among the computed results
// does not count as a difference. expectKnownBasis filters only the computed side; a "0" in the
// expected basis would still make the comparison fail.
std::vector<std::string> withoutZero(std::vector<std::string> v) {
    v.erase(std::remove(v.begin(), v.end(), "0"), v.end());
    return v;
}

std::vector<std::string> names(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("x" + std::to_string(i));
    return v;
}

// ---- known bases -------------------------------------------------------------------------

const char* const PRIME_SYSTEMS[] = {
    "named_cyclic4_p7",      "named_cyclic5_p65521",      "named_katsura4_p4294967291",
    "named_katsura5_p2147483647", "medium_katsura6_p65521", "large_p65537_10",
    "dense_p251_03",         "zerodim_p7_02",             "posdim_p257_04",
    "inconsistent_p65521_03", "unreduced_p257_03",        "syntax_p65521_00",
    "names_x11_p7",          "names_xyzab_p65521",        "univariate_p4294967291_03",
    "multiple_p7_01",        "linear_p3_01",              "monomial_p65521_01",
};

const char* const BINARY_SYSTEMS[] = {
    "named_cyclic5_gf2",     "gf2bool_gf2_03",         "zerodim_gf2_00",
    "named_cyclic4_gf2e8",   "sparse_gf2e63a_28",      "syntax_gf2e16_05",
    "zerodim_gf2e15_11",     "homogeneous_gf2e31_12",  "unreduced_gf2e32_10",
    "names_xyzab_gf2e16",    "sparse_gf2e8w_26",       "linear_gf2e4_08",
};

// Computes one stored system and checks it twice: first as canonical forms against the expected
// basis, then string by string as returned. The second pass is needed because a comparison of
// canonical forms alone would not show how the library wrote the leading coefficient.
void expectKnownBasis(const std::string& name, int threads, bool viaPrime = false) {
    SCOPED_TRACE(name + " at " + std::to_string(threads) + " threads" + (viaPrime ? " (modulus 2)" : ""));
    SystemData d = readSystem(name);
    std::vector<std::string> result = computeSystem(d, threads, viaPrime);
    EXPECT_EQ(withoutZero(canonical(d, result)), canonical(d, d.expected));
    // Every string is what the library prints: each begins with the leading coefficient 1.
    for (const std::string& s : result) {
        // The zero polynomial has no leading coefficient 1, so it is left out of the prefix check.
        // rfind with position 0 can match only at the start of the string, which makes it a prefix
        // test.
        if (s == "(0*1)") continue;
        // With a defining polynomial, coefficients are polynomials in the generator and are
        // printed in their own parentheses, so the leading 1 reads "(+1)" instead of "1".
        if (!d.modulus.empty()) EXPECT_EQ(s.rfind("((+1)*", 0), 0u) << s;
        else EXPECT_EQ(s.rfind("(1*", 0), 0u) << s;
    }
}

TEST(GroebnerBasis, KnownPrimeFieldBases) {
    for (const char* name : PRIME_SYSTEMS) expectKnownBasis(name, 1);
}

TEST(GroebnerBasis, KnownPrimeFieldBasesWithEightThreads) {
    for (const char* name : PRIME_SYSTEMS) expectKnownBasis(name, 8);
}

TEST(GroebnerBasis, KnownBinaryFieldBases) {
    for (const char* name : BINARY_SYSTEMS) {
        expectKnownBasis(name, 1);
        expectKnownBasis(name, 8);
        // A system over GF(2) is run a third time with viaPrime set, and must give the same
        // expected basis.
        if (readSystem(name).prime == 2) expectKnownBasis(name, 4, true);
    }
}

// ---- independent check of random systems ----------------------------------------------

struct RandomCase {
    // The modulus is a long because 4294967291 does not fit a signed 32-bit int.
    long p;
    int variables, generators, terms, degree;
};

// Generates systems, computes each with one and with eight threads, then parses the strings back
// and lets the reference field judge the basis against the inputs. No stored answer is needed, so
// the systems can change with the seed. For p = 2 the GF(2) entry function is compared with the
// prime field result as well.
TEST(GroebnerBasis, RandomSystemsAgreeWithAnIndependentCheck) {
    SCOPED_TRACE(seedTrace());
    auto rng = makeRng(5);
    // The moduli 251 and 257, and then 65521 and 65537, lie on either side of the changes of
    // storage type asserted in ModulusWidthChoiceAndRefusals. The last case has a single
    // generator.
    const RandomCase cases[] = {
        {7, 3, 3, 4, 2},          {251, 3, 4, 5, 3},        {257, 4, 4, 4, 2},
        {65521, 3, 2, 6, 3},      {65537, 4, 3, 3, 3},      {2147483647, 3, 3, 4, 2},
        {4294967291L, 4, 4, 3, 2}, {3, 5, 5, 4, 2},         {2, 4, 4, 4, 2},
        {65521, 2, 1, 5, 4},
    };
    const int rounds = scaled(6);
    for (const RandomCase& c : cases) {
        RefField field(std::uint64_t(c.p));
        for (int round = 0; round < rounds; ++round) {
            std::vector<RefPoly> inputs;
            std::vector<std::string> texts;
            for (int g = 0; g < c.generators; ++g) {
                inputs.push_back(field.random(rng, c.variables, c.terms, c.degree));
                texts.push_back(field.text(inputs.back(), names(c.variables)));
            }
            // The trace is built before any computation, so a failed check in this round reports
            // the modulus and the generators needed to repeat it.
            std::string trace = "p=" + std::to_string(c.p) + " inputs:";
            for (const auto& t : texts) trace += " [" + t + "]";
            SCOPED_TRACE(trace);
            std::vector<std::string> one = groebnerBasisF4(c.p, c.variables, names(c.variables), texts, 1, 0);
            std::vector<std::string> eight = groebnerBasisF4(c.p, c.variables, names(c.variables), texts, 8, 0);
            // The vectors are compared as raw strings, so both the order of the polynomials and
            // their printed form must be independent of the thread count.
            EXPECT_EQ(one, eight);
            std::vector<RefPoly> basis;
            for (const auto& s : one) basis.push_back(field.parse(s, names(c.variables)));
            // checkReducedBasis reports a problem as text; the empty string means that it found
            // none.
            EXPECT_EQ(field.checkReducedBasis(basis, inputs), "");
            if (c.p == 2) {
                std::vector<std::string> gf2 = groebnerBasisGF2F4(c.variables, names(c.variables), texts, 2, 0);
                // The sizes must agree before the loop below indexes basis by positions of gf2, so
                // this check ends the test on failure. The entries are then compared as parsed
                // polynomials, which does not depend on both functions spelling their coefficients
                // alike.
                ASSERT_EQ(gf2.size(), one.size());
                for (std::size_t i = 0; i < gf2.size(); ++i)
                    EXPECT_EQ(field.parse(gf2[i], names(c.variables)), basis[i]) << gf2[i] << " vs " << one[i];
            }
        }
    }
}

// ---- edge cases --------------------------------------------------------------------------

TEST(GroebnerBasis, ZeroConstantAndEmptyInputs) {
    // A single zero generator yields the zero polynomial "(0*1)", whereas an empty list, or
    // several generators that are all zero, yields an empty vector. An empty text counts as a zero
    // generator.
    EXPECT_EQ(groebnerBasisF4(7, 2, names(2), {"0"}, 1, 0), std::vector<std::string>{"(0*1)"});
    // 5 is invertible modulo 7, so the generators span the whole ring and the reduced basis is 1.
    EXPECT_EQ(groebnerBasisF4(7, 2, names(2), {"x0^2-x1", "5"}, 1, 0), std::vector<std::string>{"(1*1)"});
    EXPECT_EQ(groebnerBasisF4(7, 2, names(2), {}, 1, 0), std::vector<std::string>{});
    EXPECT_EQ(groebnerBasisF4(7, 2, names(2), {"0", "x0-x0", ""}, 1, 0), std::vector<std::string>{});
    EXPECT_EQ(groebnerBasisF4(7, 2, names(2), {"", "x0+1"}, 1, 0), std::vector<std::string>{"(1*x0^1) + (1*1)"});
    // Over Z/7Z the text 7 is zero.
    EXPECT_EQ(groebnerBasisF4(7, 1, names(1), {"7", "x0^2"}, 1, 0), std::vector<std::string>{"(1*x0^2)"});
    // Over GF(2) these two generators are already a reduced basis: their leading monomials x^2 and
    // y^2 share no variable, and no tail term is divisible by either.
    EXPECT_EQ(groebnerBasisGF2F4(2, {"x", "y"}, {"x^2+x", "y^2+y"}, 1, 0),
              (std::vector<std::string>{"(1*x^2) + (1*x^1)", "(1*y^2) + (1*y^1)"}));
}

TEST(GroebnerBasis, FinalReductionRewritesTails) {
    // x1 + 1 means x1 = -1, so the tail of x0 + x1 is rewritten to give x0 - 1.
    EXPECT_EQ(groebnerBasisF4(7, 2, names(2), {"x0+x1", "x1+1"}, 1, 0),
              (std::vector<std::string>{"(1*x0^1) + (-1*1)", "(1*x1^1) + (1*1)"}));
    // Names beyond nbVariable are accepted and play no part. The coefficient is printed as -1 and
    // not 6, because residues are symmetric around zero.
    EXPECT_EQ(groebnerBasisF4(7, 2, {"x", "y", "ignored"}, {"x-y"}, 1, 0),
              std::vector<std::string>{"(1*x^1) + (-1*y^1)"});
}

TEST(GroebnerBasis, SPolynomialReducingToOneEndsAtOnce) {
    testing::internal::CaptureStdout();
    // x1*(x0*x1 - 1) - x0*x1^2 = -x1, so x1 lies in the ideal. Then x0*x1 - 1 reduces to -1, and
    // the basis is 1. The last argument, 1, turns on the report searched below, where the constant
    // is written "(1)" and not "(1*1)".
    auto r = groebnerBasisF4(65521, 2, names(2), {"x0*x1-1", "x0*x1^2"}, 1, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, std::vector<std::string>{"(1*1)"});
    EXPECT_NE(out.find("GROEBNER BASIS : (1)\n---> "), std::string::npos) << out;
}

TEST(GroebnerBasis, ConsecutiveCallsWithDifferentVariableCounts) {
    // The calls alternate between three and two variables, and each system is computed twice. A
    // table sized for the previous variable count and left behind would show up as a different
    // second result.
    const std::vector<std::string> a = groebnerBasisF4(65521, 3, names(3), {"x0^2-x1*x2", "x1^2-x0", "x2^2-x1"}, 1, 0);
    const std::vector<std::string> b = groebnerBasisF4(65521, 2, names(2), {"x0^3-x1", "x1^2-x0"}, 1, 0);
    EXPECT_EQ(groebnerBasisF4(65521, 3, names(3), {"x0^2-x1*x2", "x1^2-x0", "x2^2-x1"}, 1, 0), a);
    EXPECT_EQ(groebnerBasisF4(65521, 2, names(2), {"x0^3-x1", "x1^2-x0"}, 1, 0), b);
    // The variable count is back at 0 once a call has returned, which shows that the monomial
    // context does not outlive it.
    EXPECT_EQ(F4::Monomial::getNbVariable(), 0);
}

TEST(GroebnerBasis, ThreadCountIsBoundedByTheProcessors) {
    // The request is far above any usual processor count, so the recorded value shows the cap. The
    // following call with 1 shows that the cap does not stick.
    groebnerBasisF4(7, 1, names(1), {"x0"}, 100000, 0);
    EXPECT_EQ(F4::NB_THREAD, omp_get_num_procs());
    groebnerBasisF4(7, 1, names(1), {"x0"}, 1, 0);
    EXPECT_EQ(F4::NB_THREAD, 1);
    // A count below 1 is kept as given, and the computation still runs.
    EXPECT_EQ(groebnerBasisF4(7, 1, names(1), {"x0^2", "x0^3"}, 0, 0), std::vector<std::string>{"(1*x0^2)"});
    EXPECT_EQ(F4::NB_THREAD, 0);
    EXPECT_EQ(groebnerBasisF4(7, 1, names(1), {"x0^2", "x0^3"}, -3, 0), std::vector<std::string>{"(1*x0^2)"});
}

// The library opens its parallel regions with their own thread count and leaves the
// caller's OpenMP setting alone, whether it computes, refuses or fails.
TEST(GroebnerBasis, CallersOpenMpThreadCountIsKept) {
    // The thread setting belongs to the whole test process, so it is saved here and restored at
    // the end. The checks in between are of the EXPECT kind, which do not leave the function on
    // failure, so the restoring call is still reached.
    const int callers = omp_get_max_threads();
    // 3 differs from the 8 threads requested below, so a call that leaked its own count into the
    // caller's setting would be noticed.
    omp_set_num_threads(3);
    // Katsura-8's larger step matrices are reduced in parallel regions at 8 threads.
    EXPECT_FALSE(groebnerBasisF4(65521, 9, variableNames(9), katsura(8), 8, 0).empty());
    EXPECT_EQ(omp_get_max_threads(), 3) << "groebnerBasisF4";
    computeSystem(readSystem("named_cyclic5_gf2"), 8);
    EXPECT_EQ(omp_get_max_threads(), 3) << "groebnerBasisGF2F4";
    computeSystem(readSystem("named_cyclic4_gf2e8"), 8);
    EXPECT_EQ(omp_get_max_threads(), 3) << "groebnerBasisGF2ExtensionF4";
    std::vector<std::string> withFieldEquations = katsura(4);
    // Adds xi^2 + xi for each of the five variables x0 to x4, so the system holds the field
    // equation of every variable.
    for (int i = 0; i < 5; ++i) withFieldEquations.push_back("x" + std::to_string(i) + "^2+x" + std::to_string(i));
    EXPECT_FALSE(groebnerBasisGF2F4(5, variableNames(5), withFieldEquations, 8, 0).empty());
    EXPECT_EQ(omp_get_max_threads(), 3) << "groebnerBasisGF2F4 in the Boolean ring";
    EXPECT_FALSE(groebnerBasisRationalF4(5, variableNames(5), katsura(4), 8, 0).empty());
    EXPECT_EQ(omp_get_max_threads(), 3) << "groebnerBasisRationalF4";
    testing::internal::CaptureStdout();
    // This modulus is above the limit, so the call prints a refusal and returns; the capture keeps
    // that message out of the test output. The next call takes the other way out, an exception for
    // the unknown variable y.
    groebnerBasisF4(4294967292L, 1, names(1), {"x0"}, 8, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_THROW(groebnerBasisGF2F4(1, names(1), {"x0+y"}, 8, 0), std::invalid_argument);
    EXPECT_EQ(omp_get_max_threads(), 3) << "refused and failed calls";
    omp_set_num_threads(callers);
}

TEST(GroebnerBasis, ModulusWidthChoiceAndRefusals) {
    struct Case {
        long modulo;
        const char* message;
    } refused[] = {
        {4294967292L, "Modulo must be at most 4294967291: 4294967292\n"},
        {4294967296L, "Modulo must be at most 4294967291: 4294967296\n"},
        {1L << 40, "Modulo must be at most 4294967291: 1099511627776\n"},
        {LONG_MAX, "Modulo must be at most 4294967291: 9223372036854775807\n"},
        {4294967290L, "Modulo must be a prime number: 4294967290\n"},
        {252, "Modulo must be a prime number: 252\n"},
        {1, "Modulo must be a prime number: 1\n"},
        {0, "Modulo must be a prime number: 0\n"},
        {-7, "Modulo must be a prime number: -7\n"},
        {65521L * 65521L, "Modulo must be a prime number: 4293001441\n"},
        {65519L * 65521L, "Modulo must be a prime number: 4292870399\n"},
    };
    for (const Case& c : refused) {
        testing::internal::CaptureStdout();
        // Both generators are malformed on purpose. A refusal without an exception shows that the
        // modulus is judged before any generator is parsed.
        auto r = groebnerBasisF4(c.modulo, 1, names(1), {"x0+", "not parsed"}, 1, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_TRUE(r.empty());
        EXPECT_EQ(F4::Monomial::getNbVariable(), 0) << "a refused call frees the monomial context";
    }
    // Width boundaries: 251 short, 257 int, 65521 int, 65537 long, 4294967291 long.
    F4::ElementPrime<short>::MODULO = 0;
    groebnerBasisF4(251, 1, names(1), {"x0"}, 1, 0);
    EXPECT_EQ(F4::ElementPrime<short>::MODULO, 251);
    EXPECT_EQ(F4::ElementPrime<short>::MAX, 16384);
    groebnerBasisF4(257, 1, names(1), {"x0"}, 1, 0);
    EXPECT_EQ(F4::ElementPrime<int>::MODULO, 257);
    EXPECT_EQ(F4::ElementPrime<short>::MODULO, 251) << "types not chosen keep their settings";
    groebnerBasisF4(65521, 1, names(1), {"x0"}, 1, 0);
    EXPECT_EQ(F4::ElementPrime<int>::MODULO, 65521);
    EXPECT_EQ(F4::ElementPrime<int>::MAX, 1073741824);
    groebnerBasisF4(65537, 1, names(1), {"x0"}, 1, 0);
    EXPECT_EQ(F4::ElementPrime<long>::MODULO, 65537);
    groebnerBasisF4(4294967291L, 1, names(1), {"x0"}, 1, 0);
    EXPECT_EQ(F4::ElementPrime<long>::MODULO, 4294967291L);
    EXPECT_EQ(F4::ElementPrime<long>::MAX, 4611686018427387904L);
}

TEST(GroebnerBasis, ArgumentErrors) {
    struct Case {
        int nbVariable;
        std::vector<std::string> names;
        const char* message;
    } cases[] = {
        {0, {}, "nbVariable must be at least 1, got 0"},
        {-1, {"x"}, "nbVariable must be at least 1"},
        {3, {"x", "y"}, "variableName holds 2 names for 3 variables"},
        {2, {"x", ""}, "variable 1: empty name"},
        {2, {"x", "x"}, "variable 1: \"x\" is repeated"},
        {2, {"x", "2y"}, "variable 1: \"2y\" is not an identifier"},
        {2, {"x", "a b"}, "is not an identifier"},
        {2, {"x+y", "y"}, "variable 0: \"x+y\" is not an identifier"},
    };
    for (const Case& c : cases) {
        try {
            groebnerBasisF4(7, c.nbVariable, c.names, {"x"}, 1, 0);
            // ADD_FAILURE records that nothing was thrown and goes on with the remaining cases,
            // where FAIL would leave the test.
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(groebnerBasisF4(7, 1, {"x"}, {"x^2"}, 1, 0), std::vector<std::string>{"(1*x^2)"});
}

TEST(GroebnerBasis, MalformedGeneratorsRaiseAndTheNextCallWorks) {
    try {
        groebnerBasisF4(65521, 2, {"x", "y"}, {"x+y", "x*z+1"}, 1, 0);
        FAIL();
    } catch (const F4::PolynomialSyntaxError& e) {
        // The message counts from 1 and position() counts from 0. The bad generator is polynomial
        // 2 with index 1, and the z in "x*z+1" is at position 3 with offset 2.
        EXPECT_STREQ(e.what(), "polynomial 2: unknown variable 'z' at position 3 in \"x*z+1\"");
        EXPECT_EQ(e.position().polynomialIndex, 1);
        EXPECT_EQ(e.position().offset, 2u);
    }
    // The text is well formed but its exponent is too large, so the error is out_of_range and not
    // a syntax error. The variable count read next must be 0 after a throw as well.
    EXPECT_THROW(groebnerBasisF4(65521, 2, {"x", "y"}, {"x^300"}, 1, 0), std::out_of_range);
    EXPECT_EQ(F4::Monomial::getNbVariable(), 0);
    EXPECT_EQ(groebnerBasisF4(65521, 2, {"x", "y"}, {"x+y"}, 1, 0), std::vector<std::string>{"(1*x^1) + (1*y^1)"});
}

// The variable count and the thread count are global to the library, so overlapping calls must be
// run one after another. Six threads, half on the prime field and half on GF(2), repeat a system
// whose answers were computed beforehand with one thread; interference would show as a wrong
// basis.
TEST(GroebnerBasis, ConcurrentCallsWaitTheirTurn) {
    const std::vector<std::string> system = {"x0^2+x1*x2-1", "x1^2-x0*x2", "x2^3-x0"};
    const std::vector<std::string> expected = groebnerBasisF4(65521, 3, names(3), system, 1, 0);
    const std::vector<std::string> expected2 = groebnerBasisGF2F4(3, names(3), system, 1, 0);
    // The workers only count mismatches, and the main thread asserts after joining them all. The
    // counter is atomic because several workers may increment it at once.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                if (t % 2 == 0) {
                    if (groebnerBasisF4(65521, 3, names(3), system, 2, 0) != expected) ++wrong;
                } else if (groebnerBasisGF2F4(3, names(3), system, 2, 0) != expected2) {
                    ++wrong;
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The report of a small system at verbosity 1, with the times blanked out.  By hand: the
// pair of x^2-y and x*y-1 has lcm x^2*y; its rows x^2*y-y^2 and x^2*y-x share the pivot
// x^2*y and leave the new generator y^2-x.
TEST(GroebnerBasis, ReportAtVerbosityOne) {
    testing::internal::CaptureStdout();
    groebnerBasisF4(7, 2, {"x", "y"}, {"x^2-y", "x*y-1"}, 1, 1);
    std::string out = testing::internal::GetCapturedStdout();
    std::string blanked;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Text is copied character by character. When a time unit comes next, the digits just
        // copied are cut off and replaced by T, so "in 12 ms" at the end of a line becomes "in T
        // ms". The second pattern serves numbers written directly against the unit, as in "12ms ".
        if (out.compare(i, 4, " ms\n") == 0 || out.compare(i, 3, "ms ") == 0) {
            std::size_t j = blanked.size();
            while (j > 0 && std::isdigit(static_cast<unsigned char>(blanked[j - 1]))) --j;
            blanked.resize(j);
            blanked += "T";
        }
        blanked += out[i];
    }
    // The figures follow from the two rows over the three monomials x^2*y, y^2 and x: 4 nonzero
    // entries out of 6 give the density 66.6667, and the degree of the lcm gives step degree 3.
    // The basis grows from 2 to 3 because y^2-x is new and nothing is purged.
    const std::string expected =
        "\n---------------------------------------\n"
        "--------------- STEP 1 ---------------\n"
        "---------------------------------------\n"
        "Step degree: 3, Basis length: 2, Pairs queue length 1\n\n"
        "Construction of _matPols: \n"
        "Number of selected pairs: 1\n"
        "Number of polynomials: 2\n"
        "Number of monomials: 3\n\n"
        "Preprocessing of _matPols: \n"
        "Height: 2, Width :3, Number of pivots: 1\n\n"
        "Convert _matPols into a matrix: \n"
        "Matrix size: 2x3\n"
        "Matrix density: 66.6667\n"
        "Construction time: T ms\n\n"
        "Update of _basis and queue of pairs done in T ms\n"
        "Basis length: 3 (1 new gen and 0 purged) \n\n"
        "Total computation time of step 1: T ms\n\n";
    // Only the first step is compared in full. The later parts of the report are checked by
    // looking for their fixed phrases in the unblanked output.
    EXPECT_EQ(blanked.substr(0, expected.size()), expected) << out;
    EXPECT_NE(out.find("\n---------------------------------------\nReducing the basis...\n"), std::string::npos);
    EXPECT_NE(out.find("Groebner basis: "), std::string::npos);
    EXPECT_NE(out.find("ms CPU \n\n\n"), std::string::npos);
    // Nothing at all at verbosity 0.
    testing::internal::CaptureStdout();
    groebnerBasisF4(7, 2, {"x", "y"}, {"x^2-y", "x*y-1"}, 1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace

namespace {

// ---- binary extension fields -------------------------------------------------------------

TEST(GroebnerBasisGF2Extension, WidthFollowsTheDegreeOfTheDefiningPolynomial) {
    using F4::ElementGF2Extension;
    // A defining polynomial of degree n has n + 1 coefficients, so degree 15 still fits 16 bits
    // while degree 16 needs the next wider type. The cases stand on both sides of each such
    // change.
    struct Case {
        const char* modulus;
        int degree;
        int width;  // bits of the chosen type
    } cases[] = {
        {"t^15+t+1", 15, 16}, {"t^16+t^5+t^3+t+1", 16, 32}, {"t^31+t^3+1", 31, 32},
        {"t^32+t^7+t^3+t^2+1", 32, 64}, {"t^63+t+1", 63, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modulus);
        // Both narrower types are cleared before each call, so a nonzero value afterwards can only
        // come from the width chosen in this round.
        ElementGF2Extension<unsigned short>::MASK_BIT = 0;
        ElementGF2Extension<unsigned int>::MASK_BIT = 0;
        auto r = groebnerBasisGF2ExtensionF4(c.modulus, 2, {"x", "y"}, "t", {"t*x+1", "y^2+x"}, 1, 0);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].rfind("((+1)*", 0), 0u) << r[0];
        // The unsigned long type holds the degree whatever width is chosen, so it cannot tell the
        // choice. The two narrower types do: for a 64-bit case both must still be 0.
        EXPECT_EQ(ElementGF2Extension<unsigned long>::MASK_BIT, (unsigned long)c.degree);
        EXPECT_EQ(ElementGF2Extension<unsigned short>::MASK_BIT, c.width == 16 ? c.degree : 0);
        EXPECT_EQ(ElementGF2Extension<unsigned int>::MASK_BIT, c.width == 32 ? unsigned(c.degree) : 0u);
    }
}

TEST(GroebnerBasisGF2Extension, RefusedDefiningPolynomials) {
    // t^4+1 is (t+1)^4 over GF(2), t^2+t is t*(t+1), and the last entry is divisible by t^2. An
    // exponent too large for 32 bits gets the same message as degree 64, and the refused text is
    // echoed with its spaces unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"t^64+t+1", "Impossible for the moment to compute in GF(2^n) with n > 63\n"},
        {"t^99999999999+1", "Impossible for the moment to compute in GF(2^n) with n > 63\n"},
        {"t^4+1", "The defining polynomial must be irreducible over GF(2): t^4+1\n"},
        {"t^2+t", "The defining polynomial must be irreducible over GF(2): t^2+t\n"},
        {"1", "The defining polynomial must be irreducible over GF(2): 1\n"},
        {"t^8 + t^4+t^3+t^2", "The defining polynomial must be irreducible over GF(2): t^8 + t^4+t^3+t^2\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        // The generators cannot be parsed, so a quiet refusal proves that the defining polynomial
        // is judged first.
        auto r = groebnerBasisGF2ExtensionF4(c.first, 1, {"x"}, "t", {"x+", "never parsed"}, 1, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.second);
        EXPECT_TRUE(r.empty());
    }
    // A degree-1 field is GF(2) itself.
    EXPECT_EQ(groebnerBasisGF2ExtensionF4("t+1", 1, {"x"}, "t", {"x^2+x+1"}, 1, 0),
              std::vector<std::string>{"((+1)*x^2) + ((+1)*x^1) + ((+1)*1)"});
    // A defining polynomial with a syntax error raises an exception, unlike one that can be read
    // but is unsuitable, which prints a message and returns an empty vector.
    EXPECT_THROW(groebnerBasisGF2ExtensionF4("t^3+*t+1", 1, {"x"}, "t", {"x"}, 1, 0), std::invalid_argument);
}

TEST(GroebnerBasisGF2Extension, GeneratorNamesAreWholeIdentifiers) {
    // The three refusals are an empty generator name, a name that starts with a digit, and a name
    // already used by a variable.
    EXPECT_THROW(groebnerBasisGF2ExtensionF4("t^2+t+1", 1, {"x"}, "", {"x"}, 1, 0), std::invalid_argument);
    EXPECT_THROW(groebnerBasisGF2ExtensionF4("t^2+t+1", 1, {"x"}, "2t", {"x"}, 1, 0), std::invalid_argument);
    EXPECT_THROW(groebnerBasisGF2ExtensionF4("x^2+x+1", 1, {"x"}, "x", {"x"}, 1, 0), std::invalid_argument);
    // The generator and the variables may contain each other's names.
    auto r = groebnerBasisGF2ExtensionF4("a^2+a+1", 2, {"ab", "ba"}, "a", {"a*ab+ba", "(a+1)*ba^2+a"}, 1, 0);
    // This is the same system with names that do not overlap. Renaming its result must give r
    // exactly, which would fail if "a" were matched inside "ab" or "ba".
    auto s = groebnerBasisGF2ExtensionF4("t^2+t+1", 2, {"x", "y"}, "t", {"t*x+y", "(t+1)*y^2+t"}, 1, 0);
    ASSERT_EQ(r.size(), s.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
        std::string renamed = s[i];
        // The replacements can run one after another because none of the inserted texts contains
        // x, y or t. Each search resumes behind the text just inserted.
        for (auto [from, to] : {std::pair<std::string, std::string>{"x", "ab"}, {"y", "ba"}, {"t", "a"}})
            for (std::size_t at = renamed.find(from); at != std::string::npos; at = renamed.find(from, at + to.size()))
                renamed.replace(at, from.size(), to);
        EXPECT_EQ(r[i], renamed);
    }
    // Zero coefficients in the field are dropped before any inverse is taken.
    EXPECT_EQ(groebnerBasisGF2ExtensionF4("t^2+t+1", 1, {"x"}, "t", {"(t^2+t+1)*x^2+x"}, 1, 0),
              std::vector<std::string>{"((+1)*x^1)"});
}

TEST(GroebnerBasisGF2, ExamplesOverTwoElements) {
    // Coefficients are taken modulo 2: 3 becomes 1 and 2 becomes 0, which leaves x^2 + 1. In the
    // next check 2*x vanishes altogether and is answered like a single zero generator.
    EXPECT_EQ(groebnerBasisGF2F4(1, {"x"}, {"3*x^2+2*x+1"}, 1, 0), std::vector<std::string>{"(1*x^2) + (1*1)"});
    EXPECT_EQ(groebnerBasisGF2F4(1, {"x"}, {"2*x"}, 1, 0), std::vector<std::string>{"(0*1)"});
    // The sum of the generators is x + y. Putting y for x in x*y + x then gives y^2 + y, the
    // second element.
    EXPECT_EQ(groebnerBasisGF2F4(2, {"x", "y"}, {"x*y+x", "x*y+y"}, 1, 0),
              (std::vector<std::string>{"(1*x^1) + (1*y^1)", "(1*y^2) + (1*y^1)"}));
}

// 30 variables up to degree 40 hold more monomials than 32-bit numbers name: GF(2) must
// compute such a system as the prime fields do, not fail while looking for field equations.
TEST(GroebnerBasisGF2, ManyVariablesAtHighDegree) {
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back("x" + std::to_string(i));
    // The leading monomials x0^40 and x3^2 have no variable in common and divide no other term, so
    // the generators are already the reduced basis over both fields.
    const std::vector<std::string> generators = {"x0^40+x1*x2", "x3^2+x4"};
    EXPECT_EQ(groebnerBasisGF2F4(30, names, generators, 1, 0),
              (std::vector<std::string>{"(1*x0^40) + (1*x1^1*x2^1)", "(1*x3^2) + (1*x4^1)"}));
    EXPECT_EQ(groebnerBasisF4(65521, 30, names, generators, 1, 0),
              (std::vector<std::string>{"(1*x0^40) + (1*x1^1*x2^1)", "(1*x3^2) + (1*x4^1)"}));
}

}  // namespace

namespace {

// Random texts from the characters of the grammar: every one either computes or raises a
// standard exception, under every entry function (the sanitizer build checks the memory).
TEST(GroebnerBasis, RandomTextsComputeOrRaise) {
    SCOPED_TRACE(seedTrace());
    auto rng = makeRng(77);
    const std::string alphabet = "xyt01239^*+-() \t\n_a#,.";
    std::uniform_int_distribution<int> length(0, 14), pick(0, int(alphabet.size()) - 1);
    const int rounds = scaled(400);
    for (int i = 0; i < rounds; ++i) {
        std::vector<std::string> texts;
        for (int g = 0; g < 2; ++g) {
            std::string text;
            // The length is drawn once, when the loop starts, and may be 0, so empty texts are
            // tried too.
            for (int k = length(rng); k > 0; --k) text += alphabet[std::size_t(pick(rng))];
            texts.push_back(text);
        }
        SCOPED_TRACE("[" + texts[0] + "] [" + texts[1] + "]");
        // The same two texts go to all three entry functions. The letter t names the field
        // generator only in the third; in the others it is an unknown variable.
        for (int field = 0; field < 3; ++field) {
            // Only these two exception types are accepted; any other would leave the test body and
            // be reported as a failure.
            try {
                if (field == 0) groebnerBasisF4(65521, 2, {"x", "y"}, texts, 1, 0);
                else if (field == 1) groebnerBasisGF2F4(2, {"x", "y"}, texts, 1, 0);
                else groebnerBasisGF2ExtensionF4("t^3+t+1", 2, {"x", "y"}, "t", texts, 1, 0);
            } catch (const std::invalid_argument&) {
            } catch (const std::out_of_range&) {
            }
        }
    }
    // Whether the calls returned or threw, no monomial context may be left behind.
    EXPECT_EQ(F4::Monomial::getNbVariable(), 0);
}

}  // namespace

namespace {

// Here the random text is the defining polynomial, while the single generator stays fixed and
// valid. Refusals are printed, so the output of each round is captured and dropped.
TEST(GroebnerBasisGF2Extension, RandomDefiningPolynomialsAreReadOrRefused) {
    SCOPED_TRACE(seedTrace());
    auto rng = makeRng(78);
    const std::string alphabet = "t0123456789^*+-() x";
    std::uniform_int_distribution<int> length(0, 16), pick(0, int(alphabet.size()) - 1);
    const int rounds = scaled(300);
    for (int i = 0; i < rounds; ++i) {
        std::string modulus;
        for (int k = length(rng); k > 0; --k) modulus += alphabet[std::size_t(pick(rng))];
        SCOPED_TRACE("[" + modulus + "]");
        testing::internal::CaptureStdout();
        try {
            groebnerBasisGF2ExtensionF4(modulus, 1, {"x"}, "t", {"t*x+1"}, 1, 0);
        } catch (const std::invalid_argument&) {
        } catch (const std::out_of_range&) {
        }
        // The capture must be ended in every round, also after an exception, because GoogleTest
        // allows only one capture of stdout at a time.
        testing::internal::GetCapturedStdout();
    }
}

}  // namespace
