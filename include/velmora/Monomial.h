#ifndef VELMORA_MONOMIAL_H
#define VELMORA_MONOMIAL_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace F4 {

// A monomial x0^e0 * ... * x(n-1)^e(n-1) as a record: its weighted degree and a pointer to
// n 8-bit exponents.  The exponent array is owned by hand: allocate() gives a fresh one,
// erase() frees it, setVarlist() points at memory owned elsewhere (the blocks of the
// monomial table).  Copy construction shares the array; copy assignment copies exponents
// into the target's own array; move assignment takes the source's array over.
//
// Every monomial also has a number: its position in the graded reverse lexicographic order
// (x0 > x1 > ... > x(n-1)), 0 for the constant 1.  The static members hold the process-wide
// context that numbering needs: the number of variables, their names and weights, and the
// counting table NB_MONOMIAL, where row d holds
//   N[d][0] = 0, N[d][i] = number of monomials of degree d in x0..x(i-1) (1 <= i <= n),
//   N[d][n+1] = number of monomials of degree at most d.
// Numbers are 32-bit: the table refuses (std::overflow_error) to count past 2^31 - 1.
class Monomial {
public:
    std::int16_t _degree = 0;
    std::uint8_t* _varlist = nullptr;

    static inline int NB_VARIABLE = 0;
    static inline std::string* VARS = nullptr;
    static inline int* WEIGHT = nullptr;
    static inline std::int16_t MAX_DEGREE = 0;
    static inline std::vector<int*> NB_MONOMIAL;

    // Largest exponent of one variable and largest degree of a monomial.
    static constexpr int MAX_EXPONENT = 255;
    static constexpr int MAX_TERM_DEGREE = 32767;

    // ---- context ----
    static void initMonomial(int nbVariable, int degree);
    static void freeMonomial();
    static void setNbVariable(int n) { NB_VARIABLE = n; }
    static int getNbVariable() { return NB_VARIABLE; }
    static void setVariable(std::string* names);
    static std::string* getVariable() { return VARS; }
    static void setWeight(int* weights);
    static int* getWeight() { return WEIGHT; }
    static std::int16_t getMaxDegree() { return MAX_DEGREE; }
    static int getNbMonomial() { return NB_MONOMIAL[MAX_DEGREE][NB_VARIABLE + 1]; }
    static int getNbMonomial(int row, int column) { return NB_MONOMIAL[row][column]; }
    static void setNbMonomial(std::int16_t degree);
    static void increaseNbMonomial(long count);
    static void freeNbMonomial();
    static int compareNumMonomial(int a, int b) { return a > b ? 1 : (a < b ? -1 : 0); }

    // Number of an exponent vector (grows the table when needed).
    static int varlistToInt(const std::uint8_t* exponents);
    // Number of the product of two exponent vectors (grows the table when needed); an
    // exponent above 255 raises std::overflow_error.
    static int varlistToInt(const std::uint8_t* exponents1, const std::uint8_t* exponents2);
    // Number of an exponent vector of known degree <= MAX_DEGREE; never grows the table,
    // so worker threads may call it.
    static int varlistToInt(const std::uint8_t* exponents, int degree) {
        if (degree == 0) return 0;
        const int n = NB_VARIABLE;
        int result = NB_MONOMIAL[degree - 1][n + 1];
        int r = degree - exponents[n - 1] * WEIGHT[n - 1];
        for (int i = n - 2; i >= 0 && r > 0; --i) {
            if (r >= WEIGHT[i + 1]) result += NB_MONOMIAL[r - WEIGHT[i + 1]][i + 2];
            r -= exponents[i] * WEIGHT[i];
        }
        return result;
    }

    // ---- records ----
    Monomial() = default;
    Monomial(const Monomial& other) = default;
    Monomial& operator=(const Monomial& other) {
        setMonomial(other);
        return *this;
    }
    Monomial& operator=(Monomial&& other) noexcept {
        if (this != &other) {
            delete[] _varlist;
            _varlist = other._varlist;
            _degree = other._degree;
            other._varlist = nullptr;
            other._degree = 0;
        }
        return *this;
    }

    void allocate();
    void erase();
    void setVarlist(std::uint8_t* varlist) { _varlist = varlist; }
    std::uint8_t* getVarlist() const { return _varlist; }
    int getVarlist(int i) const { return _varlist[i]; }
    std::int16_t getDegree() const { return _degree; }

    void setMonomial(const std::uint8_t* exponents);
    void setMonomial(const Monomial& other);
    // Reads the variable factors of one term's text (coefficient factors are skipped);
    // unknown names and malformed exponents raise the parser's exceptions.
    void setMonomial(const std::string& text);
    void setMonomial(int number) { intToMonomial(number); }
    void intToMonomial(int number);
    int monomialToInt() const;

    void setMonomialMultiply(const Monomial& a, const Monomial& b);
    void setMonomialDivide(const Monomial& a, const Monomial& b);
    Monomial& operator*=(const Monomial& m);
    Monomial& operator/=(const Monomial& m);
    void reset();

    bool isDivisible(const Monomial& m) const {
        if (m._degree > _degree) return false;
        for (int i = 0; i < NB_VARIABLE; ++i)
            if (_varlist[i] < m._varlist[i]) return false;
        return true;
    }

    int compareMonomial(const Monomial& m) const {
        if (_degree != m._degree) return _degree > m._degree ? 1 : -1;
        for (int i = NB_VARIABLE - 1; i >= 1; --i) {
            if (_varlist[i] > m._varlist[i]) return -1;
            if (_varlist[i] < m._varlist[i]) return 1;
        }
        return 0;
    }

    void printMonomial(std::ostream& os) const;

    // Numbering of an exponent vector of the given degree; grows the table when the degree
    // passes MAX_DEGREE (growthMessage printed at VERBOSE > 1).
    static int numberOf(const std::uint8_t* exponents, int degree, const char* growthMessage);
};

inline bool operator==(const Monomial& a, const Monomial& b) { return a.compareMonomial(b) == 0; }
inline bool operator>(const Monomial& a, const Monomial& b) { return a.compareMonomial(b) == 1; }
inline bool operator>=(const Monomial& a, const Monomial& b) { return a.compareMonomial(b) != -1; }
inline bool operator<(const Monomial& a, const Monomial& b) { return a.compareMonomial(b) == -1; }
inline bool operator<=(const Monomial& a, const Monomial& b) { return a.compareMonomial(b) != 1; }

std::ostream& operator<<(std::ostream& os, const Monomial& m);

}  // namespace F4

#endif
