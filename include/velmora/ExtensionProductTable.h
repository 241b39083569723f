#ifndef VELMORA_EXTENSION_PRODUCT_TABLE_H
#define VELMORA_EXTENSION_PRODUCT_TABLE_H

// Products in GF(2^n) = GF(2)[t]/(P) for small n by table lookup, used by the step reduction
// in place of carry-less multiplies: its accumulators then hold canonical field elements (one
// byte for n <= 8, two for n <= 16), xored together, and nothing is reduced when a column is read.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace F4 {

// For n <= 8: every product.  row(v)[c] = v * c mod P for canonical v and c.  Each row has
// 256 entries whatever n is (those of c >= 2^n are zero), so any byte indexes it.
class ExtensionProductTable {
public:
    static constexpr int maxDegree = 8;

    // P of degree n in 1..8 (bit n set, nothing above): std::invalid_argument otherwise.
    ExtensionProductTable(std::uint64_t modulus, int degree);

    int degree() const { return _degree; }
    const std::uint8_t* row(std::uint64_t v) const { return &_products[std::size_t(v & 255) << 8]; }

private:
    int _degree;
    std::vector<std::uint8_t> _products;  // 2^n rows of 256 bytes
};

// For n <= 16, the products by one multiplier v in two halves:
// v * c mod P = low[c & 255] ^ high[(c >> 8) & 255] for canonical c.
struct ExtensionSplitProducts {
    static constexpr int maxDegree = 16;

    std::uint16_t low[256];
    std::uint16_t high[256];

    // v canonical for P of degree n in 9..16 (the caller checks P); the entries of high for
    // multiples of t^(8 + j), j >= n - 8, are those of a non-canonical c and are left zero.
    void build(std::uint64_t v, std::uint64_t modulus, int degree);
};

// acc[columns[k]] ^= products[coefficients[k] & 255] for k < count: acc += v * row for
// products = ExtensionProductTable::row(v).  Columns of 16 or 32 bits, coefficients of 8 or 64.
template <typename Column, typename Coefficient>
void addMulProductRow8(std::uint8_t* acc, const Column* columns, const Coefficient* coefficients,
                       std::size_t count, const std::uint8_t* products) {
    for (std::size_t k = 0; k < count; ++k) acc[columns[k]] ^= products[std::uint8_t(coefficients[k])];
}

// acc[columns[k]] ^= v * coefficients[k] mod P for k < count, with the products of v in split.
// Columns of 16 or 32 bits, coefficients of 16 or 64.
template <typename Column, typename Coefficient>
void addMulSplitProducts16(std::uint16_t* acc, const Column* columns, const Coefficient* coefficients,
                           std::size_t count, const ExtensionSplitProducts& split) {
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t c = coefficients[k];
        acc[columns[k]] ^= std::uint16_t(split.low[c & 255] ^ split.high[(c >> 8) & 255]);
    }
}

}  // namespace F4

#endif
