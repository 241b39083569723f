// The matrix of a step: columns are the monomials of the step, the reducers' leading
// monomials first (largest first), then the others (largest first), so that the step splits
// into the reducers' block A|B over the rows' block C|D.  A row u*g whose monomials keep
// their order under this numbering points at g's coefficient array; a row whose pivot and
// non-pivot monomials interleave has its entries sorted by column into storage of the step.

#include <velmora/F4Context.h>

#include <algorithm>
#include <limits>

#include <velmora/MemoryBudget.h>

namespace F4 {

template <class Field>
void buildStepMatrix(F4Context<Field>& ctx, SymbolicStep& step, StepMatrix<typename FieldTraits<Field>::Coefficient>& matrix) {
    using C = typename FieldTraits<Field>::Coefficient;
    constexpr bool binary = std::is_same<Field, BinaryField>::value;
    const MonomialTable& table = ctx.table;
    auto greater = [&table](MonomialTable::Id a, MonomialTable::Id b) { return table.greater(a, b); };

    std::sort(step.reducers.begin(), step.reducers.end(),
              [&table](const StepRow& a, const StepRow& b) { return table.greater(a.lead, b.lead); });
    step.pivotMonomials.clear();
    for (const StepRow& r : step.reducers) step.pivotMonomials.push_back(r.lead);
    std::vector<MonomialTable::Id> others;
    others.reserve(step.otherMonomials.size() - step.pivotMonomials.size());
    for (MonomialTable::Id m : step.otherMonomials)
        if (ctx.pivot[m] != ctx.stamp) others.push_back(m);
    std::sort(others.begin(), others.end(), greater);
    step.otherMonomials.swap(others);

    const std::uint32_t nbPivots = std::uint32_t(step.pivotMonomials.size());
    matrix.columnMonomial.clear();
    matrix.columnMonomial.reserve(nbPivots + step.otherMonomials.size());
    for (MonomialTable::Id m : step.pivotMonomials) matrix.columnMonomial.push_back(m);
    for (MonomialTable::Id m : step.otherMonomials) matrix.columnMonomial.push_back(m);
    for (std::uint32_t c = 0; c < matrix.columnMonomial.size(); ++c) ctx.column[matrix.columnMonomial[c]] = c;

    matrix.step = SparseStep<C>();
    matrix.step.width = std::uint32_t(matrix.columnMonomial.size());
    matrix.step.nbPivots = nbPivots;
    checkAllocation(step.terms.size() * (sizeof(std::uint32_t) + sizeof(C)) +
                    (step.reducers.size() + step.rows.size()) * sizeof(SparseRowView<C>));
    matrix.columns.assign(step.terms.size(), 0);
    matrix.ownCoefficients.clear();
    matrix.sharedRows = 0;
    matrix.entries = step.terms.size();

    constexpr std::size_t SHARED = std::numeric_limits<std::size_t>::max();
    struct Placed {
        std::size_t columns, coefficients;  // offsets; coefficients == SHARED: the polynomial's own array
    };
    std::vector<Placed> placed;
    placed.reserve(step.reducers.size() + step.rows.size());
    // Under the numbering, the pivot columns of a row increase among themselves and so do its
    // other columns; every pivot column is below every other one.  Sorting a row is therefore
    // moving its pivot entries to the front, keeping their order.
    std::vector<std::uint32_t> rest;
    std::vector<C> restCoefficients;
    std::size_t at = 0;
    auto place = [&](const StepRow& row) {
        const SparsePolynomial<C>& g = ctx.polynomials[row.polynomial];
        const std::size_t size = g.monomials.size();
        std::uint32_t* out = &matrix.columns[at];
        const MonomialTable::Id* terms = &step.terms[row.begin];
        bool interleaved = false, seenOther = false;
        for (std::size_t k = 0; k < size; ++k) {
            out[k] = ctx.column[terms[k]];
            if (out[k] >= nbPivots) seenOther = true;
            else if (seenOther) interleaved = true;
        }
        if (!interleaved) {
            ++matrix.sharedRows;
            placed.push_back(Placed{at, SHARED});
            at += size;
            return;
        }
        placed.push_back(Placed{at, binary ? SHARED : matrix.ownCoefficients.size()});
        rest.clear();
        restCoefficients.clear();
        std::size_t front = 0;
        for (std::size_t k = 0; k < size; ++k) {
            const std::uint32_t c = out[k];
            if (c < nbPivots) {
                out[front++] = c;
                if (!binary) matrix.ownCoefficients.push_back(g.coefficients[k]);
            } else {
                rest.push_back(c);
                if (!binary) restCoefficients.push_back(g.coefficients[k]);
            }
        }
        std::copy(rest.begin(), rest.end(), out + front);
        if (!binary) matrix.ownCoefficients.insert(matrix.ownCoefficients.end(), restCoefficients.begin(), restCoefficients.end());
        at += size;
    };
    for (const StepRow& r : step.reducers) place(r);
    for (const StepRow& r : step.rows) place(r);

    auto view = [&](const StepRow& row, const Placed& p) {
        const SparsePolynomial<C>& g = ctx.polynomials[row.polynomial];
        const C* coefficients = nullptr;
        if (!binary)
            coefficients = p.coefficients == SHARED ? g.coefficients.data() : &matrix.ownCoefficients[p.coefficients];
        return SparseRowView<C>{&matrix.columns[p.columns], coefficients, std::uint32_t(g.monomials.size())};
    };
    matrix.step.reducers.reserve(step.reducers.size());
    matrix.step.rows.reserve(step.rows.size());
    std::size_t k = 0;
    for (const StepRow& r : step.reducers) matrix.step.reducers.push_back(view(r, placed[k++]));
    for (const StepRow& r : step.rows) matrix.step.rows.push_back(view(r, placed[k++]));
}

template void buildStepMatrix<PrimeField>(F4Context<PrimeField>&, SymbolicStep&, StepMatrix<std::uint32_t>&);
template void buildStepMatrix<BinaryField>(F4Context<BinaryField>&, SymbolicStep&, StepMatrix<std::uint8_t>&);
template void buildStepMatrix<BinaryExtensionField>(F4Context<BinaryExtensionField>&, SymbolicStep&,
                                                    StepMatrix<std::uint64_t>&);

}  // namespace F4
