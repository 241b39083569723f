/*
 * Keeps a decoded record for each monomial number and a table of the products by monomials of
 * degree at most 1. setMonomialArray follows Monomial's counting table: when that has grown, it
 * decodes the new numbers into a fresh block of exponents and then widens the product table.
 * Products outside the table are computed from the exponents by multiplyMonomial, which may grow
 * the counting table, so the array is brought up to date afterwards. The variable count, weights
 * and counting table are Monomial's class-wide state, set up by the constructors and released by
 * the destructor.
 */
#include <velmora/MonomialArray.h>

#include <omp.h>

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>

#include <velmora/MemoryBudget.h>
#include <velmora/Settings.h>

namespace F4 {

// Decodes nothing yet: records and products first appear when setMonomialArray runs.
MonomialArray::MonomialArray(int nbVariable, int capacity) : _nbVariable(nbVariable) {
    Monomial::initMonomial(nbVariable, 0);
    _monomialArray.reserve(std::size_t(capacity > 0 ? capacity : 0));
}

MonomialArray::MonomialArray(int nbVariable, int capacity, int degree) : _nbVariable(nbVariable) {
    // The product table has one row per monomial of degree at most 1, so the counting
    // table must reach degree 1 before the first extension.
    if (degree < 1) degree = 1;
    Monomial::initMonomial(nbVariable, degree);
    _monomialArray.reserve(std::size_t(capacity > 0 ? capacity : 0));
    setMonomialArray();
}

// The exponent blocks belong to the array and the records only point into them. freeMonomial
// clears state that is not per array, so other users of Monomial lose their tables here as well.
MonomialArray::~MonomialArray() {
    for (int k = 0; k < _varlistIndex; ++k) delete[] _varlistBlocks[std::size_t(k)];
    _varlistBlocks.clear();
    freeTabulatedProduct();
    Monomial::freeMonomial();
}

// Each extension gets its own block and earlier blocks never move, so exponent pointers stay valid
// while the vector of records may be reallocated. Going from degree 1 to 2 with two variables adds
// 6 - 3 = 3 monomials in 6 bytes, and record 4 starts at byte (4 - 3) * 2 = 2.
void MonomialArray::setMonomialArray() {
    const std::uint64_t count = std::uint64_t(Monomial::getNbMonomial());
    if (_sizeMonomialArray >= count) return;
    const std::uint64_t added = count - _sizeMonomialArray;
    if (VERBOSE > 1)
        std::cout << "MonomialArray: " << added << " new monomials, "
                  << double(added) * double(_nbVariable + 16) / 1000000
                  << " Mo reserved for _monomialArray, varlistIndex = " << _varlistIndex << std::endl;
    const std::uint64_t blockBytes = added * std::uint64_t(_nbVariable > 0 ? _nbVariable : 1);
    // The exponent block, and the records as the vector may reallocate them.
    checkAllocation(std::size_t(blockBytes + (count > _monomialArray.capacity() ? count : 0) * sizeof(Monomial)));
    auto* block = new std::uint8_t[blockBytes];
    _varlistBlocks.push_back(block);
    ++_varlistIndex;
    _monomialArray.resize(count);
    for (std::uint64_t k = _sizeMonomialArray; k < count; ++k) {
        Monomial& m = _monomialArray[k];
        m.setVarlist(block + (k - _sizeMonomialArray) * std::uint64_t(_nbVariable));
        m.intToMonomial(int(k));
    }
    _sizeMonomialArray = count;
    // One degree is held back because the rows go up to degree 1: with a maximum of 4 the columns
    // stop at degree 3. The products then stay within the counting table, which the threads must
    // not extend.
    setTabulatedProduct(Monomial::getMaxDegree() - 1);
}

// Entry [r][c] is the number of the product of monomials r and c. The rows are fixed by the first
// call and later calls only append columns, whose records must already be decoded. With two
// variables of weight 1, [1][2] is x1 * x0, number 4.
void MonomialArray::setTabulatedProduct(int degree) {
    if (degree < 0) degree = 0;
    const int n = _nbVariable;
    if (!_tabulatedProduct) {
        _numMaxRow = Monomial::getNbMonomial(1, n + 1);
        _tabulatedProduct = new std::vector<int>[std::size_t(_numMaxRow)];
    }
    const int newColumns = Monomial::getNbMonomial(degree, n + 1);
    if (_numMaxColumn >= newColumns) return;
    std::chrono::steady_clock::time_point start;
    if (VERBOSE > 1) start = std::chrono::steady_clock::now();
    if (VERBOSE > 2) {
        std::cout << "Monomial::setTabulatedProduct: _numMaxRow: " << _numMaxRow << std::endl;
        std::cout << "Monomial::setTabulatedProduct: _numMaxColumn: " << _numMaxColumn << std::endl;
        std::cout << "Monomial::setTabulatedProduct: numMaxColumn (new): " << newColumns << std::endl;
    }
    const int oldColumns = _numMaxColumn;
    const int rows = _numMaxRow;
    std::vector<int>* table = _tabulatedProduct;
    Monomial* records = _monomialArray.data();
    // A few thousand products are computed faster than threads are woken.
    const bool small = long(rows) * long(newColumns - oldColumns) < PARALLEL_MIN_PRODUCTS;
    const int threads = NB_THREAD > 1 && !small ? NB_THREAD : 1;
    // Every row is grown here, on the calling thread: an allocation failure must not be
    // raised inside the parallel region, where nothing could catch it.
    std::size_t grownBytes = 0;
    // Only rows that must be reallocated count, at their full new size, because the old buffer
    // lives until its contents have moved.
    for (int r = 0; r < rows; ++r)
        if (table[r].capacity() < std::size_t(newColumns)) grownBytes += std::size_t(newColumns) * sizeof(int);
    checkAllocation(grownBytes);
    for (int r = 0; r < rows; ++r) table[r].reserve(std::size_t(newColumns));
#pragma omp parallel num_threads(threads)
    {
        // Contiguous row ranges: q rows each, one more for the first rows % threads.
        const int t = omp_get_thread_num(), nt = omp_get_num_threads();
        // The ranges follow the size of the team actually started. Ten rows on 4 threads give q =
        // 2 and extra = 2, so the ranges are 0-3, 3-6, 6-8 and 8-10, ends excluded. Each row has a
        // single writer, and so the appends need no lock.
        const int q = rows / nt, extra = rows % nt;
        const int from = t < extra ? t * (q + 1) : t * q + extra;
        const int to = from + (t < extra ? q + 1 : q);
        std::vector<std::uint8_t> scratch(std::size_t(n > 0 ? n : 1));
        for (int r = from; r < to; ++r) {
            std::vector<int>& row = table[r];
            const std::uint8_t* a = records[r]._varlist;
            for (int c = oldColumns; c < newColumns; ++c) {
                const std::uint8_t* b = records[c]._varlist;
                int deg = 0;
                bool overflow = false;
                for (int i = 0; i < n; ++i) {
                    int e = a[i] + b[i];
                    overflow |= e > Monomial::MAX_EXPONENT;
                    // Past the limit this byte may have wrapped, but then scratch is not used.
                    scratch[std::size_t(i)] = std::uint8_t(e);
                    deg += e;
                }
                // A product past the exponent limit is left to multNumMonomial, which
                // reports it; -1 marks it here.
                row.push_back(overflow ? -1 : Monomial::varlistToInt(scratch.data(), deg));
            }
        }
    }
    if (VERBOSE > 1) {
        auto ms = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                      .count() / 1000000;
        std::cout << "Monomial: products computed up to deg " << 1 << " x " << degree << " in " << ms << " ms"
                  << std::endl;
        std::cout << "Monomial: " << double(_numMaxRow) * (newColumns - oldColumns) * 4 / 1000000
                  << "Mo allocated for _tabulatedProduct " << std::endl;
    }
    // Set once the rows are filled, as the next extension starts appending at this column.
    _numMaxColumn = newColumns;
}

// Zeroing both sizes along with the pointer lets setTabulatedProduct start again from nothing.
void MonomialArray::freeTabulatedProduct() {
    delete[] _tabulatedProduct;
    _tabulatedProduct = nullptr;
    _numMaxRow = 0;
    _numMaxColumn = 0;
}

int MonomialArray::multNumMonomialSlow(int small, int big) {
    ensureDecoded(big);
    if (VERBOSE > 3)
        std::cout << "MonomialArray::MultNumMonomial: cannot use _tabulatedProduct, deg "
                  << _monomialArray[std::size_t(small)]._degree << " * " << _monomialArray[std::size_t(big)]._degree
                  << std::endl;
    // The number is taken before setMonomialArray runs, since that may reallocate the records
    // passed here. The update then gives the product its own record if the counting table grew.
    int product = multiplyMonomial(_monomialArray[std::size_t(small)], _monomialArray[std::size_t(big)]);
    setMonomialArray();
    return product;
}

// Works on exponents alone and leaves both factors unchanged. The result may be a number that no
// MonomialArray has decoded yet, because numberOf extends only the counting table.
int multiplyMonomial(const Monomial& a, const Monomial& b) {
    const int n = Monomial::getNbVariable();
    std::vector<std::uint8_t> sum(std::size_t(n > 0 ? n : 1));
    int degree = 0;
    for (int i = 0; i < n; ++i) {
        int e = a._varlist[i] + b._varlist[i];
        if (e > Monomial::MAX_EXPONENT)
            throw std::overflow_error("monomial product: exponent of variable " + std::to_string(i) + " above " +
                                      std::to_string(Monomial::MAX_EXPONENT));
        sum[std::size_t(i)] = std::uint8_t(e);
        degree += e * Monomial::getWeight()[i];
    }
    return Monomial::numberOf(sum.data(), degree, "Monomial: multiplyMonomial, increase max degree");
}

}  // namespace F4
