// Read-back: the reduced rows of a step become basis elements, compact arrays of monomial ids
// and coefficients, in the order of their leading columns (largest leading monomial first).

#include <velmora/F4Context.h>

namespace F4 {

// Returns the indices in ctx.polynomials of the new elements. With 10 polynomials present and
// offsets {0, 3, 3, 5}, rows 0 and 2 become polynomials 10 and 11, and the empty row 1 leaves no
// trace. The offsets need one more entry than there are rows.
template <class Field>
std::vector<std::uint32_t> readBack(F4Context<Field>& ctx, const StepMatrix<typename FieldTraits<Field>::Coefficient>& matrix,
                                    const SparseRowSet<typename FieldTraits<Field>::Coefficient>& result) {
    constexpr bool binary = std::is_same<Field, BinaryField>::value;
    std::vector<std::uint32_t> added;
    added.reserve(result.size());
    // Room for the largest possible number of new elements, so that the loop appends without
    // moving the existing polynomials.
    ctx.polynomials.reserve(ctx.polynomials.size() + result.size());
    for (std::size_t r = 0; r < result.size(); ++r) {
        const std::size_t begin = result.offsets[r], end = result.offsets[r + 1];
        if (begin == end) continue;
        ctx.polynomials.emplace_back();
        SparsePolynomial<typename FieldTraits<Field>::Coefficient>& g = ctx.polynomials.back();
        g.monomials.resize(end - begin);
        for (std::size_t k = begin; k < end; ++k) g.monomials[k - begin] = matrix.columnMonomial[result.columns[k]];
        // Over GF(2) a stored term can only have coefficient 1, so the array stays empty and the
        // monomials alone describe the polynomial.
        if (!binary) g.coefficients.assign(result.coefficients.begin() + std::ptrdiff_t(begin),
                                           result.coefficients.begin() + std::ptrdiff_t(end));
        added.push_back(std::uint32_t(ctx.polynomials.size() - 1));
    }
    return added;
}

// The template is defined in a source file, so other translation units can link only against the
// fields instantiated here; a new field needs its own line.
template std::vector<std::uint32_t> readBack<PrimeField>(F4Context<PrimeField>&, const StepMatrix<std::uint32_t>&,
                                                         const SparseRowSet<std::uint32_t>&);
template std::vector<std::uint32_t> readBack<BinaryField>(F4Context<BinaryField>&, const StepMatrix<std::uint8_t>&,
                                                          const SparseRowSet<std::uint8_t>&);
template std::vector<std::uint32_t> readBack<BinaryExtensionField>(F4Context<BinaryExtensionField>&,
                                                                   const StepMatrix<std::uint64_t>&,
                                                                   const SparseRowSet<std::uint64_t>&);

}  // namespace F4
