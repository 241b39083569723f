#ifndef VELMORA_F4_TRACE_H
#define VELMORA_F4_TRACE_H

// The trace of one computation of the sparse engine, for replaying it modulo other primes.
//
// A computation modulo a prime records, for every step, the rows of its matrix that matter:
// the rows to reduce whose remainders became new pivots (the others reduced to zero) and the
// reducers those rows need, transitively; every row as a multiple of an element by position,
// with its columns in a numbering of the step's own, and the leading columns the reduction
// gave.  The final inter-reduction is recorded the same way.  Monomials are ids of the
// recorded computation's table, which the trace keeps: a replay only reads it, so replays
// modulo several primes run at once on one trace.
//
// A replay builds every step straight from the trace (no pair selection, no pair update, no
// symbolic preprocessing), reduces it and checks that the new leading monomials are exactly
// the recorded ones.  An element whose terms are a subset of the recorded ones (a coefficient
// that vanishes modulo this prime) still replays; a term the recording did not have, another
// number of new elements or another leading monomial ends the replay, and the caller computes
// that prime in full.  A replay that ends well gives what the full computation gives whenever
// the recorded prime and this one are both lucky; the trace of an unlucky prime can replay
// into a consistent but wrong image, which only a full computation modulo another prime
// shows.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "F4Context.h"

namespace F4 {

// A row of a recorded step: a multiple of the element at `polynomial`, with `size` entries
// whose columns (increasing) are at [columns, columns + size) of F4Trace::columns.  When the
// numbering of the step does not keep the element's order of terms, the position in the
// element of each entry is at [order, order + size) of F4Trace::orders; otherwise order is
// NO_ORDER.
struct TraceRow {
    static constexpr std::size_t NO_ORDER = ~std::size_t(0);
    std::uint32_t polynomial;
    std::uint32_t size;
    std::size_t columns;
    std::size_t order;
};

// One recorded matrix: the reducers (reducer i leads at column i), the rows to reduce that
// gave new pivots, and what their reduction gave.
struct TraceStep {
    std::uint32_t width = 0;
    std::vector<TraceRow> reducers;
    std::vector<TraceRow> rows;
    std::vector<MonomialTable::Id> otherMonomials;  // the monomial of column reducers.size() + k
    std::vector<std::uint32_t> leads;               // leading columns of the reduced rows, increasing
};

struct F4Trace {
    explicit F4Trace(int nbVariable) : table(nbVariable) {}

    // The recorded computation's monomials (moved in by the caller once it has ended).
    MonomialTable table;
    // The terms of every element by position, as recorded: the inputs, then the new elements
    // of each step in the order the step gave them.
    std::vector<std::vector<MonomialTable::Id>> polynomials;
    std::size_t nbInputs = 0;
    std::vector<std::uint32_t> columns;  // the columns of every recorded row, back to back
    std::vector<std::uint32_t> orders;   // the orders of the rows that have one
    std::vector<TraceStep> steps;
    // The inter-reduction: its rows are the basis elements at basis[k], whose reduced forms
    // are its reduced rows basisResult[k].
    TraceStep final;
    std::vector<std::uint32_t> basis;
    std::vector<std::uint32_t> basisResult;
    static constexpr std::uint32_t NO_UNIT = ~std::uint32_t(0);
    std::uint32_t unit = NO_UNIT;  // position of the element 1 when the ideal is the whole ring
    bool complete = false;         // the computation ended and every stage was recorded
    bool valid = true;             // false when a stage could not be recorded: nothing to replay

    // Recording: the pivot rows of the step being reduced and a column by monomial id.
    std::vector<std::uint8_t> pivotRows;
    std::vector<std::uint32_t> columnOf;

    // Bytes held by the trace (its table included).
    std::size_t memoryBytes() const;
};

// Recording, called by the engine when F4Context::trace is set: the inputs once they are in
// place; every step after its read-back (ADDED: the positions of its new elements); the
// inter-reduction after its read-back; the end of a computation whose ideal is the whole
// ring.  The matrix's step must have had pivotRows pointing at the trace's for the reduction.
template <class Field>
void traceInputs(F4Context<Field>& ctx);
template <class Field>
void traceStep(F4Context<Field>& ctx, const SymbolicStep& symbolic,
               const StepMatrix<typename FieldTraits<Field>::Coefficient>& matrix,
               const SparseRowSet<typename FieldTraits<Field>::Coefficient>& result,
               const std::vector<std::uint32_t>& added);
template <class Field>
void traceInterReduction(F4Context<Field>& ctx, const SymbolicStep& symbolic,
                         const StepMatrix<typename FieldTraits<Field>::Coefficient>& matrix,
                         const SparseRowSet<typename FieldTraits<Field>::Coefficient>& result);
template <class Field>
void traceUnit(F4Context<Field>& ctx);

// Replays a complete trace modulo field.modulo with nbThread threads for each step's
// reduction.  INPUTS are the computation's inputs as sparseGroebnerBasis takes them (monic,
// in the same order) with monomial ids of trace.table.  Returns false when the replay meets
// anything the recording did not (BASIS is then unspecified); otherwise BASIS holds the
// reduced basis as sparseGroebnerBasis returns it, monomial ids of trace.table.
bool replayTrace(const F4Trace& trace, std::vector<SparsePolynomial<std::uint32_t>> inputs, const PrimeField& field,
                 int nbThread, std::vector<SparsePolynomial<std::uint32_t>>& basis);

}  // namespace F4

#endif
