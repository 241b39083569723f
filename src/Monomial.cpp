/*
 * Numbers monomials with ints, lower degrees first, and converts between such a number and an
 * array of byte exponents. Both directions rest on NB_MONOMIAL, a class-wide counting table built
 * from the number of variables and their weights and extended by whole degrees on demand.
 * initMonomial has to run before any conversion. Encoding goes through numberOf and decoding
 * through intToMonomial; either may extend the table, so both can write shared state, and they
 * take no lock. Products and quotients work on the exponents and keep the stored degree in step.
 */
#include <velmora/Monomial.h>

#include <climits>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include <velmora/Settings.h>
#include <velmora/TermTokenizer.h>

namespace F4 {

// Takes ownership of names, which must come from new[] or be null. The test keeps the array
// already held from being deleted when it is passed again.
void Monomial::setVariable(std::string* names) {
    if (VARS != names) delete[] VARS;
    VARS = names;
}

// Ownership works as in setVariable. Weights must be at least 1, because intToMonomial divides by
// them and setNbMonomial looks back by them. Rows already tabulated keep the counts of the
// previous weights.
void Monomial::setWeight(int* weights) {
    if (WEIGHT != weights) delete[] WEIGHT;
    WEIGHT = weights;
}

// With an unchanged variable count the names, weights and table survive and only missing degrees
// are added. A new count brings back the names x0, x1, ... and weights of 1.
void Monomial::initMonomial(int nbVariable, int degree) {
    if (nbVariable != NB_VARIABLE) {
        // The counting table depends on the number of variables: a stale one would give
        // wrong numbers, so it goes together with the old names and weights.
        freeNbMonomial();
        MAX_DEGREE = 0;
        setVariable(nullptr);
        setWeight(nullptr);
        NB_VARIABLE = nbVariable;
        auto* names = new std::string[std::size_t(nbVariable > 0 ? nbVariable : 0)];
        auto* weights = new int[std::size_t(nbVariable > 0 ? nbVariable : 0)];
        for (int i = 0; i < nbVariable; ++i) {
            names[i] = "x" + std::to_string(i);
            weights[i] = 1;
        }
        setVariable(names);
        setWeight(weights);
    }
    setNbMonomial(std::int16_t(degree));
    if (VERBOSE > 1) std::cout << "Monomial::initMonomial: allocation done ! " << std::endl << std::endl;
}

void Monomial::freeMonomial() {
    freeNbMonomial();
    setVariable(nullptr);
    setWeight(nullptr);
    MAX_DEGREE = 0;
    // Zero makes the next initMonomial with variables see a change, and so allocate names and
    // weights again.
    NB_VARIABLE = 0;
    if (VERBOSE > 1) std::cout << "Monomial::freeMonomial: liberation done ! " << std::endl;
}

void Monomial::freeNbMonomial() {
    for (int* row : NB_MONOMIAL) delete[] row;
    NB_MONOMIAL.clear();
}

// Row d, column i (1 to n) counts the monomials of weighted degree exactly d in the first i
// variables; column 0 is zero and column n + 1 counts those of degree at most d. For two variables
// of weight 1, rows 0, 1 and 2 are 0 1 1 1, then 0 1 2 3, then 0 1 3 6.
void Monomial::setNbMonomial(std::int16_t degree) {
    const int n = NB_VARIABLE;
    const bool empty = NB_MONOMIAL.empty();
    if (!empty && MAX_DEGREE >= degree) return;
    if (degree < 0) throw std::out_of_range("monomial table: negative degree " + std::to_string(degree));
    const int first = empty ? 0 : MAX_DEGREE + 1;
    const int newRows = degree - first + 1;

    // Fill the new rows in 64-bit arithmetic first: a count past 2^31 - 1 means the
    // monomials of this degree cannot all be numbered with 32-bit numbers.
    std::vector<std::vector<long long>> rows(std::size_t(newRows), std::vector<long long>(std::size_t(n + 2), 0));
    // Rows below first are in the permanent table and the others still in the 64-bit buffer; a
    // weight can reach back across that border.
    auto at = [&](int d, int i) -> long long {
        return d >= first ? rows[std::size_t(d - first)][std::size_t(i)] : NB_MONOMIAL[std::size_t(d)][i];
    };
    if (empty) {
        for (int i = 1; i <= n + 1; ++i) rows[0][std::size_t(i)] = 1;
    }
    const int start = empty ? 1 : first;
    for (int i = 1; i <= n; ++i) {
        for (int d = start; d <= degree; ++d) {
            // A monomial in the first i variables either lacks the last of them or is that
            // variable times one of lower degree. For d = 2, i = 2 and weights of 1 this gives 1 +
            // 2 = 3. Degrees must rise within a column, since the second term reads the same
            // column.
            long long v = at(d, i - 1);
            if (d >= WEIGHT[i - 1]) v += at(d - WEIGHT[i - 1], i);
            // Clamping just past INT_MAX keeps later sums far from the 64-bit limit while the
            // check below still sees the excess.
            rows[std::size_t(d - first)][std::size_t(i)] = v > INT_MAX ? (long long)INT_MAX + 1 : v;
        }
    }
    // The overflow is raised before NB_MONOMIAL is touched, so a refused degree leaves the earlier
    // rows and MAX_DEGREE as they were.
    for (int d = start; d <= degree; ++d) {
        long long v = at(d, n) + at(d - 1, n + 1);
        if (at(d, n) > INT_MAX || v > INT_MAX)
            throw std::overflow_error("monomial table: " + std::to_string(n) + " variables up to degree " +
                                      std::to_string(d) +
                                      " give more monomials than 32-bit monomial numbers can name");
        rows[std::size_t(d - first)][std::size_t(n + 1)] = v;
    }

    NB_MONOMIAL.reserve(std::size_t(10 * degree + 1));
    for (int r = 0; r < newRows; ++r) {
        int* row = new int[std::size_t(n + 2)];
        for (int i = 0; i <= n + 1; ++i) row[i] = int(rows[std::size_t(r)][std::size_t(i)]);
        NB_MONOMIAL.push_back(row);
    }
    if (VERBOSE > 1) {
        double bytes = double(degree + 1) * 8 + double(newRows) * (n + 2) * 4;
        std::cout << "Monomial: " << bytes / 1000000 << "Mo allocated for NB_MONOMIAL (MAXDEGREE = " << degree
                  << ")" << std::endl;
    }
    MAX_DEGREE = degree;
}

// Grows two degrees at a time. Without variables the count stays at 1, so a larger request ends in
// the exception.
void Monomial::increaseNbMonomial(long count) {
    while (getNbMonomial() < count) {
        if (MAX_DEGREE + 2 > MAX_TERM_DEGREE)
            throw std::overflow_error("monomial table: no monomial numbered " + std::to_string(count - 1));
        setNbMonomial(std::int16_t(MAX_DEGREE + 2));
    }
}

// The caller's degree must be the weighted sum of the exponents, as it selects the table row.
// Degree 0 is number 0 and needs no table.
int Monomial::numberOf(const std::uint8_t* exponents, int degree, const char* growthMessage) {
    if (degree == 0) return 0;
    if (degree > MAX_TERM_DEGREE)
        throw std::overflow_error("monomial degree " + std::to_string(degree) + " above " +
                                  std::to_string(MAX_TERM_DEGREE));
    if (degree > MAX_DEGREE) {
        if (VERBOSE > 1) std::cout << growthMessage << std::endl;
        setNbMonomial(std::int16_t(degree));
    }
    return varlistToInt(exponents, degree);
}

int Monomial::varlistToInt(const std::uint8_t* exponents) {
    int degree = 0;
    for (int i = 0; i < NB_VARIABLE; ++i) degree += exponents[i] * WEIGHT[i];
    return numberOf(exponents, degree, "Monomial: varlistToInt, increase max degree");
}

int Monomial::varlistToInt(const std::uint8_t* exponents1, const std::uint8_t* exponents2) {
    std::uint8_t scratch[256];
    std::vector<std::uint8_t> large;
    std::uint8_t* sum = scratch;
    // The stack buffer spares a heap allocation for up to 256 variables.
    if (NB_VARIABLE > 256) {
        large.resize(std::size_t(NB_VARIABLE));
        sum = large.data();
    }
    int degree = 0;
    for (int i = 0; i < NB_VARIABLE; ++i) {
        // The sum is tested as an int because a byte would wrap: 200 + 100 would be stored as 44.
        int e = exponents1[i] + exponents2[i];
        if (e > MAX_EXPONENT)
            throw std::overflow_error("monomial product: exponent of variable " + std::to_string(i) +
                                      " above " + std::to_string(MAX_EXPONENT));
        sum[i] = std::uint8_t(e);
        degree += e * WEIGHT[i];
    }
    return numberOf(sum, degree, "Monomial: monomialToInt, increase max degree");
}

int Monomial::monomialToInt() const {
    return numberOf(_varlist, _degree, "Monomial: monomialToInt, increase max degree");
}

// Overwrites the pointer without freeing it, so the object must not own exponents at this point.
void Monomial::allocate() {
    _varlist = new std::uint8_t[std::size_t(NB_VARIABLE > 0 ? NB_VARIABLE : 0)]();
    _degree = 0;
}

// Only for exponents obtained from allocate: a record whose exponents lie inside a MonomialArray
// block must not be erased.
void Monomial::erase() {
    delete[] _varlist;
    _varlist = nullptr;
    _degree = 0;
}

void Monomial::setMonomial(const std::uint8_t* exponents) {
    int degree = 0;
    for (int i = 0; i < NB_VARIABLE; ++i) {
        _varlist[i] = exponents[i];
        degree += exponents[i] * WEIGHT[i];
    }
    _degree = std::int16_t(degree);
}

void Monomial::setMonomial(const Monomial& other) {
    if (this == &other) return;
    _degree = other._degree;
    if (_varlist != other._varlist) std::memcpy(_varlist, other._varlist, std::size_t(NB_VARIABLE));
}

// Text without a term leaves the monomial 1, because the reset comes first; a second term is a
// syntax error.
void Monomial::setMonomial(const std::string& text) {
    TermTokenizer tokenizer(text, VARS, NB_VARIABLE, std::string(), false);
    TermValue term;
    term.clear(NB_VARIABLE);
    reset();
    if (!tokenizer.next(term)) return;
    TermValue extra;
    if (tokenizer.next(extra))
        tokenizer.failSyntax(0, "more than one term");
    setMonomial(term.exponents.data());
}

// Inverse of the numbering, written into exponents that must already be allocated. With two
// variables of weight 1, numbers 0 to 5 are 1, x1, x0, x1^2, x0*x1, x0^2.
void Monomial::intToMonomial(int number) {
    const int n = NB_VARIABLE;
    while (number >= getNbMonomial()) {
        if (MAX_DEGREE + 2 > MAX_TERM_DEGREE)
            throw std::overflow_error("monomial number " + std::to_string(number) + " out of range");
        setNbMonomial(std::int16_t(MAX_DEGREE + 2));
    }
    // The first cumulative count above number gives the degree, and b becomes the rank within that
    // degree. For number 4 the counts 1, 3, 6 give c = 2 and b = 4 - 3 = 1.
    int c = 0;
    while (NB_MONOMIAL[std::size_t(c)][n + 1] <= number) ++c;
    int b = c == 0 ? number : number - NB_MONOMIAL[std::size_t(c - 1)][n + 1];
    _degree = std::int16_t(c);
    for (int j = n - 1; j >= 1; --j) {
        const int w = WEIGHT[j];
        int k = c / w;
        // Larger exponents of variable j come first, so each step skips the monomials that share
        // exponent k, counted over the first j variables. For number 4, k = 2 skips one monomial,
        // b drops to 0 and k = 1 stays.
        while (b >= NB_MONOMIAL[std::size_t(c - k * w)][j]) {
            b -= NB_MONOMIAL[std::size_t(c - k * w)][j];
            --k;
        }
        _varlist[j] = std::uint8_t(k);
        c -= k * w;
    }
    // Whatever degree is left can only belong to variable 0.
    if (n > 0) _varlist[0] = std::uint8_t(c / WEIGHT[0]);
}

// The target may be a or b, since each position is read before it is written. After an exception
// the exponents before the failing one are already replaced.
void Monomial::setMonomialMultiply(const Monomial& a, const Monomial& b) {
    for (int i = 0; i < NB_VARIABLE; ++i) {
        int e = a._varlist[i] + b._varlist[i];
        if (e > MAX_EXPONENT)
            throw std::overflow_error("monomial product: exponent of variable " + std::to_string(i) +
                                      " above " + std::to_string(MAX_EXPONENT));
        _varlist[i] = std::uint8_t(e);
    }
    _degree = std::int16_t(a._degree + b._degree);
}

// b must divide a: nothing is checked, and 1 - 2 would be stored as 255.
void Monomial::setMonomialDivide(const Monomial& a, const Monomial& b) {
    for (int i = 0; i < NB_VARIABLE; ++i) _varlist[i] = std::uint8_t(a._varlist[i] - b._varlist[i]);
    _degree = std::int16_t(a._degree - b._degree);
}

Monomial& Monomial::operator*=(const Monomial& m) {
    for (int i = 0; i < NB_VARIABLE; ++i) {
        int e = _varlist[i] + m._varlist[i];
        if (e > MAX_EXPONENT)
            throw std::overflow_error("monomial product: exponent of variable " + std::to_string(i) +
                                      " above " + std::to_string(MAX_EXPONENT));
        _varlist[i] = std::uint8_t(e);
    }
    _degree = std::int16_t(_degree + m._degree);
    return *this;
}

Monomial& Monomial::operator/=(const Monomial& m) {
    int d = 0;
    for (int i = 0; i < NB_VARIABLE; ++i) {
        _varlist[i] = std::uint8_t(_varlist[i] - m._varlist[i]);
        d += m._varlist[i] * WEIGHT[i];
    }
    _degree = std::int16_t(_degree - d);
    return *this;
}

void Monomial::reset() {
    for (int i = 0; i < NB_VARIABLE; ++i) _varlist[i] = 0;
    _degree = 0;
}

// Exponents of 1 are written out too, as in x0^2*x3^1, and a monomial without variables prints as
// 1.
void Monomial::printMonomial(std::ostream& os) const {
    bool first = true;
    for (int i = 0; i < NB_VARIABLE; ++i) {
        if (_varlist[i] == 0) continue;
        if (!first) os << '*';
        if (VARS && !VARS[i].empty()) os << VARS[i];
        else os << 'x' << i;
        os << '^' << int(_varlist[i]);
        first = false;
    }
    if (first) os << '1';
}

std::ostream& operator<<(std::ostream& os, const Monomial& m) {
    m.printMonomial(os);
    return os;
}

}  // namespace F4
