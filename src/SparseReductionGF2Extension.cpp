// The step reduction over GF(2^n).  Accumulators hold xors of unreduced carry-less
// products: below 2^(2n - 1), so 64-bit words for n <= 32 and 128-bit words above.  An
// entry is reduced modulo the defining polynomial once, when the scan reads its column.

#include "SparseReduction.h"

namespace F4 {
namespace sparse {
namespace {

// Reduction of a product of degree <= 2n - 2 modulo P of degree n: the part of degree >= n,
// h = a >> n (degree <= n - 2), is replaced by h * t^n mod P, looked up byte by byte:
// _tables[b][v] = v * t^(n + 8b) mod P.
class Reducer {
public:
    Reducer(std::uint64_t modulus, int degree) : _degree(degree), _mask((std::uint64_t(1) << degree) - 1) {
        std::uint64_t power[64];  // power[i] = t^(n + i) mod P
        power[0] = modulus & _mask;
        for (int i = 1; i < 64; ++i) power[i] = timesT(power[i - 1], modulus);
        _bytes = (degree - 1 + 7) / 8;
        for (int b = 0; b < _bytes; ++b)
            for (int v = 0; v < 256; ++v) {
                std::uint64_t r = 0;
                for (int j = 0; j < 8; ++j)
                    if (((v >> j) & 1) && 8 * b + j < degree - 1) r ^= power[8 * b + j];
                _tables[b][v] = r;
            }
    }

    template <typename A>
    std::uint64_t reduce(A a) const {
        std::uint64_t r = std::uint64_t(a) & _mask;
        const std::uint64_t high = std::uint64_t(a >> _degree);
        for (int b = 0; b < _bytes; ++b) r ^= _tables[b][(high >> (8 * b)) & 255];
        return r;
    }

    std::uint64_t timesT(std::uint64_t x, std::uint64_t modulus) const {
        x <<= 1;
        return (x >> _degree) & 1 ? (x ^ modulus) & _mask : x;
    }

private:
    int _degree;
    int _bytes;
    std::uint64_t _mask;
    std::uint64_t _tables[8][256];
};

template <typename A>
using CarrylessKernel = void (*)(A*, const std::uint32_t*, const std::uint64_t*, std::size_t,
                                 std::uint64_t, int);

template <typename A>
struct ExtensionPolicy {
    using Coefficient = std::uint64_t;
    using Accumulator = A;
    static constexpr bool hasCoefficients = true;

    const Reducer* reducer;
    CarrylessKernel<A> kernel;
    const std::uint32_t* identity;  // identity[k] == k, as long as the step is wide
    std::uint64_t modulus;
    int degree;

    A load(std::uint64_t c) const { return c; }
    std::uint64_t read(A a) const { return reducer->reduce(a); }
    bool canonical(std::uint64_t c) const { return (c >> degree) == 0; }

    std::uint64_t multiply(std::uint64_t a, std::uint64_t b) const {
        // Shift-and-add, reducing after every step: a stays below 2^n.
        std::uint64_t r = 0;
        for (; b; b >>= 1) {
            if (b & 1) r ^= a;
            a = reducer->timesT(a, modulus);
        }
        return r;
    }

    // Extended Euclid on polynomials: the invariants u * a = r (mod P), v * a = s (mod P).
    std::uint64_t inverse(std::uint64_t a) const {
        std::uint64_t r = modulus, s = a, u = 0, v = 1;
        while (s != 0) {
            const int shift = r == 0 ? -1 : __builtin_clzll(s) - __builtin_clzll(r);
            if (shift < 0) {
                std::swap(r, s);
                std::swap(u, v);
                continue;
            }
            r ^= s << shift;
            u ^= multiplyShift(v, shift);
        }
        if (r != 1)
            throw std::invalid_argument("reduceStep: the defining polynomial is not irreducible");
        return u;
    }

    // v * t^shift mod P.
    std::uint64_t multiplyShift(std::uint64_t v, int shift) const {
        for (int i = 0; i < shift; ++i) v = reducer->timesT(v, modulus);
        return v;
    }

    // A dense row is a sparse one whose columns are 0, 1, 2, ...
    void eliminateDense(A* acc, const std::uint64_t* row, std::uint32_t count, std::uint64_t v) const {
        kernel(acc, identity, row, count, v, degree);
    }

    void eliminate(A* acc, const SparseRowView<std::uint64_t>& pivot, std::uint64_t v) const {
        kernel(acc, pivot.columns + 1, pivot.coefficients + 1, pivot.size - 1, v, degree);
    }
};

}  // namespace
}  // namespace sparse

template <>
SparseRowSet<std::uint64_t> reduceStep<BinaryExtensionField>(const SparseStep<std::uint64_t>& step,
                                                            const BinaryExtensionField& field,
                                                            int nbThread) {
    const int n = field.degree;
    if (n < 1 || n > 63)
        throw std::invalid_argument("reduceStep: the degree " + std::to_string(n) +
                                    " of the extension is not in 1..63");
    if ((field.modulus >> n) != 1)
        throw std::invalid_argument("reduceStep: the defining polynomial does not have degree " +
                                    std::to_string(n));
    if ((field.modulus & 1) == 0 && n > 1)
        throw std::invalid_argument("reduceStep: the defining polynomial is divisible by t");
    const sparse::Reducer reducer(field.modulus, n);
    const bool pclmul = carrylessVariant() == CarrylessVariant::Pclmul;
    std::vector<std::uint32_t> identity(step.width);
    for (std::uint32_t k = 0; k < step.width; ++k) identity[k] = k;
    if (n <= 32)
        return sparse::reduceWith(
            sparse::ExtensionPolicy<std::uint64_t>{
                &reducer, pclmul ? addMulCarryless64Pclmul : addMulCarryless64Scalar, identity.data(),
                field.modulus, n},
            step, nbThread);
    return sparse::reduceWith(
        sparse::ExtensionPolicy<CarrylessWide>{
            &reducer, pclmul ? addMulCarryless128Pclmul : addMulCarryless128Scalar, identity.data(),
            field.modulus, n},
        step, nbThread);
}

}  // namespace F4
