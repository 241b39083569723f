// Final inter-reduction: the minimal basis as the rows of one more step, whose pivots are the
// monomials of their tails that a leading monomial divides; the reduced echelon form of the
// rows is the reduced basis.

#include <velmora/F4Context.h>
#include <velmora/F4Trace.h>

#include <stdexcept>
#include <unordered_map>

namespace F4 {

// Turns the basis into its reduced form in place: it drops elements with a redundant leading
// monomial, reduces the rest as one matrix, and moves each reduced row into the slot of the
// element with the same leading monomial. Indices in ctx.basis therefore stay valid for their
// leading monomials.
template <class Field>
void interReduce(F4Context<Field>& ctx) {
    MonomialTable& table = ctx.table;
    // Inputs may have leading monomials that an element which joined earlier divides.
    std::size_t kept = 0;
    // Leads x^2, x, y keep x and y. The leads must be distinct, since two equal ones would each
    // count as a divisor of the other.
    for (std::size_t k = 0; k < ctx.basis.size(); ++k) {
        bool redundant = false;
        for (std::size_t j = 0; j < ctx.basis.size() && !redundant; ++j)
            redundant = j != k && table.divides(ctx.basisLead[j], ctx.basisLead[k]);
        if (redundant) continue;
        ctx.basis[kept] = ctx.basis[k];
        ctx.basisLead[kept] = ctx.basisLead[k];
        ctx.basisBirth[kept] = ctx.basisBirth[k];
        ++kept;
    }
    ctx.basis.resize(kept);
    ctx.basisLead.resize(kept);
    ctx.basisBirth.resize(kept);

    SymbolicStep step;
    ++ctx.stamp;
    ctx.growMarks();
    for (std::uint32_t g : ctx.basis) {
        step.rows.push_back(StepRow{g, table.insert(ctx.scratch.data()), ctx.polynomials[g].lead(), step.terms.size()});
        const std::vector<MonomialTable::Id>& monomials = ctx.polynomials[g].monomials;
        step.terms.append(monomials.begin(), monomials.end());
    }
    // table.insert may have enlarged the table, and seen is indexed by monomial id.
    ctx.growMarks();
    for (MonomialTable::Id m : step.terms)
        if (ctx.seen[m] != ctx.stamp) {
            ctx.seen[m] = ctx.stamp;
            step.otherMonomials.push_back(m);
        }
    // Counted before symbolicPreprocessing can extend the step.
    step.pairRows = step.rows.size();
    step.pairMonomials = step.otherMonomials.size();
    symbolicPreprocessing(ctx, step, true);

    StepMatrix<typename FieldTraits<Field>::Coefficient> matrix;
    buildStepMatrix(ctx, step, matrix);
    ctx.lastHeight = matrix.step.reducers.size() + matrix.step.rows.size();
    ctx.lastWidth = matrix.step.width;
    // Set before reduceStep, because the trace reads the pivot rows right after it.
    if (ctx.trace) matrix.step.pivotRows = &ctx.trace->pivotRows;
    matrix.step.groupHistory = &ctx.groupHistory;
    const auto result = reduceStep<Field>(matrix.step, ctx.field, ctx.nbThread);
    ctx.lastRank = matrix.step.reducers.size() + result.size();
    // Must precede the moves below: the trace compares matrix rows with the coefficients of the
    // unreduced elements.
    if (ctx.trace) traceInterReduction(ctx, step, matrix, result);
    std::vector<std::uint32_t> reduced = readBack(ctx, matrix, result);
    std::unordered_map<MonomialTable::Id, std::uint32_t> byLead;
    for (std::uint32_t r : reduced) byLead.emplace(ctx.polynomials[r].lead(), r);
    for (std::size_t k = 0; k < ctx.basis.size(); ++k) {
        auto it = byLead.find(ctx.basisLead[k]);
        if (it == byLead.end()) throw std::logic_error("inter-reduction lost the basis element of a leading monomial");
        ctx.polynomials[ctx.basis[k]] = std::move(ctx.polynomials[it->second]);
    }
    // Drops the emptied slots at the end: with 10 polynomials and 3 rows read back, 13 shrinks to
    // 10.
    ctx.polynomials.resize(ctx.polynomials.size() - reduced.size());
}

template void interReduce<PrimeField>(F4Context<PrimeField>&);
template void interReduce<BinaryField>(F4Context<BinaryField>&);
template void interReduce<BinaryExtensionField>(F4Context<BinaryExtensionField>&);

}  // namespace F4
