// The sparse engine against the dense engine Ideal<T>: random systems in every field give the
// same text, in the same order, and the same result at 1 and 8 threads; products past the
// exponent limits raise; small systems whose steps exercise the corner cases of the pipeline.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <velmora/ElementGF2.h>
#include <velmora/F4Context.h>
#include <velmora/ElementGF2Extension.h>
#include <velmora/ElementPrime.h>
#include <velmora/Ideal.h>
#include <velmora/Monomial.h>
#include <velmora/Polynomial.h>
#include <velmora/StepObserver.h>
#include <velmora/libvelmora.h>
#include "ReferencePolynomial.h"
#include "TestUtil.h"

using namespace velmora_test;
using F4::ElementGF2;
using F4::ElementGF2Extension;
using F4::ElementPrime;

namespace {

std::vector<std::string> names(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("x" + std::to_string(i));
    return v;
}

// Modulo 2 the dense engine writes the coefficient 1 as 1 or -1, as its arithmetic left it;
// the sparse engine always writes 1.
std::vector<std::string> canonicalModTwo(std::vector<std::string> texts) {
    for (std::string& t : texts)
        for (std::size_t at = t.find("(-1*"); at != std::string::npos; at = t.find("(-1*", at)) t.replace(at, 4, "(1*");
    return texts;
}

// The dense engine on parsed texts; the field's statics must be set already.
template <typename T>
std::vector<std::string> denseBasis(int n, const std::vector<std::string>& texts) {
    F4::Monomial::freeMonomial();
    F4::Monomial::initMonomial(n, 1);
    auto* vars = new std::string[std::size_t(n)];
    for (int i = 0; i < n; ++i) vars[i] = "x" + std::to_string(i);
    F4::Monomial::setVariable(vars);
    std::vector<std::string> result;
    {
        std::vector<F4::Polynomial<T>> polynomials;
        for (const std::string& t : texts) polynomials.emplace_back(t);
        F4::Ideal<T> ideal(polynomials, n, 100000, 0);
        ideal.f4();
        result = ideal.getReducedGroebnerBasis();
    }
    F4::Monomial::freeMonomial();
    return result;
}

enum class Kind { Prime, GF2, GF2Extension };

struct Case {
    Kind kind;
    long p;               // the prime, or unused
    const char* modulus;  // the defining polynomial over GF(2^n)
    int degreeN;          // n of GF(2^n)
    int variables, generators, terms, degree;
};

std::string randomSystemText(std::mt19937_64& rng, const Case& c) {
    std::uniform_int_distribution<int> exponent(0, c.degree);
    std::string text;
    for (int t = 0; t < c.terms; ++t) {
        if (t > 0) text += " + ";
        if (c.kind == Kind::Prime) {
            text += std::to_string(std::uniform_int_distribution<long>(1, c.p - 1)(rng));
        } else if (c.kind == Kind::GF2) {
            text += "1";
        } else {
            std::uniform_int_distribution<int> bit(0, c.degreeN - 1);
            text += "(t^" + std::to_string(bit(rng)) + "+t^" + std::to_string(bit(rng)) + "+1)";
        }
        // Degree at most c.degree: exponents drawn one after the other from what is left.
        int left = std::uniform_int_distribution<int>(0, c.degree)(rng);
        for (int v = 0; v < c.variables && left > 0; ++v) {
            const int e = std::uniform_int_distribution<int>(0, left)(rng);
            if (e > 0) text += "*x" + std::to_string(v) + "^" + std::to_string(e);
            left -= e;
        }
        (void)exponent;
    }
    return text;
}

std::vector<std::string> sparse(const Case& c, const std::vector<std::string>& texts, int threads) {
    if (c.kind == Kind::Prime) return groebnerBasisF4(c.p, c.variables, names(c.variables), texts, threads, 0);
    if (c.kind == Kind::GF2) return groebnerBasisGF2F4(c.variables, names(c.variables), texts, threads, 0);
    return groebnerBasisGF2ExtensionF4(c.modulus, c.variables, names(c.variables), "t", texts, threads, 0);
}

std::vector<std::string> dense(const Case& c, const std::vector<std::string>& texts) {
    if (c.kind == Kind::Prime) {
        if (c.p <= 251) {
            ElementPrime<short>::setModulo(short(c.p));
            return denseBasis<ElementPrime<short>>(c.variables, texts);
        }
        if (c.p <= 65521) {
            ElementPrime<int>::setModulo(int(c.p));
            return denseBasis<ElementPrime<int>>(c.variables, texts);
        }
        ElementPrime<long>::setModulo(c.p);
        return denseBasis<ElementPrime<long>>(c.variables, texts);
    }
    if (c.kind == Kind::GF2) return denseBasis<ElementGF2>(c.variables, texts);
    if (c.degreeN < 16) {
        ElementGF2Extension<unsigned short>::VARIABLE_NAME = "t";
        ElementGF2Extension<unsigned short>::setModulo(c.modulus);
        return denseBasis<ElementGF2Extension<unsigned short>>(c.variables, texts);
    }
    ElementGF2Extension<unsigned long>::VARIABLE_NAME = "t";
    ElementGF2Extension<unsigned long>::setModulo(c.modulus);
    return denseBasis<ElementGF2Extension<unsigned long>>(c.variables, texts);
}

TEST(SparseEngine, RandomSystemsGiveTheDenseEnginesText) {
    SCOPED_TRACE(seedTrace());
    auto rng = makeRng(12);
    const Case cases[] = {
        {Kind::Prime, 7, "", 0, 3, 3, 4, 3},
        {Kind::Prime, 251, "", 0, 4, 4, 4, 3},
        {Kind::Prime, 65521, "", 0, 3, 3, 6, 4},
        {Kind::Prime, 65521, "", 0, 5, 5, 3, 2},
        {Kind::Prime, 2147483647, "", 0, 4, 3, 4, 3},
        {Kind::Prime, 4294967291L, "", 0, 4, 4, 4, 3},
        {Kind::Prime, 2, "", 0, 4, 4, 4, 3},
        {Kind::GF2, 0, "", 0, 5, 5, 4, 3},
        {Kind::GF2, 0, "", 0, 3, 2, 5, 5},
        {Kind::GF2Extension, 0, "t^8+t^4+t^3+t+1", 8, 4, 4, 3, 3},
        {Kind::GF2Extension, 0, "t^3+t+1", 3, 3, 3, 4, 3},
        {Kind::GF2Extension, 0, "t^63+t+1", 63, 3, 3, 4, 3},
    };
    const int rounds = scaled(8);
    for (const Case& c : cases) {
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::string> texts;
            for (int g = 0; g < c.generators; ++g) texts.push_back(randomSystemText(rng, c));
            std::string trace = "p=" + std::to_string(c.p) + " modulus=" + c.modulus + " inputs:";
            for (const auto& t : texts) trace += " [" + t + "]";
            SCOPED_TRACE(trace);
            const std::vector<std::string> expected = dense(c, texts);
            const std::vector<std::string> one = sparse(c, texts, 1);
            EXPECT_EQ(one, c.p == 2 ? canonicalModTwo(expected) : expected);
            EXPECT_EQ(sparse(c, texts, 8), one);
        }
    }
}

// Systems with many steps, many reducers per step and rows whose pivot and non-pivot monomials
// interleave (their coefficients are reordered for the step), at several thread counts.
TEST(SparseEngine, LargerSystemsAgreeAtEveryThreadCount) {
    const std::vector<std::string> cyclic5 = {"x0+x1+x2+x3+x4",
                                              "x0*x1+x1*x2+x2*x3+x3*x4+x4*x0",
                                              "x0*x1*x2+x1*x2*x3+x2*x3*x4+x3*x4*x0+x4*x0*x1",
                                              "x0*x1*x2*x3+x1*x2*x3*x4+x2*x3*x4*x0+x3*x4*x0*x1+x4*x0*x1*x2",
                                              "x0*x1*x2*x3*x4-1"};
    const std::vector<std::string> katsura4 = {"x0+2*x1+2*x2+2*x3+2*x4-1",
                                               "x0^2+2*x1^2+2*x2^2+2*x3^2+2*x4^2-x0",
                                               "2*x0*x1+2*x1*x2+2*x2*x3+2*x3*x4-x1",
                                               "x1^2+2*x0*x2+2*x1*x3+2*x2*x4-x2",
                                               "2*x1*x2+2*x0*x3+2*x1*x4-x3"};
    // Then with every parallel loop of the engine forced on, however small the step: the
    // products, the divisor search, the numbering of the rows, the reduction and the pair update.
    const F4::SparseReductionTuning saved = F4::sparseReductionTuning();
    for (bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "every loop parallel" : "default cut-offs");
        if (forced) {
            F4::sparseReductionTuning().parallelMilliseconds = 0;
            F4::sparseReductionTuning().parallelTerms = 0;
            F4::sparseReductionTuning().parallelDivisorTests = 0;
            F4::sparseReductionTuning().termsPerThread = 0;
            F4::sparseReductionTuning().pairsPerThread = 0;
        }
        for (const auto* system : {&cyclic5, &katsura4}) {
            for (const Case& c :
                 {Case{Kind::Prime, 65521, "", 0, 5, 5, 0, 0}, Case{Kind::Prime, 4294967291L, "", 0, 5, 5, 0, 0},
                  Case{Kind::GF2Extension, 0, "t^8+t^4+t^3+t+1", 8, 5, 5, 0, 0}}) {
                SCOPED_TRACE(std::to_string(c.p) + c.modulus);
                const std::vector<std::string> expected = dense(c, *system);
                for (int threads : {1, 2, 3, 8})
                    EXPECT_EQ(sparse(c, *system, threads), expected) << threads << " threads";
            }
        }
        if (forced) {
            // A product past the exponent limits found by the parallel lookup raises as before.
            EXPECT_THROW(groebnerBasisF4(65521, 3, {"x", "y", "z"}, {"x^255*y+1", "y^2+x*z"}, 8, 0),
                         std::overflow_error);
            F4::Monomial::freeMonomial();
        }
    }
    F4::sparseReductionTuning() = saved;
}

// A step with one row to reduce, reduced without its matrix, takes the row off the same
// reducers as the matrix would: the bases are the dense engine's whichever way such steps go,
// at 1 and 8 threads.  Three variables of high degree give long runs of one-row steps.  Over
// GF(2) most of their reducers cancel before the row meets them and mod a large prime almost
// none do: the probe of the first such steps leaves the matrices to the prime, and the
// observer sees smaller steps over GF(2).
TEST(SparseEngine, OneRowStepsWithoutTheirMatrix) {
    const std::vector<std::string> system = {"x1^23+x2^2+1", "x0^23*x1^3+x0*x1+x2^2+x0", "x1^20+x0+x1+1"};
    const F4::SparseReductionTuning saved = F4::sparseReductionTuning();
    // This system's one-row steps are small, and small ones meet more of their reducers: over
    // GF(2) its first three meet 58 % of them, mod 4294967291 96 %.
    F4::sparseReductionTuning().oneRowProbe = 20;
    F4::sparseReductionTuning().oneRowShare = 0.75;
    std::size_t height = 0;
    F4::setStepCallback([](const F4::StepInfo& info, void* sum) { *static_cast<std::size_t*>(sum) += info.height; },
                        &height);
    const Case binary{Kind::GF2, 0, "", 0, 3, 3, 0, 0}, prime{Kind::Prime, 4294967291L, "", 0, 3, 3, 0, 0};
    for (const Case& c : {binary, Case{Kind::Prime, 7, "", 0, 3, 3, 0, 0}, prime,
                          Case{Kind::GF2Extension, 0, "t^8+t^4+t^3+t+1", 8, 3, 3, 0, 0},
                          Case{Kind::GF2Extension, 0, "t^63+t+1", 63, 3, 3, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.p) + c.modulus);
        const std::vector<std::string> expected = dense(c, system);
        std::size_t heights[3] = {};
        for (F4::OneRowSteps way : {F4::OneRowSteps::Never, F4::OneRowSteps::Always, F4::OneRowSteps::Probe}) {
            SCOPED_TRACE(int(way));
            F4::sparseReductionTuning().oneRowSteps = way;
            height = 0;
            EXPECT_EQ(sparse(c, system, 1), expected);
            heights[int(way)] = height;
            EXPECT_EQ(sparse(c, system, 8), expected);
        }
        EXPECT_LT(heights[int(F4::OneRowSteps::Always)], heights[int(F4::OneRowSteps::Never)]);
        if (c.kind == Kind::GF2) {
            EXPECT_LT(heights[int(F4::OneRowSteps::Probe)], heights[int(F4::OneRowSteps::Never)]);
        }
        if (c.p == prime.p) {
            EXPECT_EQ(heights[int(F4::OneRowSteps::Probe)], heights[int(F4::OneRowSteps::Never)]);
        }
    }
    F4::setStepCallback(nullptr, nullptr);
    F4::sparseReductionTuning() = saved;
}

// A step whose reducer x^255*(y^2+x*z) has the tail monomial x^256*z raises the same error as
// the dense engine, and the next call is not affected.
TEST(SparseEngine, ExponentOverflowInAStepRaises) {
    const std::vector<std::string> texts = {"x^255*y+1", "y^2+x*z"};
    const std::vector<std::string> vars = {"x", "y", "z"};
    for (int field = 0; field < 4; ++field) {
        SCOPED_TRACE(field);
        try {
            if (field == 0) groebnerBasisF4(65521, 3, vars, texts, 1, 0);
            else if (field == 1) groebnerBasisGF2F4(3, vars, texts, 1, 0);
            else if (field == 2) groebnerBasisGF2ExtensionF4("t^3+t+1", 3, vars, "t", texts, 1, 0);
            else {
                ElementPrime<int>::setModulo(65521);
                denseBasis<ElementPrime<int>>(3, {"x0^255*x1+1", "x1^2+x0*x2"});
            }
            ADD_FAILURE() << "no overflow";
        } catch (const std::overflow_error& e) {
            EXPECT_STREQ(e.what(), "monomial product: exponent of variable 0 above 255");
        }
        F4::Monomial::freeMonomial();
    }
    EXPECT_EQ(F4::Monomial::getNbVariable(), 0);
    EXPECT_EQ(groebnerBasisF4(65521, 3, vars, {"x^254*y+1", "y^2+x*z"}, 1, 0).empty(), false);
}

// Inputs whose leading monomials divide one another, repeat, or are constant.
TEST(SparseEngine, RedundantAndRepeatedInputs) {
    const std::vector<std::vector<std::string>> systems = {
        {"x0^2*x1+x1", "x0+1"},
        {"x0*x1+1", "x0*x1+1", "2*x0*x1+2"},
        {"x0^3+x1", "x0^2+x1^2", "x0+x1^3", "x1^4"},
        {"x0^2+x1", "3", "x1^2"},
        {"x1", "x0*x1+x0", "x0^2"},
    };
    for (const auto& texts : systems) {
        std::string trace;
        for (const auto& t : texts) trace += " [" + t + "]";
        SCOPED_TRACE(trace);
        const Case prime{Kind::Prime, 65521, "", 0, 2, 0, 0, 0};
        const Case binary{Kind::GF2, 0, "", 0, 2, 0, 0, 0};
        EXPECT_EQ(sparse(prime, texts, 1), dense(prime, texts));
        EXPECT_EQ(sparse(binary, texts, 1), dense(binary, texts));
    }
}

}  // namespace

namespace {

// The observer hears every step in order and the final inter-reduction last.
TEST(SparseEngine, StepObserverSeesEveryStepAndTheFinalReduction) {
    std::vector<F4::StepInfo> seen;
    F4::setStepCallback([](const F4::StepInfo& info, void* self) { static_cast<std::vector<F4::StepInfo>*>(self)->push_back(info); },
                        &seen);
    const std::vector<std::string> basis =
        groebnerBasisF4(65521, 3, names(3), {"x0+x1+x2", "x0*x1+x1*x2+x2*x0", "x0*x1*x2-1"}, 2, 0);
    F4::setStepCallback(nullptr, nullptr);
    ASSERT_GE(seen.size(), 2u);
    for (std::size_t k = 0; k + 1 < seen.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(seen[k].step, int(k) + 1);
        EXPECT_FALSE(seen[k].final);
        EXPECT_GT(seen[k].degree, 0);
        EXPECT_GE(seen[k].height, seen[k].rank);
        EXPECT_GT(seen[k].width, 0);
        if (k > 0) {
            EXPECT_GE(seen[k].elapsedSeconds, seen[k - 1].elapsedSeconds);
        }
    }
    const F4::StepInfo& last = seen.back();
    EXPECT_TRUE(last.final);
    EXPECT_EQ(last.step, int(seen.size()));
    EXPECT_EQ(last.degree, 0);
    EXPECT_EQ(last.pairsLeft, 0);
    EXPECT_EQ(last.basisLength, int(basis.size()));
    EXPECT_EQ(last.rank, last.height);  // every row of the final matrix is a pivot row
}

}  // namespace

namespace {

// 18 variables up to degree 16 are more monomials than 32-bit numbers in the order of all
// monomials can name; the engine only stores the monomials that occur.  The basis is checked
// by the independent slow arithmetic: reduced, and a Groebner basis of the inputs.
TEST(SparseEngine, ManyVariablesAtHighDegree) {
    const std::vector<std::string> texts = {"x0^16+x17", "x1-x2", "x3*x0^15-x4"};
    const std::vector<std::string> basis = groebnerBasisF4(65521, 18, names(18), texts, 1, 0);
    EXPECT_EQ(basis.size(), 19u);
    velmora_test::RefField field(65521);
    std::vector<velmora_test::RefPoly> inputs, reference;
    for (const std::string& t : texts) inputs.push_back(field.parse(t, names(18)));
    for (const std::string& b : basis) reference.push_back(field.parse(b, names(18)));
    EXPECT_EQ(field.checkReducedBasis(reference, inputs), "");
    EXPECT_EQ(groebnerBasisF4(65521, 18, names(18), texts, 8, 0), basis);
}

}  // namespace

namespace {

// cyclic-n over Z/pZ straight into a context: the sum over i of x_i * ... * x_{i+k-1} for
// k = 1 .. n-1, and x_0 * ... * x_{n-1} - 1.
std::vector<F4::SparsePolynomial<std::uint32_t>> cyclic(F4::F4Context<F4::PrimeField>& ctx, int n) {
    std::vector<F4::SparsePolynomial<std::uint32_t>> out;
    for (int k = 1; k <= n; ++k) {
        std::vector<std::vector<std::uint8_t>> terms;
        for (int i = 0; i < (k == n ? 1 : n); ++i) {
            std::vector<std::uint8_t> e(std::size_t(n), 0);
            for (int j = 0; j < k; ++j) e[std::size_t((i + j) % n)] = 1;
            terms.push_back(e);
        }
        std::vector<F4::MonomialTable::Id> ids;
        for (const auto& e : terms) ids.push_back(ctx.table.insert(e.data()));
        std::sort(ids.begin(), ids.end(), [&ctx](auto a, auto b) { return ctx.table.greater(a, b); });
        F4::SparsePolynomial<std::uint32_t> p;
        p.monomials = ids;
        p.coefficients.assign(ids.size(), 1);
        if (k == n) {
            p.monomials.push_back(ctx.table.insert(std::vector<std::uint8_t>(std::size_t(n), 0).data()));
            p.coefficients.push_back(ctx.field.modulo - 1);
        }
        out.push_back(p);
    }
    return out;
}

// eco-n over Z/pZ straight into a context: for k = 1 .. n-1, x_{k-1} x_{n-1} plus the sum over
// i of x_{i-1} x_{i+k-1} x_{n-1}, minus k; and the sum of x_0 .. x_{n-2}, plus 1.  Its elements
// leave the basis within a degree, and divisors found earlier with them.
std::vector<F4::SparsePolynomial<std::uint32_t>> eco(F4::F4Context<F4::PrimeField>& ctx, int n) {
    auto polynomial = [&ctx, n](const std::vector<std::vector<int>>& products, std::uint32_t constant) {
        std::vector<F4::MonomialTable::Id> ids;
        for (const std::vector<int>& variables : products) {
            std::vector<std::uint8_t> e(std::size_t(n), 0);
            for (int v : variables) ++e[std::size_t(v)];
            ids.push_back(ctx.table.insert(e.data()));
        }
        std::sort(ids.begin(), ids.end(), [&ctx](auto a, auto b) { return ctx.table.greater(a, b); });
        F4::SparsePolynomial<std::uint32_t> p;
        p.monomials = ids;
        p.coefficients.assign(ids.size(), 1);
        p.monomials.push_back(ctx.table.insert(std::vector<std::uint8_t>(std::size_t(n), 0).data()));
        p.coefficients.push_back(constant);
        return p;
    };
    std::vector<F4::SparsePolynomial<std::uint32_t>> out;
    for (int k = 1; k < n; ++k) {
        std::vector<std::vector<int>> products{{k - 1, n - 1}};
        for (int i = 1; i < n - k; ++i) products.push_back({i - 1, i + k - 1, n - 1});
        out.push_back(polynomial(products, ctx.field.modulo - std::uint32_t(k)));
    }
    std::vector<std::vector<int>> sum;
    for (int i = 0; i < n - 1; ++i) sum.push_back({i});
    out.push_back(polynomial(sum, 1));
    return out;
}

std::vector<std::vector<std::uint32_t>> flatten(const F4::F4Context<F4::PrimeField>& ctx,
                                                const std::vector<F4::SparsePolynomial<std::uint32_t>>& basis) {
    std::vector<std::vector<std::uint32_t>> out;
    for (const auto& g : basis) {
        std::vector<std::uint32_t> row;
        for (std::size_t k = 0; k < g.monomials.size(); ++k) {
            const std::uint8_t* e = ctx.table.exponents(g.monomials[k]);
            row.insert(row.end(), e, e + ctx.table.nbVariable());
            row.push_back(g.coefficients[k]);
        }
        out.push_back(row);
    }
    return out;
}

// Random polynomials over Z/pZ straight into a context: monic, distinct monomials, largest first.
std::vector<F4::SparsePolynomial<std::uint32_t>> randomSystem(F4::F4Context<F4::PrimeField>& ctx, std::mt19937& rng,
                                                              int count, int terms, int maxExponent) {
    const int n = ctx.table.nbVariable();
    std::vector<F4::SparsePolynomial<std::uint32_t>> out;
    for (int i = 0; i < count; ++i) {
        std::vector<F4::MonomialTable::Id> ids;
        for (int t = 0; t < terms; ++t) {
            std::vector<std::uint8_t> e(static_cast<std::size_t>(n));
            for (auto& x : e) x = std::uint8_t(rng() % std::uint32_t(maxExponent + 1));
            ids.push_back(ctx.table.insert(e.data()));
        }
        std::sort(ids.begin(), ids.end(), [&ctx](auto a, auto b) { return ctx.table.greater(a, b); });
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        F4::SparsePolynomial<std::uint32_t> p;
        p.monomials = ids;
        for (std::size_t k = 0; k < ids.size(); ++k) p.coefficients.push_back(k == 0 ? 1 : 1 + rng() % (ctx.field.modulo - 1));
        out.push_back(p);
    }
    return out;
}

// The new pairs of an element h are the ones the sequential form of the criteria keeps: pair
// k stays when it is coprime or when no pair still waiting (later) or already kept has an lcm
// dividing its own; coprime pairs are kept but not queued.  Leading monomials alone matter,
// so the elements are monomials; small exponents in few variables give many equal lcms,
// coprime pairs and elements that leave the basis.
TEST(SparseEngine, NewPairsAreThoseOfTheSequentialCriteria) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 30; ++trial) {
        const int n = 2 + trial % 3;
        F4::F4Context<F4::PrimeField> ctx(F4::PrimeField{65521}, n, 1, 0);
        for (int e = 0; e < 40 && !ctx.unit; ++e) {
            std::vector<std::uint8_t> lead(static_cast<std::size_t>(n));
            for (auto& x : lead) x = std::uint8_t(rng() % 4);
            if (std::all_of(lead.begin(), lead.end(), [](std::uint8_t x) { return x == 0; })) lead[0] = 1;
            F4::SparsePolynomial<std::uint32_t> g;
            g.monomials = {ctx.table.insert(lead.data())};
            g.coefficients = {1};
            ctx.polynomials.push_back(g);
            const std::uint32_t h = std::uint32_t(ctx.polynomials.size() - 1);
            // The sequential criteria on exponent vectors.
            const std::size_t nb = ctx.basis.size();
            std::vector<std::vector<int>> lcm(nb, std::vector<int>(std::size_t(n)));
            std::vector<char> coprime(nb), keep(nb);
            for (std::size_t k = 0; k < nb; ++k) {
                const std::uint8_t* a = ctx.table.exponents(ctx.basisLead[k]);
                coprime[k] = 1;
                for (int v = 0; v < n; ++v) {
                    lcm[k][std::size_t(v)] = std::max(a[v], lead[std::size_t(v)]);
                    if (a[v] != 0 && lead[std::size_t(v)] != 0) coprime[k] = 0;
                }
            }
            auto divides = [&](std::size_t a, std::size_t b) {
                for (int v = 0; v < n; ++v)
                    if (lcm[a][std::size_t(v)] > lcm[b][std::size_t(v)]) return false;
                return true;
            };
            std::vector<std::uint32_t> expected;
            for (std::size_t a = 0; a < nb; ++a) {
                keep[a] = 1;
                if (coprime[a]) continue;
                for (std::size_t b = 0; b < nb && keep[a]; ++b)
                    if (b != a && (b > a || keep[b]) && divides(b, a)) keep[a] = 0;
                if (keep[a]) expected.push_back(ctx.basis[a]);
            }
            F4::updatePairs(ctx, h);
            std::vector<std::uint32_t> queued;
            for (const auto& bucket : ctx.pairs)
                for (const F4::SparsePair& p : bucket.second)
                    if (p.j == h) {
                        queued.push_back(p.i);
                        const std::uint8_t* l = ctx.table.exponents(p.lcm);
                        const std::uint8_t* a = ctx.table.exponents(ctx.polynomials[p.i].lead());
                        for (int v = 0; v < n; ++v) EXPECT_EQ(l[v], std::max(a[v], lead[std::size_t(v)]));
                    }
            std::sort(queued.begin(), queued.end());
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(queued, expected) << "trial " << trial << ", element " << e;
        }
    }
}

// The queued pairs that a new element h leaves are those the chain criterion on exponent
// vectors keeps: (i, j) goes when LM(h) divides lcm(i, j) and both lcm(i, h) and lcm(j, h)
// differ from it.  Up to 33 variables, so that the exponents span three pieces of 16 bytes,
// the last one partly.  Leading monomials alone matter: the elements are monomials.
TEST(SparseEngine, QueuedPairsLeftAreThoseOfTheChainCriterion) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 12; ++trial) {
        const int n = std::vector<int>{3, 17, 33}[std::size_t(trial % 3)];
        F4::F4Context<F4::PrimeField> ctx(F4::PrimeField{65521}, n, 1, 0);
        std::size_t tested = 0, dropped = 0;
        for (int e = 0; e < 60 && !ctx.unit; ++e) {
            // Few variables of each element are non-zero, so that leading monomials share some.
            std::vector<std::uint8_t> lead(static_cast<std::size_t>(n), 0);
            for (int t = 0; t < 3; ++t) lead[rng() % std::uint32_t(n)] = std::uint8_t(1 + rng() % 3);
            F4::SparsePolynomial<std::uint32_t> g;
            g.monomials = {ctx.table.insert(lead.data())};
            g.coefficients = {1};
            ctx.polynomials.push_back(g);
            const std::uint32_t h = std::uint32_t(ctx.polynomials.size() - 1);
            std::vector<std::array<std::uint32_t, 3>> expected;
            for (const auto& bucket : ctx.pairs)
                for (const F4::SparsePair& p : bucket.second) {
                    const std::uint8_t* l = ctx.table.exponents(p.lcm);
                    const std::uint8_t* a = ctx.table.exponents(ctx.polynomials[p.i].lead());
                    const std::uint8_t* b = ctx.table.exponents(ctx.polynomials[p.j].lead());
                    bool divides = true, differsI = false, differsJ = false;
                    for (int v = 0; v < n; ++v) {
                        const int x = lead[std::size_t(v)];
                        divides &= x <= l[v];
                        differsI |= std::max<int>(a[v], x) != l[v];
                        differsJ |= std::max<int>(b[v], x) != l[v];
                    }
                    ++tested;
                    if (divides && differsI && differsJ) ++dropped;
                    else expected.push_back({p.lcm, p.i, p.j});
                }
            F4::updatePairs(ctx, h);
            std::vector<std::array<std::uint32_t, 3>> left;
            for (const auto& bucket : ctx.pairs)
                for (const F4::SparsePair& p : bucket.second)
                    if (p.j != h) left.push_back({p.lcm, p.i, p.j});
            std::sort(left.begin(), left.end());
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(left, expected) << "n " << n << ", element " << e;
        }
        EXPECT_GT(dropped, 0u) << "n " << n;
        EXPECT_GT(tested, dropped) << "n " << n;
    }
}

// The rest of a step whose matrix is built: its reduction, the new elements read back and
// their pairs.
void finishStep(F4::F4Context<F4::PrimeField>& ctx, F4::SymbolicStep& step, F4::StepMatrix<std::uint32_t>& matrix,
                int threads) {
    const auto result = F4::reduceStep<F4::PrimeField>(matrix.step, ctx.field, threads);
    const std::vector<std::uint32_t> added = F4::readBack(ctx, matrix, result);
    matrix = F4::StepMatrix<std::uint32_t>();
    F4::rememberRows(ctx, step);
    for (std::uint32_t g : added) {
        F4::updatePairs(ctx, g);
        if (ctx.unit) break;
    }
}

// Each step's reducers, (polynomial, multiplier) in the order symbolic preprocessing chose
// them, with the divisors remembered from earlier steps or (fresh) searched anew each step.
std::vector<std::vector<std::pair<std::uint32_t, F4::MonomialTable::Id>>> stepReducers(
    F4::F4Context<F4::PrimeField>& ctx, std::vector<F4::SparsePolynomial<std::uint32_t>> inputs, bool fresh) {
    std::vector<std::vector<std::pair<std::uint32_t, F4::MonomialTable::Id>>> steps;
    for (auto& p : inputs) {
        ctx.polynomials.push_back(std::move(p));
        F4::updatePairs(ctx, std::uint32_t(ctx.polynomials.size() - 1));
        if (ctx.unit) return steps;
    }
    while (ctx.nbPairs > 0 && !ctx.unit) {
        F4::SymbolicStep step;
        F4::selectPairs(ctx, step);
        if (fresh) ++ctx.basisEpoch;
        F4::symbolicPreprocessing(ctx, step, false);
        steps.emplace_back();
        for (const F4::StepRow& r : step.reducers) steps.back().emplace_back(r.polynomial, r.multiplier);
        F4::StepMatrix<std::uint32_t> matrix;
        F4::buildStepMatrix(ctx, step, matrix);
        finishStep(ctx, step, matrix, 1);
    }
    return steps;
}

// A remembered divisor search picks, step by step, the reducers a full search picks: the same
// rows, so the same matrices.  Systems with purged elements and with replaced inputs included.
TEST(SparseEngine, RememberedDivisorsChooseAsAFullSearch) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 12; ++trial) {
        const int n = 3 + trial % 2;
        F4::F4Context<F4::PrimeField> remembered(F4::PrimeField{32003}, n, 1, 0), full(F4::PrimeField{32003}, n, 1, 0);
        std::mt19937 a(rng()), b = a;
        const int count = n + trial % 2, terms = 3 + trial % 3, maxExponent = 2;
        auto steps = stepReducers(remembered, randomSystem(remembered, a, count, terms, maxExponent), false);
        auto fresh = stepReducers(full, randomSystem(full, b, count, terms, maxExponent), true);
        EXPECT_GT(steps.size(), 1u);
        EXPECT_EQ(steps, fresh) << "trial " << trial;
    }
    F4::F4Context<F4::PrimeField> remembered(F4::PrimeField{65521}, 6, 1, 0), full(F4::PrimeField{65521}, 6, 1, 0);
    EXPECT_EQ(stepReducers(remembered, cyclic(remembered, 6), false), stepReducers(full, cyclic(full, 6), true));
    for (int n : {7, 8, 9, 10}) {
        F4::F4Context<F4::PrimeField> withMemory(F4::PrimeField{65521}, n, 1, 0), fresh(F4::PrimeField{65521}, n, 1, 0);
        EXPECT_EQ(stepReducers(withMemory, eco(withMemory, n), false), stepReducers(fresh, eco(fresh, n), true))
            << "eco-" << n;
    }
}

// A divisor remembered from an earlier step that has left the basis since: the search looks
// at every element again, not only at those that joined since.  x^2 + z and x^2 y divide
// x^2 y z, and x^2 y, with fewer terms, is the reducer; then y + z + 1 joins and x^2 y leaves.
// Of the two left, x^2 + z has fewer terms than the newcomer.
TEST(SparseEngine, RememberedDivisorThatLeftIsSearchedAgain) {
    F4::F4Context<F4::PrimeField> ctx(F4::PrimeField{101}, 3, 1, 0);
    auto monomial = [&ctx](std::uint8_t x, std::uint8_t y, std::uint8_t z) {
        const std::uint8_t e[3] = {x, y, z};
        return ctx.table.insert(e);
    };
    auto add = [&ctx](std::vector<F4::MonomialTable::Id> monomials) {
        F4::SparsePolynomial<std::uint32_t> p;
        p.monomials = std::move(monomials);
        p.coefficients.assign(p.monomials.size(), 1);
        ctx.polynomials.push_back(std::move(p));
        F4::updatePairs(ctx, std::uint32_t(ctx.polynomials.size() - 1));
        return std::uint32_t(ctx.polynomials.size() - 1);
    };
    // The reducer the symbolic preprocessing of a step takes for m, m new to the step.
    auto reducerOf = [&ctx](F4::MonomialTable::Id m) {
        F4::SymbolicStep step;
        ++ctx.stamp;
        ctx.growMarks();
        step.otherMonomials.push_back(m);
        step.lastSeen.push_back(ctx.seen[m]);
        ctx.seen[m] = ctx.stamp;
        F4::symbolicPreprocessing(ctx, step, false);
        return step.reducers.empty() ? std::uint32_t(-1) : step.reducers[0].polynomial;
    };
    const std::uint32_t a = add({monomial(2, 0, 0), monomial(0, 0, 1)});
    const std::uint32_t b = add({monomial(2, 1, 0)});
    const F4::MonomialTable::Id m = monomial(2, 1, 1);
    EXPECT_EQ(reducerOf(m), b);
    add({monomial(0, 1, 0), monomial(0, 0, 1), monomial(0, 0, 0)});
    ASSERT_EQ(ctx.basis.size(), 2u);
    EXPECT_EQ(reducerOf(m), a);
}

// Every step's matrix as the construction numbers it passes reduceStep's own check (which
// the construction stands in for), at 1 and 4 threads of numbering; a step whose terms no
// longer fit its columns (a reducer's terms swapped, a row's two later terms swapped) is
// refused before it is reduced.
TEST(SparseEngine, StepMatricesPassTheReductionsCheck) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const F4::SparseReductionTuning saved = F4::sparseReductionTuning();
        F4::sparseReductionTuning().termsPerThread = threads > 1 ? 1 : saved.termsPerThread;
        F4::F4Context<F4::PrimeField> ctx(F4::PrimeField{65521}, 6, threads, 0);
        std::size_t steps = 0;
        for (auto& p : cyclic(ctx, 6)) {
            ctx.polynomials.push_back(std::move(p));
            F4::updatePairs(ctx, std::uint32_t(ctx.polynomials.size() - 1));
        }
        while (ctx.nbPairs > 0 && !ctx.unit) {
            F4::SymbolicStep step;
            F4::selectPairs(ctx, step);
            F4::symbolicPreprocessing(ctx, step, false);
            F4::StepMatrix<std::uint32_t> matrix;
            F4::buildStepMatrix(ctx, step, matrix);
            ASSERT_TRUE(matrix.step.checked);
            matrix.step.checked = false;
            EXPECT_NO_THROW(F4::reduceStep<F4::PrimeField>(matrix.step, ctx.field, threads));
            if (steps++ == 2) {
                // Broken in place, built (refused), mended (a build repeated is the same).
                const auto refused = [&](std::size_t a, std::size_t b) {
                    std::swap(step.terms[a], step.terms[b]);
                    F4::StepMatrix<std::uint32_t> m;
                    EXPECT_THROW(F4::buildStepMatrix(ctx, step, m), std::logic_error);
                    std::swap(step.terms[a], step.terms[b]);
                };
                ASSERT_GE(matrix.step.reducers.front().size, 2u);
                refused(step.reducers.front().begin, step.reducers.front().begin + 1);
                // Two entries of one block of a row, the matrix's row in the order of its terms.
                bool swapped = false;
                for (std::size_t r = 0; r < step.rows.size() && !swapped; ++r) {
                    const F4::SparseRowView<std::uint32_t>& row = matrix.step.rows[r];
                    for (std::uint32_t k = 2; k < row.size && !swapped; ++k)
                        if ((row.columns[k] < matrix.step.nbPivots) == (row.columns[1] < matrix.step.nbPivots)) {
                            refused(step.rows[r].begin + 1, step.rows[r].begin + k);
                            swapped = true;
                        }
                }
                EXPECT_TRUE(swapped);
            }
            matrix.step.checked = true;
            finishStep(ctx, step, matrix, threads);
        }
        EXPECT_GT(steps, 3u);
        F4::sparseReductionTuning() = saved;
    }
}

// Contexts share nothing: computations over different primes in several threads at once give
// what each gives alone.
TEST(SparseEngine, ContextsRunConcurrently) {
    const std::uint32_t primes[] = {65521, 32003, 2147483647u, 4294967291u};
    std::vector<std::vector<std::vector<std::uint32_t>>> alone, together(4);
    for (std::uint32_t p : primes) {
        F4::F4Context<F4::PrimeField> ctx(F4::PrimeField{p}, 6, 1, 0);
        alone.push_back(flatten(ctx, F4::sparseGroebnerBasis(ctx, cyclic(ctx, 6))));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            F4::F4Context<F4::PrimeField> ctx(F4::PrimeField{primes[t]}, 6, 2, 0);
            together[std::size_t(t)] = flatten(ctx, F4::sparseGroebnerBasis(ctx, cyclic(ctx, 6)));
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(together[std::size_t(t)], alone[std::size_t(t)]) << primes[t];
        EXPECT_EQ(alone[std::size_t(t)].size(), 45u);  // cyclic-6 has 45 elements
    }
}

}  // namespace
