// Product tables of the small extension fields and the multiply-accumulate kernels that
// read them.

#include <velmora/ExtensionProductTable.h>

#include <stdexcept>
#include <string>

namespace F4 {

namespace {

// x * t mod P, for x canonical.
inline std::uint64_t timesT(std::uint64_t x, std::uint64_t modulus, int degree) {
    x <<= 1;
    return (x >> degree) & 1 ? x ^ modulus : x;
}

// table[x] = xor of basis[j] over the bits j of x, for x < 2^bits: each entry is one xor away
// from the entry without its lowest bit.
template <typename U>
void spanTable(U* table, const std::uint64_t* basis, int bits) {
    table[0] = 0;
    for (std::uint32_t x = 1; x < (std::uint32_t(1) << bits); ++x)
        table[x] = U(table[x & (x - 1)] ^ basis[__builtin_ctz(x)]);
}

}  // namespace

ExtensionProductTable::ExtensionProductTable(std::uint64_t modulus, int degree)
    : _degree(degree), _products(std::size_t(256) << degree, 0) {
    if (degree < 1 || degree > maxDegree || (modulus >> degree) != 1)
        throw std::invalid_argument("ExtensionProductTable: no defining polynomial of degree " +
                                    std::to_string(degree) + " in 1.." + std::to_string(maxDegree));
    for (std::uint64_t v = 0; v < (std::uint64_t(1) << degree); ++v) {
        std::uint64_t basis[maxDegree];  // v * t^j mod P
        basis[0] = v;
        for (int j = 1; j < degree; ++j) basis[j] = timesT(basis[j - 1], modulus, degree);
        spanTable(&_products[std::size_t(v) << 8], basis, degree);
    }
}

void ExtensionSplitProducts::build(std::uint64_t v, std::uint64_t modulus, int degree) {
    std::uint64_t basis[maxDegree];  // v * t^j mod P
    basis[0] = v;
    for (int j = 1; j < degree; ++j) basis[j] = timesT(basis[j - 1], modulus, degree);
    spanTable(low, basis, 8);
    spanTable(high, basis + 8, degree - 8);
    for (int x = 1 << (degree - 8); x < 256; ++x) high[x] = 0;
}

}  // namespace F4
