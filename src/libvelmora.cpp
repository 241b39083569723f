// The entry functions: settings, validation of the arguments, the choice of the
// coefficient type, and the computation pipeline shared by every field.

#include <velmora/libvelmora.h>

#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <sstream>
#include <type_traits>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <velmora/BooleanMonomial.h>
#include <velmora/ElementGF2.h>
#include <velmora/ElementGF2Extension.h>
#include <velmora/ElementPrime.h>
#include <velmora/F4Context.h>
#include <velmora/Ideal.h>
#include <velmora/MemoryBudget.h>
#include <velmora/Monomial.h>
#include <velmora/ParseError.h>
#include <velmora/Polynomial.h>
#include <velmora/RationalF4.h>
#include <velmora/RationalPolynomial.h>
#include <velmora/Settings.h>

#include "BooleanEntry.h"
#include "WorkerPool.h"

namespace F4 {
namespace {

// The settings and the monomial context are process-wide: one computation at a time.
std::mutex& entryLock() {
    static std::mutex lock;
    return lock;
}

// Frees the monomial context on every way out of an entry function, so that a refused or
// failed call leaves nothing that changes the next one.
struct ContextGuard {
    ~ContextGuard() {
        if (Monomial::getNbVariable() != 0 || Monomial::getVariable() || !Monomial::NB_MONOMIAL.empty())
            Monomial::freeMonomial();
    }
};

void setThreads(int nbThread) {
    const int processors = omp_get_num_procs();
    NB_THREAD = nbThread < processors ? nbThread : processors;
}

bool isIdentifier(const std::string& s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

void validateVariables(int nbVariable, const std::vector<std::string>& names) {
    if (nbVariable < 1)
        throw std::invalid_argument("nbVariable must be at least 1, got " + std::to_string(nbVariable));
    if (names.size() < std::size_t(nbVariable))
        throw std::invalid_argument("variableName holds " + std::to_string(names.size()) + " names for " +
                                    std::to_string(nbVariable) + " variables");
    std::unordered_set<std::string> seen;
    for (int i = 0; i < nbVariable; ++i) {
        const std::string& name = names[std::size_t(i)];
        if (name.empty()) throw std::invalid_argument("variable " + std::to_string(i) + ": empty name");
        if (!isIdentifier(name))
            throw std::invalid_argument("variable " + std::to_string(i) + ": \"" + name + "\" is not an identifier");
        if (!seen.insert(name).second)
            throw std::invalid_argument("variable " + std::to_string(i) + ": \"" + name + "\" is repeated");
    }
}

// Steps 2 and 3 of the prologue: the monomial context up to degree 1 and the caller's names.
void installVariables(int nbVariable, const std::vector<std::string>& names) {
    Monomial::freeMonomial();
    Monomial::initMonomial(nbVariable, 1);
    auto* vars = new std::string[std::size_t(nbVariable)];
    for (int i = 0; i < nbVariable; ++i) vars[i] = names[std::size_t(i)];
    Monomial::setVariable(vars);
}

// The prologue of an entry function that takes no field argument, run under the lock.
void prepare(int nbVariable, const std::vector<std::string>& names, int nbThread, int verbose) {
    setThreads(nbThread);
    VERBOSE = verbose;
    validateVariables(nbVariable, names);
    installVariables(nbVariable, names);
}

// Parses every generator, prefixing errors with the generator's number (counted from 1)
// and recording its index in the error's position.
template <typename P, typename Parse>
std::vector<P> parseEach(const std::vector<std::string>& texts, Parse parse) {
    std::vector<P> polynomials;
    polynomials.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string prefix = "polynomial " + std::to_string(i + 1) + ": ";
        try {
            polynomials.push_back(parse(texts[i]));
        } catch (const PolynomialSyntaxError& e) {
            throw PolynomialSyntaxError(prefix + e.what(), ParsePosition{int(i), e.position().offset});
        } catch (const PolynomialRangeError& e) {
            throw PolynomialRangeError(prefix + e.what(), ParsePosition{int(i), e.position().offset});
        } catch (const std::overflow_error& e) {
            throw std::overflow_error(prefix + e.what());
        }
    }
    return polynomials;
}

// The sparse engine's field for each coefficient type, and the coefficients both ways.
template <typename T>
struct EngineField;

template <typename U>
struct EngineField<ElementPrime<U>> {
    using Field = PrimeField;
    static Field field() { return PrimeField{std::uint32_t(ElementPrime<U>::MODULO)}; }
    static std::uint32_t toEngine(const ElementPrime<U>& e) {
        const long p = long(ElementPrime<U>::MODULO);
        long v = long(e._element) % p;
        return std::uint32_t(v < 0 ? v + p : v);
    }
    // The output's representatives are symmetric, in [-(p/2), p/2].
    static ElementPrime<U> fromEngine(std::uint32_t c) {
        const long p = long(ElementPrime<U>::MODULO);
        ElementPrime<U> e;
        e._element = U(long(c) > p / 2 ? long(c) - p : long(c));
        return e;
    }
};

template <>
struct EngineField<ElementGF2> {
    using Field = BinaryField;
    static Field field() { return BinaryField{}; }
    static std::uint8_t toEngine(const ElementGF2&) { return 1; }
    static ElementGF2 fromEngine(std::uint8_t) {
        ElementGF2 e;
        e.setOne();
        return e;
    }
};

template <typename U>
struct EngineField<ElementGF2Extension<U>> {
    using Field = BinaryExtensionField;
    static Field field() {
        return BinaryExtensionField{std::uint64_t(ElementGF2Extension<U>::MODULO), int(ElementGF2Extension<U>::MASK_BIT)};
    }
    static std::uint64_t toEngine(const ElementGF2Extension<U>& e) { return std::uint64_t(e._element); }
    static ElementGF2Extension<U> fromEngine(std::uint64_t c) {
        ElementGF2Extension<U> e;
        e._element = U(c);
        return e;
    }
};

// Terms as the library writes them: "(c*x^2*y^1) + (c*1)"; coefficient(k) gives term k's.
template <typename Coefficient>
std::string termsText(const std::vector<MonomialTable::Id>& monomials, Coefficient coefficient,
                      const MonomialTable& table) {
    const int n = table.nbVariable();
    std::ostringstream os;
    for (std::size_t k = 0; k < monomials.size(); ++k) {
        if (k > 0) os << " + ";
        os << '(' << coefficient(k) << '*';
        const std::uint8_t* e = table.exponents(monomials[k]);
        bool first = true;
        for (int i = 0; i < n; ++i) {
            if (e[i] == 0) continue;
            if (!first) os << '*';
            if (Monomial::VARS && !Monomial::VARS[i].empty()) os << Monomial::VARS[i];
            else os << 'x' << i;
            os << '^' << int(e[i]);
            first = false;
        }
        if (first) os << '1';
        os << ')';
    }
    return os.str();
}

// A generator as Polynomial<T> reads it (like terms combined, terms that are zero in the field
// dropped, the same errors), but with its monomials in the engine's table: their numbers in
// the order of all monomials would run out of 32 bits with many variables at high degree.
// `zero`: the text had terms, all of them zero (the zero polynomial); no terms and not zero:
// an empty text.
template <typename T>
struct Generator {
    std::vector<MonomialTable::Id> monomials;
    std::vector<T> coefficients;
    bool zero = false;
};

template <typename T>
Generator<T> readGenerator(const std::string& text, MonomialTable& table) {
    std::vector<std::pair<MonomialTable::Id, T>> terms;
    const bool sawTerm = Term<T>::readTerms(text, [&terms, &table](const T& c, const std::uint8_t* exponents) {
        terms.emplace_back(table.insert(exponents), c);
    });
    using Entry = std::pair<MonomialTable::Id, T>;
    combineLikeTerms<T>(terms, [](const Entry& t) { return t.first; }, [](Entry& t) -> T& { return t.second; },
                        [&table](MonomialTable::Id a, MonomialTable::Id b) { return table.greater(a, b); });
    Generator<T> g;
    g.zero = terms.empty() && sawTerm;
    for (const auto& term : terms) {
        g.monomials.push_back(term.first);
        g.coefficients.push_back(term.second);
    }
    return g;
}

template <typename T>
std::vector<std::string> computeBasis(int nbVariable, const std::vector<std::string>& texts) {
    using Field = typename EngineField<T>::Field;
    using C = typename FieldTraits<Field>::Coefficient;
    constexpr bool binary = std::is_same<Field, BinaryField>::value;
    F4Context<Field> ctx(EngineField<T>::field(), nbVariable, NB_THREAD, VERBOSE);
    std::vector<Generator<T>> generators =
        parseEach<Generator<T>>(texts, [&ctx](const std::string& text) { return readGenerator<T>(text, ctx.table); });
    T zero;
    zero.setZero();
    if (VERBOSE > 3) {
        std::cout << "Number of equations: " << generators.size() << std::endl;
        for (const Generator<T>& g : generators)
            std::cout << termsText(g.monomials, [&g](std::size_t k) { return g.coefficients[k]; }, ctx.table)
                      << std::endl;
        std::cout << std::endl;
    }
    // A lone zero generator: the zero ideal, written as the zero polynomial.
    if (generators.size() == 1 && generators[0].zero) {
        std::ostringstream os;
        os << '(' << zero << "*1)";
        return {os.str()};
    }
    if constexpr (std::is_same<T, ElementGF2>::value) {
        // With the field equation of every variable among the generators, the ideal is
        // computed in the Boolean ring; the result is the same basis.
        std::vector<std::vector<MonomialTable::Id>> monomials;
        monomials.reserve(generators.size());
        for (const Generator<T>& g : generators) monomials.push_back(g.monomials);
        std::vector<std::string> boolean;
        if (booleanGroebnerBasis(nbVariable, ctx.table, monomials, boolean)) return boolean;
    }
    std::vector<SparsePolynomial<C>> inputs;
    for (Generator<T>& g : generators) {
        if (g.monomials.empty()) continue;
        // Monic, as Polynomial<T>::normalize makes it.
        T inverse = g.coefficients[0];
        inverse.inverse();
        SparsePolynomial<C> p;
        p.monomials = std::move(g.monomials);
        if (!binary) {
            p.coefficients.push_back(1);
            for (std::size_t k = 1; k < g.coefficients.size(); ++k) {
                T c = g.coefficients[k];
                c *= inverse;
                p.coefficients.push_back(EngineField<T>::toEngine(c));
            }
        }
        inputs.push_back(std::move(p));
    }
    const std::vector<SparsePolynomial<C>> basis = sparseGroebnerBasis(ctx, std::move(inputs));
    // The texts of a large basis are written on several threads (the table is only read).
    std::size_t terms = 0;
    for (const SparsePolynomial<C>& g : basis) terms += g.monomials.size();
    std::vector<std::string> result(basis.size());
    parallelFor(terms >= sparseReductionTuning().parallelTerms ? ctx.nbThread : 1, 0, basis.size(),
                [&](int, std::size_t i) {
                    const SparsePolynomial<C>& g = basis[i];
                    result[i] = termsText(
                        g.monomials,
                        [&g](std::size_t k) { return EngineField<T>::fromEngine(binary ? C(1) : g.coefficients[k]); },
                        ctx.table);
                });
    return result;
}

}  // namespace
}  // namespace F4

using namespace F4;

std::vector<std::string> groebnerBasisF4(long modulo, int nbVariable, std::vector<std::string> variableName,
                                         std::vector<std::string> polynomialList, int nbThread, int verbose) {
    std::lock_guard<std::mutex> lock(entryLock());
    ContextGuard guard;
    startMemoryBudget();
    setThreads(nbThread);
    VERBOSE = verbose;
    validateVariables(nbVariable, variableName);
    installVariables(nbVariable, variableName);
    if (modulo > 4294967291L) {
        std::cout << "Modulo must be at most 4294967291: " << modulo << std::endl;
        return {};
    }
    if (modulo < 2 || !isPrimeModulus(std::uint64_t(modulo))) {
        std::cout << "Modulo must be a prime number: " << modulo << std::endl;
        return {};
    }
    if (modulo <= 251) {
        ElementPrime<short>::setModulo(short(modulo));
        return computeBasis<ElementPrime<short>>(nbVariable, polynomialList);
    }
    if (modulo <= 65521) {
        ElementPrime<int>::setModulo(int(modulo));
        return computeBasis<ElementPrime<int>>(nbVariable, polynomialList);
    }
    ElementPrime<long>::setModulo(modulo);
    return computeBasis<ElementPrime<long>>(nbVariable, polynomialList);
}

std::vector<std::string> groebnerBasisGF2F4(int nbVariable, std::vector<std::string> variableName,
                                            std::vector<std::string> polynomialList, int nbThread, int verbose) {
    std::lock_guard<std::mutex> lock(entryLock());
    ContextGuard guard;
    startMemoryBudget();
    prepare(nbVariable, variableName, nbThread, verbose);
    return computeBasis<ElementGF2>(nbVariable, polynomialList);
}

std::vector<std::string> groebnerBasisGF2ExtensionF4(std::string modulo, int nbVariable,
                                                     std::vector<std::string> variableName,
                                                     std::string generatorName,
                                                     std::vector<std::string> polynomialList, int nbThread,
                                                     int verbose) {
    std::lock_guard<std::mutex> lock(entryLock());
    ContextGuard guard;
    startMemoryBudget();
    setThreads(nbThread);
    VERBOSE = verbose;
    validateVariables(nbVariable, variableName);
    if (!isIdentifier(generatorName))
        throw std::invalid_argument("generatorName: \"" + generatorName + "\" is not an identifier");
    for (int i = 0; i < nbVariable; ++i)
        if (variableName[std::size_t(i)] == generatorName)
            throw std::invalid_argument("generatorName: \"" + generatorName + "\" is also the name of variable " +
                                        std::to_string(i));
    installVariables(nbVariable, variableName);

    using Wide = ElementGF2Extension<unsigned long>;
    // The generator's name must be in place before the defining polynomial is read.
    Wide::VARIABLE_NAME = generatorName;
    int degree;
    try {
        degree = Wide::maxGeneratorExponent(modulo);
    } catch (const std::out_of_range& e) {
        degree = 64;  // an exponent too large to read is above 63 as well
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string("defining polynomial: ") + e.what());
    }
    if (degree > 63) {
        std::cout << "Impossible for the moment to compute in GF(2^n) with n > 63" << std::endl;
        return {};
    }
    Wide::setModulo(modulo);
    if (!Wide::isIrreducible(Wide::MODULO)) {
        std::cout << "The defining polynomial must be irreducible over GF(2): " << modulo << std::endl;
        return {};
    }
    const long n = long(Wide::MASK_BIT);
    if (n < 16) {
        ElementGF2Extension<unsigned short>::VARIABLE_NAME = generatorName;
        ElementGF2Extension<unsigned short>::setModulo(modulo);
        return computeBasis<ElementGF2Extension<unsigned short>>(nbVariable, polynomialList);
    }
    if (n < 32) {
        ElementGF2Extension<unsigned int>::VARIABLE_NAME = generatorName;
        ElementGF2Extension<unsigned int>::setModulo(modulo);
        return computeBasis<ElementGF2Extension<unsigned int>>(nbVariable, polynomialList);
    }
    return computeBasis<ElementGF2Extension<unsigned long>>(nbVariable, polynomialList);
}

std::vector<std::string> groebnerBasisRationalF4(int nbVariable, std::vector<std::string> variableName,
                                                 std::vector<std::string> polynomialList, int nbThread, int verbose,
                                                 bool exactVerification) {
    std::lock_guard<std::mutex> lock(entryLock());
    ContextGuard guard;
    startMemoryBudget();
    prepare(nbVariable, variableName, nbThread, verbose);
    const std::vector<std::string> names(variableName.begin(), variableName.begin() + nbVariable);
    std::vector<RationalPolynomial> generators = parseEach<RationalPolynomial>(
        polynomialList, [&](const std::string& text) { return RationalPolynomial::parse(text, names, nbVariable); });
    RationalF4Options options;
    options._verbose = verbose;
    options._exactCheck = exactVerification;
    const std::vector<RationalPolynomial> basis = rationalGroebnerBasis(generators, nbVariable, options);
    // The texts on all threads: on katsura-10 they are a few hundred thousand numbers of
    // hundreds of digits.
    std::vector<std::string> result(basis.size());
    parallelFor(NB_THREAD, 0, basis.size(), [&](int, std::size_t i) { result[i] = basis[i].toLibraryText(names); });
    return result;
}

std::vector<std::string> groebnerBasisRationalF4(int nbVariable, std::vector<std::string> variableName,
                                                 std::vector<std::string> polynomialList, int nbThread, int verbose) {
    return groebnerBasisRationalF4(nbVariable, std::move(variableName), std::move(polynomialList), nbThread, verbose,
                                   false);
}
