// The entry functions: settings, validation of the arguments, the choice of the
// coefficient type, and the computation pipeline shared by every field.

#include <velmora/libvelmora.h>

#include <omp.h>

#include <cctype>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <velmora/ElementGF2.h>
#include <velmora/ElementGF2Extension.h>
#include <velmora/ElementPrime.h>
#include <velmora/Ideal.h>
#include <velmora/MemoryBudget.h>
#include <velmora/Monomial.h>
#include <velmora/ParseError.h>
#include <velmora/Polynomial.h>
#include <velmora/RationalF4.h>
#include <velmora/RationalPolynomial.h>
#include <velmora/Settings.h>

#include "BooleanEntry.h"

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

template <typename T>
std::vector<Polynomial<T>> parseGenerators(const std::vector<std::string>& texts) {
    return parseEach<Polynomial<T>>(texts, [](const std::string& text) { return Polynomial<T>(text); });
}

template <typename T>
std::vector<std::string> computeBasis(int nbVariable, const std::vector<std::string>& texts) {
    std::vector<Polynomial<T>> polynomials = parseGenerators<T>(texts);
    Ideal<T> ideal(polynomials, nbVariable, 100000, 0);
    ideal.f4();
    return ideal.getReducedGroebnerBasis();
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
    // With the field equation of every variable among the generators, the ideal is computed
    // in the Boolean ring; the result is the same basis.
    std::vector<std::string> boolean;
    if (booleanGroebnerBasis(nbVariable, parseGenerators<ElementGF2>(polynomialList), boolean)) return boolean;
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
    std::vector<std::string> result;
    for (const RationalPolynomial& f : rationalGroebnerBasis(generators, nbVariable, options))
        result.push_back(f.toLibraryText(names));
    return result;
}

std::vector<std::string> groebnerBasisRationalF4(int nbVariable, std::vector<std::string> variableName,
                                                 std::vector<std::string> polynomialList, int nbThread, int verbose) {
    return groebnerBasisRationalF4(nbVariable, std::move(variableName), std::move(polynomialList), nbThread, verbose,
                                   false);
}
