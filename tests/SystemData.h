/*
 * Supplies test systems with known answers and brings bases into one comparable form. readSystem
 * turns a pair of data files into a SystemData, computeSystem sends it to the entry function that
 * its field calls for, and canonical rewrites a list of polynomials so that computed and expected
 * bases compare as sorted strings. canonical overwrites the library's static field and monomial
 * state, so it must not overlap with work that still relies on that state. katsura builds larger
 * input without a file; katsura(n) goes with variableNames(n + 1).
 */
#ifndef VELMORA_TESTS_SYSTEM_DATA_H
#define VELMORA_TESTS_SYSTEM_DATA_H

// Reads the systems of tests/data (NAME.sys: variables line, field line, generators separated
// by commas, '#' comments; NAME.gb: one basis polynomial per line) and computes them through
// the matching entry function.  Bases are compared in the canonical form the library prints:
// every polynomial is parsed, made monic and printed again, and the sets are sorted.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <velmora/ElementGF2.h>
#include <velmora/ElementGF2Extension.h>
#include <velmora/ElementPrime.h>
#include <velmora/Monomial.h>
#include <velmora/Polynomial.h>
#include <velmora/libvelmora.h>

namespace velmora_test {

// Either prime is set, or generator and modulus are. An empty modulus is what marks a prime field
// for the functions below.
struct SystemData {
    std::string name;
    std::vector<std::string> variables;
    std::string field;  // "p", "2" or "GF(2)[t]/(P)"
    std::vector<std::string> generators;
    std::vector<std::string> expected;  // lines of NAME.gb
    long prime = 0;                     // for prime fields
    std::string generator, modulus;     // for GF(2^n)
};

inline std::string trimmed(const std::string& s) {
    // isspace is undefined for negative values, hence the casts to unsigned char. A blank string
    // ends with b == e and yields "".
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

inline SystemData readSystem(const std::string& name) {
    SystemData d;
    d.name = name;
    std::ifstream in(std::string(VELMORA_TEST_DATA) + "/" + name + ".sys");
    if (!in) throw std::runtime_error("cannot read " + name + ".sys");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        std::string t = trimmed(line);
        // A '#' counts as a comment mark only at the start of a trimmed line; later in a line it
        // stays in the text.
        if (t.empty() || t[0] == '#') continue;
        lines.push_back(t);
    }
    // at() makes a file with fewer than two useful lines throw std::out_of_range instead of
    // reading past the vector.
    std::stringstream vars(lines.at(0));
    for (std::string v; std::getline(vars, v, ',');) d.variables.push_back(trimmed(v));
    d.field = lines.at(1);
    // The lines are joined before splitting at commas, so one generator may span several lines.
    // Blank pieces are dropped, which permits a comma after the last generator.
    std::string body;
    for (std::size_t i = 2; i < lines.size(); ++i) body += lines[i] + "\n";
    std::stringstream gens(body);
    for (std::string g; std::getline(gens, g, ',');)
        if (!trimmed(g).empty()) d.generators.push_back(trimmed(g));
    if (d.field.rfind("GF(2)[", 0) == 0) {
        // For "GF(2)[t]/(t^2+t+1)", close is 7 and the size 18: the generator is substr(6, 1) =
        // "t", and the modulus is substr(10, 7) = "t^2+t+1", without "]/(" and the final ")".
        std::size_t close = d.field.find(']');
        d.generator = d.field.substr(6, close - 6);
        d.modulus = d.field.substr(close + 3, d.field.size() - close - 4);
    } else {
        d.prime = std::stol(d.field);
    }
    std::ifstream gb(std::string(VELMORA_TEST_DATA) + "/" + name + ".gb");
    for (std::string line; std::getline(gb, line);)
        if (!trimmed(line).empty()) d.expected.push_back(trimmed(line));
    // A basis file holding just "0" stands for the zero ideal, which is kept as an empty list.
    if (d.expected.size() == 1 && d.expected[0] == "0") d.expected.clear();
    return d;
}

// The basis computed by the entry function for the system's field; GF(2) goes through
// groebnerBasisGF2F4 unless viaPrime is set.
inline std::vector<std::string> computeSystem(const SystemData& d, int threads, bool viaPrime = false) {
    // The modulus is tested first because prime stays 0 for an extension field.
    if (!d.modulus.empty())
        return groebnerBasisGF2ExtensionF4(d.modulus, int(d.variables.size()), d.variables, d.generator,
                                           d.generators, threads, 0);
    if (d.prime == 2 && !viaPrime)
        return groebnerBasisGF2F4(int(d.variables.size()), d.variables, d.generators, threads, 0);
    return groebnerBasisF4(d.prime, int(d.variables.size()), d.variables, d.generators, threads, 0);
}

// x0, x1, ..., x(n-1).
inline std::vector<std::string> variableNames(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("x" + std::to_string(i));
    return v;
}

// Katsura-n in x0..xn: its step matrices grow quickly with n (n = 8: about 1100 x 1200).
inline std::vector<std::string> katsura(int n) {
    std::vector<std::string> system;
    for (int m = 0; m < n; ++m) {
        // The key puts the larger index first, so x1*x2 and x2*x1 fall into one term and their
        // counts add up. For n = 2, m = 1, l = -1 and 2 give {2,1} twice, l = 0 and 1 give {1,0}
        // twice, and l = -2 is skipped because |m - l| = 3.
        std::map<std::pair<int, int>, int> terms;
        for (int l = -n; l <= n; ++l) {
            const int a = std::abs(l), b = std::abs(m - l);
            if (b <= n) ++terms[{std::max(a, b), std::min(a, b)}];
        }
        std::string p;
        for (const auto& t : terms)
            p += std::to_string(t.second) + "*x" + std::to_string(t.first.first) + "*x" +
                 std::to_string(t.first.second) + "+";
        system.push_back(p + "-x" + std::to_string(m));
    }
    std::string linear = "x0";
    for (int i = 1; i <= n; ++i) linear += "+2*x" + std::to_string(i);
    system.push_back(linear + "-1");
    return system;
}

// The caller must have set the modulus of T before this runs, since parsing and normalize work in
// that field. Monomial state is freed on entry, to drop what an earlier computation left, and
// again on exit. Each polynomial is local to the loop body, so it is destroyed before that last
// call.
template <typename T>
std::vector<std::string> canonicalIn(const std::vector<std::string>& names, const std::vector<std::string>& polys) {
    F4::Monomial::freeMonomial();
    F4::Monomial::initMonomial(int(names.size()), 1);
    auto* vars = new std::string[names.size()];
    for (std::size_t i = 0; i < names.size(); ++i) vars[i] = names[i];
    F4::Monomial::setVariable(vars);
    std::vector<std::string> out;
    for (const std::string& text : polys) {
        F4::Polynomial<T> p(text);
        if (p.isZeroPolynomial()) {
            out.push_back("0");
            continue;
        }
        p.normalize();
        std::ostringstream os;
        p.printPolynomial(os);
        out.push_back(os.str());
    }
    F4::Monomial::freeMonomial();
    // Sorting the printed text makes the result independent of the order in which the basis was
    // delivered.
    std::sort(out.begin(), out.end());
    return out;
}

// Sets the field statics for the system (as the entry function does) and canonicalises.
inline std::vector<std::string> canonical(const SystemData& d, const std::vector<std::string>& polys) {
    if (!d.modulus.empty()) {
        using Wide = F4::ElementGF2Extension<unsigned long>;
        // The widest type is set up first because its MASK_BIT selects the word size: 8 selects
        // unsigned short, 20 unsigned int, 40 unsigned long. Statics belong to one instantiation,
        // so a narrower type needs its own name and modulus.
        Wide::VARIABLE_NAME = d.generator;
        Wide::setModulo(d.modulus);
        const int n = int(Wide::MASK_BIT);
        if (n < 16) {
            F4::ElementGF2Extension<unsigned short>::VARIABLE_NAME = d.generator;
            F4::ElementGF2Extension<unsigned short>::setModulo(d.modulus);
            return canonicalIn<F4::ElementGF2Extension<unsigned short>>(d.variables, polys);
        }
        if (n < 32) {
            F4::ElementGF2Extension<unsigned int>::VARIABLE_NAME = d.generator;
            F4::ElementGF2Extension<unsigned int>::setModulo(d.modulus);
            return canonicalIn<F4::ElementGF2Extension<unsigned int>>(d.variables, polys);
        }
        return canonicalIn<Wide>(d.variables, polys);
    }
    if (d.prime == 2) return canonicalIn<F4::ElementGF2>(d.variables, polys);
    // The prime selects the coefficient type in the same way: 251 uses short, 65521 int and
    // 4294967291 long.
    if (d.prime <= 251) {
        F4::ElementPrime<short>::setModulo(short(d.prime));
        return canonicalIn<F4::ElementPrime<short>>(d.variables, polys);
    }
    if (d.prime <= 65521) {
        F4::ElementPrime<int>::setModulo(int(d.prime));
        return canonicalIn<F4::ElementPrime<int>>(d.variables, polys);
    }
    F4::ElementPrime<long>::setModulo(d.prime);
    return canonicalIn<F4::ElementPrime<long>>(d.variables, polys);
}

}  // namespace velmora_test

#endif
