// Recording the trace of a computation: for every step, the rows to reduce that gave new
// pivots, the reducers they need (a reducer is needed when a needed row has an entry in its
// column; reducer columns only point forward, so one pass in column order closes the set),
// and the columns those rows use, numbered anew in the step's order.

#include <velmora/F4Trace.h>

#include <algorithm>
#include <numeric>

namespace F4 {
namespace {

// Records which rows and columns of each step contributed to its result, so that the trace holds
// row structure and monomials but no coefficients. traceInputs comes first, traceStep then appends
// one step at a time through recordMatrix, and either traceInterReduction or traceUnit closes the
// trace. The steps share trace.valid: once a check clears it, the later step recorders return at
// once. The reduction must have filled trace.pivotRows for the same matrix before recordMatrix
// reads it, and the polynomials must still be the ones the matrix was built from.
template <class Field>
void recordMatrix(F4Context<Field>& ctx, const SymbolicStep& symbolic,
                  const StepMatrix<typename FieldTraits<Field>::Coefficient>& matrix,
                  const SparseRowSet<typename FieldTraits<Field>::Coefficient>& result, TraceStep& out) {
    using C = typename FieldTraits<Field>::Coefficient;
    F4Trace& trace = *ctx.trace;
    const SparseStep<C>& step = matrix.step;
    const std::uint32_t width = step.width, nbPivots = step.nbPivots;
    // The symbolic step and the matrix are read below with the same row and column indices, so
    // their sizes have to agree before anything is indexed.
    if (trace.pivotRows.size() != step.rows.size() || symbolic.rows.size() != step.rows.size() ||
        symbolic.reducers.size() != step.reducers.size() || matrix.columnMonomial.size() != width) {
        trace.valid = false;
        return;
    }
    std::vector<std::uint8_t> used(width, 0);
    auto use = [&used](const SparseRowView<C>& row) {
        for (std::uint32_t k = 0; k < row.size; ++k) used[row.columns[k]] = 1;
    };
    for (std::size_t i = 0; i < step.rows.size(); ++i)
        if (trace.pivotRows[i]) use(step.rows[i]);
    // The marks grow while the loop runs: if reducer 0 has columns 0 and 2, it marks column 2, and
    // reducer 2 is then taken when c gets there.
    for (std::uint32_t c = 0; c < nbPivots; ++c)
        if (used[c]) use(step.reducers[c]);
    std::vector<std::uint32_t> index(width, 0);
    std::uint32_t n = 0;
    // Used columns 0, 2 and 5 become 0, 1 and 2, and n ends at 3. An unused column keeps index 0,
    // so index may only be read where used is set.
    for (std::uint32_t c = 0; c < width; ++c)
        if (used[c]) index[c] = n++;
    out.width = n;

    // Indexed by monomial id. The extra half spares a resize at each small growth of the table.
    if (trace.columnOf.size() < ctx.table.size()) trace.columnOf.resize(ctx.table.size() + ctx.table.size() / 2);
    // Only the monomials of this step are written; other entries may still hold columns of earlier
    // steps.
    for (std::uint32_t c = 0; c < width; ++c) trace.columnOf[matrix.columnMonomial[c]] = c;
    std::vector<std::uint32_t> original, order;
    // The row as the matrix has it (in the order of the element's terms, or sorted by column)
    // against the element's terms times the multiplier: the order that takes one to the other,
    // checked entry for entry.
    auto record = [&](const StepRow& row, const SparseRowView<C>& view, std::vector<TraceRow>& to) {
        const SparsePolynomial<C>& g = ctx.polynomials[row.polynomial];
        const std::size_t size = g.monomials.size();
        // Checked before the loop below reads size entries of the view and of symbolic.terms.
        if (view.size != size || row.begin + size > symbolic.terms.size()) {
            trace.valid = false;
            return;
        }
        original.resize(size);
        bool kept = true;
        for (std::size_t k = 0; k < size; ++k) {
            original[k] = trace.columnOf[symbolic.terms[row.begin + k]];
            kept = kept && original[k] == view.columns[k];
        }
        // The row's offset is the present end of trace.columns, so this must be built before the
        // columns are pushed.
        TraceRow traced{row.polynomial, std::uint32_t(size), trace.columns.size(), TraceRow::NO_ORDER};
        order.resize(size);
        std::iota(order.begin(), order.end(), 0u);
        if (!kept) {
            // The order lists term positions by increasing column: for original = 5, 2, 7 it is 1,
            // 0, 2, which reads the columns as 2, 5, 7. Rows that kept their term order store
            // nothing and stay at NO_ORDER.
            std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return original[a] < original[b]; });
            traced.order = trace.orders.size();
            trace.orders.insert(trace.orders.end(), order.begin(), order.end());
        }
        for (std::size_t k = 0; k < size; ++k) {
            const std::uint32_t from = order[k];
            // Each entry of the view is compared with the term that the order assigns to it.
            // Without a coefficient array only the columns are compared.
            if (original[from] != view.columns[k] ||
                (view.coefficients && !(view.coefficients[k] == g.coefficients[from]))) {
                trace.valid = false;
                return;
            }
            trace.columns.push_back(index[view.columns[k]]);
        }
        to.push_back(traced);
    };
    // Needed reducers are recorded in column order, so the position of a reducer in out.reducers
    // equals the new number of its pivot column.
    for (std::uint32_t c = 0; c < nbPivots; ++c)
        if (used[c]) record(symbolic.reducers[c], step.reducers[c], out.reducers);
    for (std::size_t i = 0; i < step.rows.size(); ++i)
        if (trace.pivotRows[i]) record(symbolic.rows[i], step.rows[i], out.rows);
    // These follow the needed pivots in the new numbering: otherMonomials[k] belongs to column
    // out.reducers.size() + k.
    for (std::uint32_t c = nbPivots; c < width; ++c)
        if (used[c]) out.otherMonomials.push_back(matrix.columnMonomial[c]);
    for (std::size_t r = 0; r < result.size(); ++r) {
        const std::uint32_t lead = result.columns[result.offsets[r]];
        if (result.offsets[r + 1] == result.offsets[r] || !used[lead]) {
            trace.valid = false;
            return;
        }
        // A combination of the recorded rows has entries in used columns only, so an entry
        // elsewhere shows that the recorded rows cannot give this result.
        for (std::size_t k = result.offsets[r]; k < result.offsets[r + 1]; ++k)
            if (!used[result.columns[k]]) trace.valid = false;
        out.leads.push_back(index[lead]);
    }
}

// The recording's scratch arrays, freed once the computation has ended.
void releaseScratch(F4Trace& trace) {
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<std::uint8_t>().swap(trace.pivotRows);
    std::vector<std::uint32_t>().swap(trace.columnOf);
}

}  // namespace

// Sums capacities rather than sizes, since reserved room takes memory too. The final step is
// counted with the same formula as the others.
std::size_t F4Trace::memoryBytes() const {
    std::size_t bytes = table.memoryBytes() + (columns.capacity() + orders.capacity()) * sizeof(std::uint32_t);
    for (const std::vector<MonomialTable::Id>& p : polynomials) bytes += p.capacity() * sizeof(MonomialTable::Id);
    auto stepBytes = [](const TraceStep& s) {
        return (s.reducers.capacity() + s.rows.capacity()) * sizeof(TraceRow) +
               (s.otherMonomials.capacity() + s.leads.capacity()) * sizeof(std::uint32_t);
    };
    for (const TraceStep& s : steps) bytes += stepBytes(s);
    return bytes + stepBytes(final);
}

// Keeps the monomials of the inputs under the same indices as in ctx.polynomials. traceStep relies
// on this match when it checks the indices of new elements.
template <class Field>
void traceInputs(F4Context<Field>& ctx) {
    F4Trace& trace = *ctx.trace;
    for (const auto& p : ctx.polynomials) trace.polynomials.push_back(p.monomials);
    trace.nbInputs = ctx.polynomials.size();
}

template <class Field>
void traceStep(F4Context<Field>& ctx, const SymbolicStep& symbolic,
               const StepMatrix<typename FieldTraits<Field>::Coefficient>& matrix,
               const SparseRowSet<typename FieldTraits<Field>::Coefficient>& result,
               const std::vector<std::uint32_t>& added) {
    F4Trace& trace = *ctx.trace;
    if (!trace.valid) return;
    trace.steps.emplace_back();
    recordMatrix(ctx, symbolic, matrix, result, trace.steps.back());
    if (added.size() != result.size()) trace.valid = false;
    for (std::uint32_t g : added) {
        // New elements must continue the numbering without a gap: with 5 polynomials traced, added
        // has to be 5, 6 and so on. Otherwise the indices stored in TraceRow would name the wrong
        // monomial lists.
        if (g != trace.polynomials.size()) trace.valid = false;
        trace.polynomials.push_back(ctx.polynomials[g].monomials);
    }
}

template <class Field>
void traceInterReduction(F4Context<Field>& ctx, const SymbolicStep& symbolic,
                         const StepMatrix<typename FieldTraits<Field>::Coefficient>& matrix,
                         const SparseRowSet<typename FieldTraits<Field>::Coefficient>& result) {
    F4Trace& trace = *ctx.trace;
    if (!trace.valid) return;
    recordMatrix(ctx, symbolic, matrix, result, trace.final);
    // recordMatrix reports failure only through trace.valid, so it is tested again before the
    // basis is stored.
    if (!trace.valid) return;
    trace.basis = ctx.basis;
    trace.basisResult.clear();
    std::vector<MonomialTable::Id> leadMonomials;
    for (std::size_t r = 0; r < result.size(); ++r)
        leadMonomials.push_back(matrix.columnMonomial[result.columns[result.offsets[r]]]);
    // Links basis elements to result rows by leading monomial, since the two orders may differ. If
    // the result rows lead with m7, m3 and the basis with m3, m7, basisResult becomes 1, 0.
    for (MonomialTable::Id lead : ctx.basisLead) {
        const auto it = std::find(leadMonomials.begin(), leadMonomials.end(), lead);
        if (it == leadMonomials.end()) {
            trace.valid = false;
            return;
        }
        trace.basisResult.push_back(std::uint32_t(it - leadMonomials.begin()));
    }
    // Set only after a result row was found for every basis element.
    trace.complete = true;
    releaseScratch(trace);
}

// Closes the trace when the basis holds an element whose leading monomial has degree 0. If several
// do, the last one is kept; if none does and unit is still NO_UNIT, the trace is not complete.
template <class Field>
void traceUnit(F4Context<Field>& ctx) {
    F4Trace& trace = *ctx.trace;
    for (std::uint32_t g : ctx.basis)
        if (ctx.table.degree(ctx.polynomials[g].lead()) == 0) trace.unit = g;
    trace.complete = trace.unit != F4Trace::NO_UNIT;
    releaseScratch(trace);
}

// The coefficient type in each signature has to equal FieldTraits<Field>::Coefficient: 32 bits for
// PrimeField, 8 for BinaryField and 64 for BinaryExtensionField.
template void traceInputs<PrimeField>(F4Context<PrimeField>&);
template void traceStep<PrimeField>(F4Context<PrimeField>&, const SymbolicStep&, const StepMatrix<std::uint32_t>&,
                             const SparseRowSet<std::uint32_t>&, const std::vector<std::uint32_t>&);
template void traceInterReduction<PrimeField>(F4Context<PrimeField>&, const SymbolicStep&, const StepMatrix<std::uint32_t>&,
                                       const SparseRowSet<std::uint32_t>&);
template void traceUnit<PrimeField>(F4Context<PrimeField>&);
template void traceInputs<BinaryField>(F4Context<BinaryField>&);
template void traceStep<BinaryField>(F4Context<BinaryField>&, const SymbolicStep&, const StepMatrix<std::uint8_t>&,
                             const SparseRowSet<std::uint8_t>&, const std::vector<std::uint32_t>&);
template void traceInterReduction<BinaryField>(F4Context<BinaryField>&, const SymbolicStep&, const StepMatrix<std::uint8_t>&,
                                       const SparseRowSet<std::uint8_t>&);
template void traceUnit<BinaryField>(F4Context<BinaryField>&);
template void traceInputs<BinaryExtensionField>(F4Context<BinaryExtensionField>&);
template void traceStep<BinaryExtensionField>(F4Context<BinaryExtensionField>&, const SymbolicStep&, const StepMatrix<std::uint64_t>&,
                             const SparseRowSet<std::uint64_t>&, const std::vector<std::uint32_t>&);
template void traceInterReduction<BinaryExtensionField>(F4Context<BinaryExtensionField>&, const SymbolicStep&, const StepMatrix<std::uint64_t>&,
                                       const SparseRowSet<std::uint64_t>&);
template void traceUnit<BinaryExtensionField>(F4Context<BinaryExtensionField>&);

}  // namespace F4
