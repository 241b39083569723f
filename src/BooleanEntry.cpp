// Detection of the field equations among GF(2) generators, conversion to the Boolean ring, and
// the reduced basis in the polynomial ring as text.

#include "BooleanEntry.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <sstream>

#include <velmora/BooleanIdeal.h>
#include <velmora/Monomial.h>
#include <velmora/Settings.h>

namespace F4 {
namespace {

// Process-wide settings without locking: change them only while no other thread reads them.
bool enabled = true;
bool smallLoopsSerial = true;
int rowsPerPart = 0;

// A leading monomial of the polynomial-ring basis: square-free, or xi^2 (squared = i).
struct Leading {
    BooleanMonomial variables;
    // -1 when no variable is squared. Otherwise bit i is also set in variables, so that exponent
    // gives 1 + 1 = 2.
    int squared;
};

int exponent(const Leading& m, int i) { return int((m.variables >> i) & 1) + (m.squared == i ? 1 : 0); }

// Graded reverse lexicographic comparison, x0 largest.
bool greater(const Leading& a, const Leading& b, int n) {
    // The squared variable counts once more than its bit, so x0^2 has degree 2, like x0*x1.
    const int da = booleanDegree(a.variables) + (a.squared >= 0), db = booleanDegree(b.variables) + (b.squared >= 0);
    if (da != db) return da > db;
    // At equal degree, the monomial with the smaller exponent in the last differing variable is
    // larger. For x0^2 against x0*x1, x1 has exponents 0 and 1, so x0^2 wins.
    for (int i = n - 1; i >= 0; --i) {
        const int ea = exponent(a, i), eb = exponent(b, i);
        if (ea != eb) return ea < eb;
    }
    return false;
}

// The library's text of one term with coefficient 1, as Polynomial<T>::printTerms writes it.
void printTerm(std::ostream& os, BooleanMonomial m, int squared, int n) {
    // The name table may be null or hold empty names; such variables print as x and their index.
    // Exponents are written even when 1: x0*x2 gives (1*x0^1*x2^1), and the constant gives (1*1).
    const std::string* names = Monomial::getVariable();
    os << "(1*";
    bool first = true;
    for (int i = 0; i < n; ++i) {
        const int e = int((m >> i) & 1) + (squared == i ? 1 : 0);
        if (e == 0) continue;
        if (!first) os << '*';
        if (names && !names[i].empty()) os << names[i];
        else os << 'x' << i;
        os << '^' << e;
        first = false;
    }
    if (first) os << '1';
    os << ')';
}

}  // namespace

bool booleanPathEnabled() { return enabled; }
void setBooleanPathEnabled(bool on) { enabled = on; }

bool booleanSmallLoopsSerial() { return smallLoopsSerial; }
void setBooleanSmallLoopsSerial(bool serial) { smallLoopsSerial = serial; }

int booleanRowsPerPart() { return rowsPerPart; }
// Negative counts are stored as 0, so the getter never returns one.
void setBooleanRowsPerPart(int rows) { rowsPerPart = rows > 0 ? rows : 0; }

bool booleanGroebnerBasis(int nbVariable, const MonomialTable& table,
                          const std::vector<std::vector<MonomialTable::Id>>& generators,
                          std::vector<std::string>& basis) {
    if (!enabled || nbVariable < 1 || nbVariable > BOOLEAN_MAX_VARIABLES) return false;
    std::vector<BooleanPolynomial> boolean;
    boolean.reserve(generators.size());
    std::vector<bool> hasFieldEquation(std::size_t(nbVariable), false);
    for (const std::vector<MonomialTable::Id>& g : generators) {
        BooleanPolynomial p;
        // Exponents of the terms, to recognise xi^2 + xi.
        int squareOf = -1, linearOf = -1;
        bool other = false;
        for (MonomialTable::Id id : g) {
            const std::uint8_t* e = table.exponents(id);
            // In the Boolean ring xi^2 = xi, so any positive exponent becomes one bit and x0^3*x1
            // turns into x0*x1. This folding is valid only if all field equations are present,
            // which is checked after the loop.
            BooleanMonomial bits = 0;
            for (int i = 0; i < nbVariable; ++i)
                if (e[i] != 0) bits |= booleanVariable(i);
            p.push_back(bits);
            if (booleanDegree(bits) == 1) {
                // The degree is 1 here, so bits is not zero, as __builtin_ctzll requires.
                const int i = __builtin_ctzll(bits);
                if (e[i] == 2) squareOf = i;
                else if (e[i] == 1) linearOf = i;
                else other = true;
            } else {
                other = true;
            }
        }
        // Both terms must be powers of the same variable, one squared and one linear. x2^2 + x2
        // sets both indices to 2, whereas x2^2 + x1 or x2^2 + 1 does not qualify.
        if (g.size() == 2 && !other && squareOf >= 0 && squareOf == linearOf) hasFieldEquation[std::size_t(squareOf)] = true;
        booleanNormalize(p);
        if (!p.empty()) boolean.push_back(std::move(p));
    }
    // A single variable without its field equation rules out the Boolean ring. The basis argument
    // has not been touched yet, so the caller can go on with another method.
    if (std::find(hasFieldEquation.begin(), hasFieldEquation.end(), false) != hasFieldEquation.end()) return false;
    if (VERBOSE > 0)
        std::cout << "Field equations of every variable found: computing in the Boolean ring" << std::endl;

    // The ideal must stay alive until the text is written, because the entries below point into
    // its reduced basis.
    BooleanIdeal ideal(nbVariable, std::move(boolean), NB_THREAD);
    ideal.f4();

    // The basis in the polynomial ring: the Boolean basis and the field equations whose
    // leading monomial xi^2 is divisible by no leading monomial (neither xi nor 1).
    const std::vector<BooleanPolynomial>& reduced = ideal.reducedBasis();
    std::vector<bool> covered(std::size_t(nbVariable), false);
    bool one = false;
    for (const BooleanPolynomial& p : reduced) {
        // The first term is the leading one, and an empty bit set is the monomial 1. In that case
        // the ideal is the whole ring, and no field equation is added.
        if (p.front() == 0) one = true;
        else if (booleanDegree(p.front()) == 1) covered[std::size_t(__builtin_ctzll(p.front()))] = true;
    }
    struct Entry {
        Leading lead;
        const BooleanPolynomial* poly;  // nullptr: the field equation of lead.squared
    };
    std::vector<Entry> entries;
    for (const BooleanPolynomial& p : reduced) entries.push_back({Leading{p.front(), -1}, &p});
    if (!one)
        for (int i = 0; i < nbVariable; ++i)
            if (!covered[std::size_t(i)]) entries.push_back({Leading{booleanVariable(i), i}, nullptr});
    // With three variables and the Boolean basis {x0 + 1}, the field equations of x1 and x2 are
    // added, and sorting gives leading monomials x1^2, x2^2, x0.
    std::sort(entries.begin(), entries.end(),
              [&](const Entry& a, const Entry& b) { return greater(a.lead, b.lead, nbVariable); });

    basis.clear();
    std::ostringstream os;
    for (const Entry& e : entries) {
        // The stream is reused, so the previous polynomial's text has to be emptied first.
        os.str(std::string());
        if (e.poly) {
            bool first = true;
            for (BooleanMonomial t : *e.poly) {
                if (!first) os << " + ";
                printTerm(os, t, -1, nbVariable);
                first = false;
            }
        } else {
            // The same bit is printed twice, first with the square marked and then without it,
            // which gives (1*x1^2) + (1*x1^1) for i = 1.
            printTerm(os, e.lead.variables, e.lead.squared, nbVariable);
            os << " + ";
            printTerm(os, e.lead.variables, -1, nbVariable);
        }
        basis.push_back(os.str());
    }
    if (VERBOSE > 0)
        std::cout << "Groebner basis: " << basis.size() << " generators (" << ideal.steps() << " Boolean steps)" << std::endl;
    return true;
}

}  // namespace F4
