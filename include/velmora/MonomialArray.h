#ifndef VELMORA_MONOMIAL_ARRAY_H
#define VELMORA_MONOMIAL_ARRAY_H

#include <cstdint>
#include <vector>

#include "Monomial.h"

namespace F4 {

// The computation's table of decoded monomials, indexed by monomial number, and the table
// of tabulated products: row r (the monomials of degree at most 1: the constant and the
// variables), column c holds the number of (monomial r) * (monomial c), for every c of
// degree below the counting table's maximal degree.  Exponent vectors live in blocks that
// never move, one block per extension; records may move when the record vector grows.
// Destroying the table ends the process-wide monomial context (Monomial::freeMonomial).
class MonomialArray {
public:
    std::vector<Monomial> _monomialArray;
    std::vector<int>* _tabulatedProduct = nullptr;
    int _nbVariable = 0;
    std::uint64_t _sizeMonomialArray = 0;
    std::vector<std::uint8_t*> _varlistBlocks;
    int _varlistIndex = 0;
    int _numMaxRow = 0;
    int _numMaxColumn = 0;

    // An extension of the product table with fewer new entries than this runs on the
    // calling thread; tests lower it to run the parallel path on small tables.
    static inline long PARALLEL_MIN_PRODUCTS = 1L << 16;

    MonomialArray(int nbVariable, int capacity);
    MonomialArray(int nbVariable, int capacity, int degree);
    ~MonomialArray();
    MonomialArray(const MonomialArray&) = delete;
    MonomialArray& operator=(const MonomialArray&) = delete;

    void setMonomialArray();
    void setTabulatedProduct(int degree);
    void freeTabulatedProduct();

    Monomial* getNumMonomial(int number) {
        ensureDecoded(number);
        return &_monomialArray[std::size_t(number)];
    }
    Monomial& operator[](int number) {
        ensureDecoded(number);
        return _monomialArray[std::size_t(number)];
    }
    int getNumVarlist(int number, int i) {
        ensureDecoded(number);
        return _monomialArray[std::size_t(number)]._varlist[i];
    }

    // Number of the product of two monomial numbers: one look-up when the smaller is a
    // variable or 1 and the larger is inside the table; otherwise from the records.
    int multNumMonomial(int number1, int number2) {
        int small = number1 < number2 ? number1 : number2;
        int big = number1 < number2 ? number2 : number1;
        if (small < _numMaxRow && big < _numMaxColumn) {
            int product = _tabulatedProduct[small][std::size_t(big)];
            if (product >= 0) return product;
        }
        return multNumMonomialSlow(small, big);
    }

private:
    void ensureDecoded(int number) {
        if (std::uint64_t(number) >= _sizeMonomialArray) {
            Monomial::increaseNbMonomial(long(number) + 1);
            setMonomialArray();
        }
    }
    int multNumMonomialSlow(int small, int big);
};

// Number of the product of two records (grows the counting table when needed).
int multiplyMonomial(const Monomial& a, const Monomial& b);

}  // namespace F4

#endif
