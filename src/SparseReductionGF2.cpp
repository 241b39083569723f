// The step reduction over GF(2): rows are column lists, the accumulator holds one byte per
// column and elimination is an exclusive or (of whole rows, with the GF(2) row kernel, in
// a dense block).

#include "SparseReduction.h"

#include <velmora/BinaryRowKernels.h>

namespace F4 {
namespace sparse {
namespace {

struct BinaryPolicy {
    using Coefficient = std::uint8_t;
    using Accumulator = std::uint8_t;
    static constexpr bool hasCoefficients = false;

    std::uint8_t load(std::uint8_t) const { return 1; }
    std::uint8_t read(std::uint8_t a) const { return a; }
    bool canonical(std::uint8_t c) const { return c == 1; }
    std::uint8_t multiply(std::uint8_t a, std::uint8_t b) const { return a & b; }
    std::uint8_t inverse(std::uint8_t a) const { return a; }

    void eliminateDense(std::uint8_t* acc, const std::uint8_t* row, std::uint32_t count, std::uint8_t) const {
        xorRowGF2(acc, row, 0, int(count));
    }

    void eliminate(std::uint8_t* acc, const SparseRowView<std::uint8_t>& pivot, std::uint8_t) const {
        const std::uint32_t* columns = pivot.columns;
        for (std::uint32_t k = 1; k < pivot.size; ++k) acc[columns[k]] ^= 1;
    }
};

}  // namespace
}  // namespace sparse

template <>
SparseRowSet<std::uint8_t> reduceStep<BinaryField>(const SparseStep<std::uint8_t>& step,
                                                  const BinaryField&, int nbThread) {
    return sparse::reduceWith(sparse::BinaryPolicy{}, step, nbThread);
}

}  // namespace F4
