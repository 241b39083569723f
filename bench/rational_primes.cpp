// Bits of modulus per second of the computation over Q for each range of primes: the same
// system computed with primes below 2^32, 2^31 and 2^16, with the number of primes each
// range needs, the time of the first prime and of a later one.
//
//     rational_primes SYSTEM.sys [THREADS]
//
// The system's field line must be 0.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <velmora/Monomial.h>
#include <velmora/RationalF4.h>
#include <velmora/RationalPolynomial.h>
#include <velmora/Settings.h>
#include <velmora/SystemFile.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: rational_primes SYSTEM.sys [THREADS]\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    const F4::SystemFile system = F4::readSystemFile(in);
    if (system._fieldKind != F4::FieldKind::Rational) {
        std::cerr << "rational_primes: the field line of " << argv[1] << " is not 0\n";
        return 2;
    }
    F4::NB_THREAD = argc > 2 ? std::atoi(argv[2]) : 1;
    const int n = int(system._variables.size());
    std::printf("%-6s %7s %12s %14s %14s %12s\n", "primes", "count", "total s", "first prime s",
                "later prime s", "bits/s");
    for (int bits : {32, 31, 16}) {
        F4::Monomial::freeMonomial();
        F4::Monomial::initMonomial(n, 1);
        auto* names = new std::string[std::size_t(n)];
        for (int i = 0; i < n; ++i) names[i] = system._variables[std::size_t(i)];
        F4::Monomial::setVariable(names);
        std::vector<F4::RationalPolynomial> generators;
        for (const std::string& text : system.generatorTexts())
            generators.push_back(F4::RationalPolynomial::parse(text, system._variables, n));
        F4::RationalF4Options options;
        options._primeBits = bits;
        F4::RationalF4Report report;
        const auto start = std::chrono::steady_clock::now();
        F4::rationalGroebnerBasis(generators, n, options, &report);
        const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double modulusBits = 0;
        for (std::uint32_t p : report._usedPrimes) modulusBits += std::log2(double(p));
        const double imageSeconds = report._firstPrimeSeconds +
                                    report._laterPrimeSeconds * double(report._usedPrimes.size() - 1);
        std::printf("2^%-4d %7zu %12.3f %14.3f %14.3f %12.1f\n", bits, report._usedPrimes.size(), total,
                    report._firstPrimeSeconds, report._laterPrimeSeconds, modulusBits / imageSeconds);
    }
    F4::Monomial::freeMonomial();
    return 0;
}
