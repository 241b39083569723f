#ifndef VELMORA_F4_CONTEXT_H
#define VELMORA_F4_CONTEXT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "DefaultInitAllocator.h"
#include "MonomialTable.h"
#include "PlainArray.h"
#include "SparseMatrix.h"

namespace F4 {

struct F4Trace;  // <velmora/F4Trace.h>

// A polynomial of the sparse engine: monomial ids of the context's table, largest first,
// and the coefficients in the same order (none over GF(2), where every coefficient is 1).
template <typename C>
struct SparsePolynomial {
    std::vector<MonomialTable::Id> monomials;
    std::vector<C> coefficients;
    MonomialTable::Id lead() const { return monomials.front(); }
};

// A critical pair of basis elements i < j (positions in F4Context::polynomials) with the id
// of the lcm of their leading monomials.
struct SparsePair {
    MonomialTable::Id lcm;
    std::uint32_t i, j;
};

// A row of a step before it becomes a matrix row: multiplier * polynomials[polynomial], its
// monomials at [begin, begin + size) of the step's term array.
struct StepRow {
    std::uint32_t polynomial;
    MonomialTable::Id multiplier;
    MonomialTable::Id lead;
    std::size_t begin;
};

// What the symbolic preprocessing of one step produces and the matrix construction reads.
struct SymbolicStep {
    int degree = 0;
    std::size_t selectedPairs = 0;
    std::size_t pairRows = 0;       // rows that come from the pairs (before reducers are added)
    std::size_t pairMonomials = 0;  // monomials of those rows
    std::vector<StepRow> reducers;  // one per pivot monomial
    std::vector<StepRow> rows;      // the rows to reduce
    PlainArray<MonomialTable::Id> terms;            // the rows' monomials, back to back
    std::vector<MonomialTable::Id> pivotMonomials;  // after the matrix construction: largest first
    std::vector<MonomialTable::Id> otherMonomials;  // the same for the non-pivot columns
    std::vector<std::uint32_t> lastSeen;            // during the preprocessing: for otherMonomials[k],
                                                    // the stamp of the step it occurred in before
};

// The matrix of a step and the storage its row views point into.
template <typename C>
struct StepMatrix {
    SparseStep<C> step;
    std::vector<MonomialTable::Id> columnMonomial;  // column -> monomial
    UninitializedVector<std::uint32_t> columns;     // every row's column indices, back to back
    UninitializedVector<C> ownCoefficients;         // coefficients of rows whose terms had to be reordered
    std::size_t entries = 0;
    std::size_t sharedRows = 0;                     // rows that point at their polynomial's coefficients
};

// What the reduction of a one-row step did, for the reports: it met `reducers` reducers (the
// matrix's pivots), its rows and reducers held `entries` terms over `monomials` monomials.
struct OneRowFigures {
    std::size_t reducers = 0, entries = 0, monomials = 0;
};

// Figures of one computation, for the reports and the statistics of the caller.
struct SparseEngineStats {
    int steps = 0;
    std::size_t largestHeight = 0, largestWidth = 0;
    std::size_t pairsQueued = 0;
    std::size_t newGenerators = 0, purged = 0;  // of the last step
    long long timeSymbolic = 0, timeConstruction = 0, timeReduction = 0, timeUpdate = 0;  // ms
};

// Scratch of the pair update (PairUpdate.cpp), kept in the context from one call to the next.
struct PairScratch {
    struct Group {
        std::uint32_t lcm, newest;  // the first member (its lcm stands for the group) and the last
        bool coprime;
    };
    // The lcms of the new pairs and the basis' leading monomials, in 16-byte chunks (the
    // exponents zero-padded), so that a maximum, a degree and a divisibility test take a few
    // vector instructions.  leadIds says which leading monomial each slot holds; a slot is
    // copied again from the table whenever the basis has another element at its position.
    std::vector<std::uint8_t> lcm, leadExponents, own;
    std::vector<std::uint32_t> leadIds;
    std::vector<std::uint64_t> leadMask;
    std::vector<int> degree;
    std::vector<std::uint64_t> mask;
    std::vector<char> coprime;
    std::vector<std::uint32_t> order, start, added;
    std::vector<Group> minimal;
};

// One computation of the sparse engine over one field.  Everything the stages share lives here;
// the engine keeps no other state, so computations in different threads do not meet.
template <class Field>
struct F4Context {
    using C = typename FieldTraits<Field>::Coefficient;
    using Clock = std::chrono::steady_clock;

    F4Context(const Field& f, int nbVariable, int threads, int verbosity)
        : field(f), nbThread(threads), verbose(verbosity), table(nbVariable), scratch(std::size_t(nbVariable) + 1) {}

    Field field;
    int nbThread;
    int verbose;
    MonomialTable table;

    std::vector<SparsePolynomial<C>> polynomials;  // every element ever added, by position
    std::vector<std::uint32_t> basis;              // positions of the current basis, in the order they joined
    std::vector<MonomialTable::Id> basisLead;      // leading monomials of basis[k]
    std::map<int, std::vector<SparsePair>> pairs;  // by lcm degree
    std::size_t nbPairs = 0;
    bool unit = false;                             // 1 is in the ideal

    // Per-step marks by monomial id (never cleared: a mark is valid when it equals the step stamp).
    std::vector<std::uint32_t> seen, pivot, column;
    std::uint32_t stamp = 0;

    // The divisor search of the symbolic preprocessing, remembered by monomial id.  Each
    // element gets a birth number when it joins the basis (basisBirth[k] is that of basis[k]);
    // the basis keeps the order in which its elements joined, so the numbers increase along it.
    // divisorBest[m] is the birth of the best divisor of m (NONE: no divisor, UNKNOWN: not
    // searched) found in the last step m occurred in; stepEpoch[s] and stepBirths[s] are the
    // basis epoch and the last birth during the step of stamp s (epoch 0: nothing remembered).
    // While the epoch stays, the elements born since that step are a tail of the basis and only
    // they need a look: an element that left takes nothing from the remembered search but
    // itself, unless it was the divisor found.  The epoch changes when an element is replaced
    // in its place (its successor keeps its birth) and before the final inter-reduction.
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu, UNKNOWN = 0xFFFFFFFEu;
    std::vector<std::uint32_t> divisorBest;
    std::vector<std::uint32_t> basisBirth;
    std::uint32_t births = 0;
    std::vector<std::uint32_t> stepEpoch, stepBirths;
    std::uint32_t basisEpoch = 1;

    // The rows of the previous step: (polynomial << 32 | multiplier) -> their monomials' offset
    // in previousTerms, an open-addressing table (key EMPTY: a free slot) of twice their number
    // or more, a power of two.
    static constexpr std::uint64_t EMPTY = ~std::uint64_t(0);
    std::vector<std::uint64_t> previousKeys;
    std::vector<std::size_t> previousOffsets;
    PlainArray<MonomialTable::Id> previousTerms;
    // The term array of the step before the previous one, emptied, for the next step: its pages
    // are mapped already, where a fresh array would fault every page in again (and on several
    // threads, the page faults contend in the kernel).
    PlainArray<MonomialTable::Id> spareTerms;
    // The column indices of the last step's matrix, for the next matrix, for the same reason.
    UninitializedVector<std::uint32_t> spareColumns;

    // Steps with one row to reduce: 1 reduced term by term (reduceOneRow), -1 as matrices, 0
    // not known yet (see SparseReductionTuning::oneRowSteps), with the probes so far and the
    // reducers they had and met; and that reduction's coefficients by monomial id, valid where
    // oneRowMark holds the step's stamp.
    int oneRowVerdict = 0;
    std::size_t oneRowProbes = 0, oneRowPivots = 0, oneRowMet = 0;
    std::vector<C> oneRowCoefficient;
    std::vector<std::uint32_t> oneRowMark;

    std::vector<std::uint8_t> scratch;  // all zeros: the exponents of 1
    // Scratch of the symbolic preprocessing and of the pair update.
    std::vector<MonomialTable::Id> products;
    std::vector<std::uint64_t> leadMask;
    std::vector<std::uint32_t> candidates;
    PairScratch pairScratch;
    F4Trace* trace = nullptr;           // when set, the computation is recorded into it
    RowGroupHistory groupHistory;       // what the reduction of the steps so far found about row groups
    SparseEngineStats stats;
    // The last matrix: rows, columns, rank (for the step reports).
    std::size_t lastHeight = 0, lastWidth = 0, lastRank = 0;
    Clock::time_point start;

    std::size_t basisLength() const { return basis.size(); }
    // Makes room for marks of every monomial of the table.
    void growMarks() {
        if (seen.size() < table.size()) {
            const std::size_t n = table.size() + table.size() / 2 + 1024;
            seen.resize(n, 0);
            pivot.resize(n, 0);
            column.resize(n, 0);
            divisorBest.resize(n, UNKNOWN);
        }
    }
};

// The stages of a step, one file each.
template <class Field>
void updatePairs(F4Context<Field>& ctx, std::uint32_t element);                            // PairUpdate.cpp
template <class Field>
void selectPairs(F4Context<Field>& ctx, SymbolicStep& out);                                // SymbolicPreprocessing.cpp
template <class Field>
void symbolicPreprocessing(F4Context<Field>& ctx, SymbolicStep& step, bool excludeLeads);  // SymbolicPreprocessing.cpp
template <class Field>
void rememberRows(F4Context<Field>& ctx, SymbolicStep& step);                              // SymbolicPreprocessing.cpp
template <class Field>
void buildStepMatrix(F4Context<Field>& ctx, SymbolicStep& step,
                     StepMatrix<typename FieldTraits<Field>::Coefficient>& matrix);        // MatrixConstruction.cpp
template <class Field>
std::vector<std::uint32_t> readBack(F4Context<Field>& ctx, const StepMatrix<typename FieldTraits<Field>::Coefficient>& matrix,
                                    const SparseRowSet<typename FieldTraits<Field>::Coefficient>& result);  // BasisUpdate.cpp
template <class Field>
void interReduce(F4Context<Field>& ctx);                                                   // InterReduction.cpp
// A step of one row to reduce, after selectPairs: the row reduced term by term into `result`,
// its columns those of matrix.columnMonomial, as readBack takes them.
template <class Field>
void reduceOneRow(F4Context<Field>& ctx, SymbolicStep& step, StepMatrix<typename FieldTraits<Field>::Coefficient>& matrix,
                  SparseRowSet<typename FieldTraits<Field>::Coefficient>& result, OneRowFigures& figures);  // OneRowReduction.cpp

// The whole computation: inputs monic, distinct monomials, largest first.  Returns the reduced
// basis in the order its elements joined; the zero ideal gives an empty vector.
template <class Field>
std::vector<SparsePolynomial<typename FieldTraits<Field>::Coefficient>> sparseGroebnerBasis(
    F4Context<Field>& ctx, std::vector<SparsePolynomial<typename FieldTraits<Field>::Coefficient>> inputs);

}  // namespace F4

#endif
