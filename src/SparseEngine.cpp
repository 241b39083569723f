// The main loop of the sparse engine: pairs of lowest degree, symbolic preprocessing, the step
// matrix, its reduction, the new elements into the basis and the pair update; then the final
// inter-reduction.  Reports at VERBOSE >= 1 and the step observer as for every step.

#include <velmora/F4Context.h>

#include <iostream>

#include <velmora/F4Trace.h>

#include <velmora/StepObserver.h>

#include "StepReport.h"

namespace F4 {
namespace {

// The cast truncates to whole milliseconds, so a phase shorter than one adds nothing to the totals
// summed over the steps.
long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Hands the installed observer a snapshot of the context, or returns at once if there is none. The
// size and rank come from the last* fields, so a caller must have set them for the step it
// reports.
template <class Field>
void notify(const F4Context<Field>& ctx, int step, int degree, bool final) {
    const InstalledObserver observer = currentStepObserver();
    if (!observer.callback) return;
    StepInfo info;
    info.step = step;
    info.degree = degree;
    info.height = int(ctx.lastHeight);
    info.width = int(ctx.lastWidth);
    info.rank = int(ctx.lastRank);
    info.basisLength = int(ctx.basis.size());
    info.pairsLeft = std::int64_t(ctx.nbPairs);
    info.elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - ctx.start).count();
    info.final = final;
    observer.callback(info, observer.data);
}

}  // namespace

// Takes over the inputs and works on them by index into ctx.polynomials; ctx.basis holds such
// indices. Each step selects pairs, obtains reduced rows with or without a matrix, reads them back
// as polynomials and updates the pairs. The loop stops when no pair is left or ctx.unit is set,
// and the two cases return by different paths.
template <class Field>
std::vector<SparsePolynomial<typename FieldTraits<Field>::Coefficient>> sparseGroebnerBasis(
    F4Context<Field>& ctx, std::vector<SparsePolynomial<typename FieldTraits<Field>::Coefficient>> inputs) {
    using C = typename FieldTraits<Field>::Coefficient;
    using Clock = std::chrono::steady_clock;
    const int verbose = ctx.verbose;
    ctx.start = Clock::now();
    for (SparsePolynomial<C>& p : inputs) {
        // A zero polynomial has no leading monomial and adds nothing to the ideal, so it never
        // enters the context.
        if (p.monomials.empty()) continue;
        ctx.polynomials.push_back(std::move(p));
        // The polynomial must already be stored, since the update receives only its index. Inputs
        // enter one by one, and the rest are not needed once the unit is found.
        updatePairs(ctx, std::uint32_t(ctx.polynomials.size() - 1));
        if (ctx.unit) break;
    }
    if (ctx.trace) traceInputs(ctx);
    int step = 1;
    long long timeSelection = 0, timePreprocessing = 0, timeTransform = 0, timeReduction = 0, timeUpdate = 0;
    StepMatrix<C> matrix;
    while (ctx.nbPairs > 0 && !ctx.unit) {
        Clock::time_point stepStart = Clock::now(), phase = stepStart;
        if (verbose > 0) {
            std::cout << std::endl << "---------------------------------------" << std::endl;
            std::cout << "--------------- STEP " << step << " ---------------" << std::endl;
            std::cout << "---------------------------------------" << std::endl;
            // Printed before the selection, so the queue length still counts the pairs this step
            // is about to take. The loop condition ensures there is a first entry to read.
            std::cout << "Step degree: " << ctx.pairs.begin()->first << ", Basis length: " << ctx.basis.size()
                      << ", Pairs queue length " << ctx.nbPairs << std::endl
                      << std::endl;
        }
        SymbolicStep symbolic;
        selectPairs(ctx, symbolic);
        timeSelection += msSince(phase);
        if (verbose > 0) {
            std::cout << "Construction of _matPols: " << std::endl;
            std::cout << "Number of selected pairs: " << symbolic.selectedPairs << std::endl;
            std::cout << "Number of polynomials: " << symbolic.pairRows << std::endl;
            std::cout << "Number of monomials: " << symbolic.pairMonomials << std::endl << std::endl;
        }
        const SparseReductionTuning& tuning = sparseReductionTuning();
        // A step being traced is replayed from its matrix: it keeps one.
        const bool singleRow = symbolic.rows.size() == 1 && !ctx.trace;
        // The matrix is skipped outright under Always, and under Probe only after a positive
        // verdict. A verdict of 0 is still open and -1 is a refusal; both go through the matrix.
        const bool oneRow = singleRow && (tuning.oneRowSteps == OneRowSteps::Always ||
                                          (tuning.oneRowSteps == OneRowSteps::Probe && ctx.oneRowVerdict > 0));
        SparseRowSet<C> result;
        std::size_t height = 0, width = 0, pivots = 0, entries = 0;
        phase = Clock::now();
        if (oneRow) {
            OneRowFigures figures;
            reduceOneRow(ctx, symbolic, matrix, result, figures);
            timeReduction += msSince(phase);
            // The single pair row is the extra one: 40 reducers give a height of 41. These figures
            // stand in for those the matrix path takes from the symbolic step, so the reports
            // below serve both paths.
            height = figures.reducers + 1;
            width = figures.monomials;
            pivots = figures.reducers;
            entries = figures.entries;
        } else {
            symbolicPreprocessing(ctx, symbolic, false);
            timePreprocessing += msSince(phase);
            // Reducers count as pivot rows and the pair rows come on top: 30 reducers and 20 pair
            // rows give height 50 with 30 pivots.
            height = symbolic.reducers.size() + symbolic.rows.size();
            width = symbolic.otherMonomials.size();
            pivots = symbolic.reducers.size();
        }
        if (verbose > 0) {
            std::cout << "Preprocessing of _matPols: " << std::endl;
            std::cout << "Height: " << height << ", Width :" << width << ", Number of pivots: " << pivots << std::endl
                      << std::endl;
        }
        // The entry count is known only once the matrix is built, which is why the density is
        // reported after this point and not with the height and width.
        if (!oneRow) {
            phase = Clock::now();
            buildStepMatrix(ctx, symbolic, matrix);
            timeTransform += msSince(phase);
            entries = matrix.entries;
        }
        if (verbose > 0) {
            std::cout << "Convert _matPols into a matrix: " << std::endl;
            std::cout << "Matrix size: " << height << "x" << width << std::endl;
            // A percentage of all cells: 300 entries in a 10 by 60 matrix give 50.
            std::cout << "Matrix density: " << double(entries) * 100.0 / (double(width) * double(height)) << std::endl;
            if (verbose > 1)
                std::cout << "Rows sharing their polynomial's coefficients: " << (oneRow ? height : matrix.sharedRows)
                          << " of " << height << std::endl;
            std::cout << "Construction time: " << msSince(stepStart) << " ms" << std::endl << std::endl;
        }
        if (!oneRow) {
            phase = Clock::now();
            // These pointers must be in place before reduceStep runs. They lend storage owned by
            // the context and its trace, which outlives the matrix.
            if (ctx.trace) matrix.step.pivotRows = &ctx.trace->pivotRows;
            matrix.step.groupHistory = &ctx.groupHistory;
            // A step of one row and many reducers tells whether such steps pay without their matrix.
            std::size_t met = 0;
            // Only steps that could have gone without a matrix are measured, only while the
            // verdict is open, and only with at least oneRowProbe pivots.
            const bool probe = singleRow && tuning.oneRowSteps == OneRowSteps::Probe && ctx.oneRowVerdict == 0 &&
                               pivots >= tuning.oneRowProbe;
            if (probe) matrix.step.reducersMet = &met;
            result = reduceStep<Field>(matrix.step, ctx.field, ctx.nbThread);
            if (probe) {
                // The counts accumulate over several steps, so the verdict rests on their pooled
                // ratio. With a share of 0.25, 100 reducers met out of 1000 pivots stay under 250
                // and give 1; 300 would give -1. Once set, the verdict ends the probing, since a
                // probe requires it to be 0.
                ctx.oneRowMet += met;
                ctx.oneRowPivots += pivots;
                if (++ctx.oneRowProbes >= tuning.oneRowProbes)
                    ctx.oneRowVerdict = double(ctx.oneRowMet) <= tuning.oneRowShare * double(ctx.oneRowPivots) ? 1 : -1;
            }
            timeReduction += msSince(phase);
        }
        // Set before notify, which reads them. The rank is the pivots plus the rows that survived:
        // 30 pivots and 15 results give 45.
        ctx.lastHeight = height;
        ctx.lastWidth = width;
        ctx.lastRank = pivots + result.size();
        // In a one-row step the phase clock still dates from before reduceOneRow; otherwise it was
        // restarted just before the reduction.
        if (verbose > 1) std::cout << "Reduction time: " << msSince(phase) << " ms" << std::endl;

        phase = Clock::now();
        // The read-back and the trace both take the matrix, so they must come before its columns
        // are swapped away and it is reset. The returned indices are the new polynomials, which
        // the pair update below goes through.
        const std::vector<std::uint32_t> added = readBack(ctx, matrix, result);
        if (ctx.trace) traceStep(ctx, symbolic, matrix, result, added);
        if (!oneRow) ctx.spareColumns.swap(matrix.columns);  // a one-row step leaves the spare array as it is
        matrix = StepMatrix<C>();
        // The rows of the last matrix stay those a later matrix may copy: a one-row step built
        // only its pair rows (fourvar-4 over GF(2^8) multiplied 28 000 rows afresh after one).
        if (!oneRow) rememberRows(ctx, symbolic);
        // Cleared for each step, so that the purged count printed below covers this step's updates
        // alone.
        ctx.stats.purged = 0;
        // New elements enter one at a time, and the others are left out as soon as one of them
        // makes the ideal the whole ring.
        for (std::uint32_t g : added) {
            updatePairs(ctx, g);
            if (ctx.unit) break;
        }
        timeUpdate += msSince(phase);
        ++ctx.stats.steps;
        if (height > ctx.stats.largestHeight) ctx.stats.largestHeight = height;
        if (width > ctx.stats.largestWidth) ctx.stats.largestWidth = width;
        if (ctx.unit) {
            if (verbose > 0) {
                std::cout << std::endl << std::endl << "GROEBNER BASIS : (1)" << std::endl;
                std::cout << "---> " << msSince(ctx.start) << " ms " << std::endl << std::endl << std::endl;
            }
            // The step that finds the unit is still reported, as an ordinary step and not as the
            // final one. The break then leaves the step number unchanged.
            notify(ctx, step, symbolic.degree, false);
            break;
        }
        if (verbose > 0) {
            std::cout << "Update of _basis and queue of pairs done in " << msSince(phase) << " ms" << std::endl;
            // The rows missing from the rank reduced to zero: height 50 and rank 45 give 5.
            if (ctx.lastRank != height)
                std::cout << "** " << (height - ctx.lastRank) << " reductions to zero **" << std::endl << std::endl;
            std::cout << "Basis length: " << ctx.basis.size() << " (" << added.size() << " new gen and "
                      << ctx.stats.purged << " purged) " << std::endl
                      << std::endl;
            std::cout << "Total computation time of step " << step << ": " << msSince(stepStart) << " ms"
                      << std::endl
                      << std::endl;
        }
        notify(ctx, step, symbolic.degree, false);
        ++step;
    }

    std::vector<SparsePolynomial<C>> result;
    // This exit bypasses the inter-reduction and the final notification below.
    if (ctx.unit) {
        // 1 is in the ideal: the basis is 1 alone.
        if (ctx.trace) traceUnit(ctx);
        // The constant is recognized by a leading monomial of degree 0; the resize keeps the
        // result at exactly one element, whatever else the basis holds.
        for (std::uint32_t g : ctx.basis)
            if (ctx.table.degree(ctx.polynomials[g].lead()) == 0) result.push_back(ctx.polynomials[g]);
        result.resize(1);
        return result;
    }
    if (verbose > 1) {
        std::cout << std::endl << "---------------------------------------" << std::endl;
        std::cout << "Time analysis: " << std::endl;
        std::cout << "---> " << msSince(ctx.start) << "ms global computation time" << std::endl;
        // The phases are timed separately, so their sum need not reach the global time: the
        // printing, the observer calls and the handling of the inputs belong to none of them.
        std::cout << "---> " << timeSelection << "ms for the selection of pairs" << std::endl;
        std::cout << "---> " << timePreprocessing << "ms for symbolic preprocessing" << std::endl;
        std::cout << "---> " << timeTransform << "ms for the matrix construction" << std::endl;
        std::cout << "---> " << timeReduction << "ms for the reduction" << std::endl;
        std::cout << "---> " << timeUpdate << "ms for the read-back and the pair update" << std::endl;
        std::cout << "Monomials: " << ctx.table.size() << " (" << ctx.table.memoryBytes() / 1000000.0 << " MB)"
                  << std::endl;
    }
    if (verbose > 0) {
        std::cout << std::endl << "---------------------------------------" << std::endl;
        std::cout << "Reducing the basis..." << std::endl;
    }
    // The arrays kept for the next step have no next step to serve.
    ctx.spareColumns = UninitializedVector<std::uint32_t>();
    ctx.spareTerms = PlainArray<MonomialTable::Id>();
    // The basis is empty when every input was zero. There is then nothing to inter-reduce, no
    // final notification is sent, and the result is an empty vector.
    if (!ctx.basis.empty()) {
        interReduce(ctx);
        if (verbose > 0) {
            std::cout << "Preprocessing of _matPols: " << std::endl;
            std::cout << "Height: " << ctx.lastHeight << ", Width :" << ctx.lastWidth
                      << ", Number of pivots: " << ctx.lastRank << std::endl
                      << std::endl;
        }
        // The final call carries degree 0, as it belongs to no selected degree, and a step number
        // one past the last step of the loop.
        notify(ctx, step, 0, true);
    }
    if (verbose > 0)
        std::cout << "Groebner basis: " << ctx.basis.size() << " generators. Computed in " << msSince(ctx.start)
                  << "ms CPU " << std::endl
                  << std::endl
                  << std::endl;
    // The polynomials are moved out, so the indices left in ctx.basis refer to emptied entries
    // afterwards. The size printed above does not depend on them.
    for (std::uint32_t g : ctx.basis) result.push_back(std::move(ctx.polynomials[g]));
    return result;
}

// The template body lives in this source file, so other translation units link against these
// instantiations. A further field type needs its own line here, with the coefficient type its
// FieldTraits gives: 32-bit for the prime field, 8-bit for the binary field and 64-bit for its
// extensions.
template std::vector<SparsePolynomial<std::uint32_t>> sparseGroebnerBasis<PrimeField>(
    F4Context<PrimeField>&, std::vector<SparsePolynomial<std::uint32_t>>);
template std::vector<SparsePolynomial<std::uint8_t>> sparseGroebnerBasis<BinaryField>(
    F4Context<BinaryField>&, std::vector<SparsePolynomial<std::uint8_t>>);
template std::vector<SparsePolynomial<std::uint64_t>> sparseGroebnerBasis<BinaryExtensionField>(
    F4Context<BinaryExtensionField>&, std::vector<SparsePolynomial<std::uint64_t>>);

}  // namespace F4
