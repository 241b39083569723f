#ifndef VELMORA_SPARSE_MATRIX_H
#define VELMORA_SPARSE_MATRIX_H

// The sparse matrix of one F4 step and its reduction.
//
// A step is split by pivots: the reducers (one per pivot column, columns [0, nbPivots))
// and the rows to reduce.  reduceStep reduces every row on its own by the reducers in a
// dense accumulator of the step's width, then brings the reduced rows (the lower right
// block) into reduced row echelon form among themselves.  Rows are column lists plus a
// coefficient array that several rows may share, so a multiple of a polynomial costs
// only its columns.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace F4 {

// Field descriptions. Coefficients are canonical representatives.
struct PrimeField { std::uint32_t modulo; };             // Coefficient std::uint32_t, in [0, p), p prime <= 4294967291
struct BinaryField {};                                    // Coefficient std::uint8_t, always 1 (arrays may be null)
struct BinaryExtensionField {                             // Coefficient std::uint64_t, < 2^degree
    std::uint64_t modulus;   // the defining polynomial, bit i = coefficient of t^i, bit `degree` set
    int degree;              // 1..63
};
template <class Field> struct FieldTraits;                // ::Coefficient for each of the three
template <> struct FieldTraits<PrimeField> { using Coefficient = std::uint32_t; };
template <> struct FieldTraits<BinaryField> { using Coefficient = std::uint8_t; };
template <> struct FieldTraits<BinaryExtensionField> { using Coefficient = std::uint64_t; };

// A row of a step: its columns are its own, its coefficients may be shared with other rows
// (every multiple u*g of one polynomial g points at g's coefficient array).
template <typename C> struct SparseRowView {
    const std::uint32_t* columns;     // strictly increasing (SparseStep::orderedPerBlock: within each
                                      // block); column 0 is the largest monomial of the step
    const C* coefficients;            // coefficients[k] belongs to columns[k]; null over GF(2)
    std::uint32_t size;               // > 0
};

// What the reduction learned about row groups (below) in the earlier steps of one computation.
// A step large enough to be probed records what its probe found; a smaller one follows the
// last finding instead of reducing its rows one at a time, and is shared among the threads
// from its first row when the finding says that it takes long enough.
// A clear finding (groups at most half or at least twice the time of single rows) also spares
// the next large steps of similar width their probe, up to a few in a row.
struct RowGroupHistory {
    bool known = false;           // a step was probed
    double groupRatio = 0;        // the probe's group time over that of as many rows one at a time
    double rowMilliseconds = 0;   // the processor time of one row one at a time, per pivot column
    std::uint32_t probedWidth = 0;  // the width of the probed step
    int spared = 0;               // large steps since the probe that followed it
};

template <typename C> struct SparseStep {
    std::uint32_t width = 0;          // number of columns
    std::uint32_t nbPivots = 0;       // columns [0, nbPivots) are the leading columns of the reducers
    std::vector<SparseRowView<C>> reducers;   // reducers[i].columns[0] == i, leading coefficient 1
    std::vector<SparseRowView<C>> rows;       // the rows to reduce (any columns, any leading coefficient)
    // When set, reduceStep resizes it to rows.size() and sets entry i to 1 when the remainder of
    // row i became a new pivot, 0 when it reduced to zero: the rows marked 1 span the result.
    std::vector<std::uint8_t>* pivotRows = nullptr;
    // Set by a caller that built the step from the rows of one that passed reduceStep's check
    // (a replay of a recorded step): the check is skipped.
    bool checked = false;
    // When set, the columns of a row (reducer or row to reduce) need only increase within each
    // block, the pivot columns [0, nbPivots) among themselves and the others among themselves,
    // with its first column its smallest: the two blocks' entries may alternate.  Nothing the
    // reduction does depends on the order of a row's entries after its first.  The engine
    // builds its steps so: a multiple u*g keeps the order of g's terms, and with it g's
    // coefficient array.
    bool orderedPerBlock = false;
    // When set, read and updated by the reduction over Z/pZ: the history of the steps of the
    // same computation (the results do not depend on it).
    RowGroupHistory* groupHistory = nullptr;
    // When set, the reduction adds to it the number of reducers taken off the rows that it
    // reduces one at a time (a step of one row is reduced so; rows in groups are not counted).
    std::size_t* reducersMet = nullptr;
};

// Rows stored back to back (the compact form of rows read back from a step).
template <typename C> struct SparseRowSet {
    std::vector<std::size_t> offsets{0};      // row r holds entries [offsets[r], offsets[r+1])
    std::vector<std::uint32_t> columns;
    std::vector<C> coefficients;              // empty over GF(2)
    std::size_t size() const { return offsets.size() - 1; }
};

// Reduces every row by the reducers (each row on its own, in a dense accumulator, rows shared among
// nbThread threads with a dynamic schedule), then brings the reduced rows into reduced row echelon
// form among themselves (sparse while sparse, the dense kernels once the block is dense).
// Returns the non-zero results: monic, leading columns >= nbPivots and strictly increasing from one
// row to the next; no result has an entry in a pivot column or in another result's leading column.
// The result is the same at every thread count. Throws std::invalid_argument on a malformed step
// (a reducer whose leading column is not its index, columns out of order (as step.orderedPerBlock
// says) or >= width, ...), unless step.checked.
template <class Field>
SparseRowSet<typename FieldTraits<Field>::Coefficient>
reduceStep(const SparseStep<typename FieldTraits<Field>::Coefficient>& step, const Field& field, int nbThread);

// The three fields' reductions, compiled into the library.
template <>
SparseRowSet<std::uint32_t> reduceStep<PrimeField>(const SparseStep<std::uint32_t>& step, const PrimeField& field,
                                                  int nbThread);
template <>
SparseRowSet<std::uint8_t> reduceStep<BinaryField>(const SparseStep<std::uint8_t>& step, const BinaryField& field,
                                                  int nbThread);
template <>
SparseRowSet<std::uint64_t> reduceStep<BinaryExtensionField>(const SparseStep<std::uint64_t>& step,
                                                            const BinaryExtensionField& field, int nbThread);

// Cut-offs of reduceStep and of the sparse engine's other parallel loops, process-wide; change
// them only between computations.  Tests lower them so that small steps take the parallel and
// the dense paths.
enum class RowGrouping { Off, Probe, Always };
enum class OneRowSteps { Probe, Always, Never };
struct SparseReductionTuning {
    // A phase reduces its rows on the calling thread until that has taken this much processor
    // time; only then are the remaining rows shared among threads, one thread per three times
    // this much of their expected time (at the rate measured so far), at most nbThread.  Small
    // steps so never wake a thread.  0: every phase uses nbThread threads from its first row.
    // (With 1 ms, the threads of the small systems' steps of a few milliseconds took about
    // twice the processor time of one thread for a speed-up below 1.5.)
    double parallelMilliseconds = 2.0;
    // A step whose rows to reduce times the entries of its reducers (a bound on the
    // eliminations of phase 1; some 3-5 million a millisecond when they are in the caches)
    // stay below this, and whose reducers hold fewer than serialReducerEntries entries,
    // never has a phase long enough to wake a thread: it is reduced as at one thread, row
    // groups and all.  Not with parallelMilliseconds 0.
    double serialStepWork = 4e7;
    // (Larger reducers leave the caches: each of their rows takes far longer than the bound
    // says, fourvar-4's steps of 2 rows and 6 million entries 16 ms.  A phase of no more rows
    // than threads whose rows each meet this many reducer entries shares them from the first.)
    std::size_t serialReducerEntries = std::size_t(1) << 20;
    // The bound counts eliminations only.  Rows that are long and meet few reducers spend their
    // time crossing their own columns (loaded, scanned, written back): the final inter-reduction
    // of eco-13, 1 465 rows of up to 3 541 columns against 28 reducers, took 26 ms on one thread.
    // A step whose rows cross more columns from their leading ones on than they make
    // eliminations, and at least this many, is not kept on one thread either.
    std::size_t serialScanColumns = std::size_t(1) << 21;
    // Over Z/pZ the rows can be reduced by the reducers kPrimeRowGroup at a time, in one
    // accumulator of kPrimeRowGroup entries per column: Off, never (one row at a time); Probe,
    // on a step of at least 2 kPrimeRowGroup rows, when one group of its first rows takes less
    // time per row than a few of them one at a time, and on a smaller step as the last probe
    // of its computation found (RowGroupHistory); Always, on every step of two rows or more ...
    RowGrouping rowGrouping = RowGrouping::Probe;
    // ... when that accumulator takes at most this many bytes (each thread has its own).
    std::size_t groupMaxBytes = std::size_t(16) << 20;
    // A group is kPrimeRowGroup rows while the accumulators of that many rows of every thread
    // of the step (nbThread of them) take at most this many bytes, else kPrimeNarrowRowGroup
    // rows: the wide groups read each reducer half as often, but once the threads'
    // accumulators leave the shared cache every thread's eliminations wait on memory (eco-13 at
    // 8 threads, 61 000 columns of 8-byte entries: phase 1 in 1.37-1.52 s with narrow groups,
    // 1.59 s with wide ones; at one thread katsura-11 is 4 % faster with wide groups).  The
    // bound is for 8-byte entries; the groups of an odd p below 2^16 have entries of 2 bytes
    // (subMulRowsPrime16), and theirs get four times the bytes: each reducer entry writes a
    // quarter as much, and reading every reducer twice in narrow groups costs more than the
    // accumulators missing the cache (at 8 threads, wide 16-bit groups of 22 MB in all:
    // katsura-12 9.0-9.6 -> 6.4-6.9 s; of 49 MB: eco-14 13.8-15.9 -> 10.4-11.2 s; while wide
    // 64-bit groups of 34 MB made katsura-11 mod 4294967291 slower, 1.96-2.20 against 1.80-2.14
    // s narrow).  Where groupMaxBytes refuses the wide accumulator and not the narrow one, the
    // groups are narrow at every thread count (eco-14, 190 000 columns: 87 s at one thread
    // against 120 s row by row).
    std::size_t groupCacheBytes = std::size_t(16) << 20;
    // With Probe and several threads, a step of fewer rows than this many groups per thread
    // is not probed (the probe's rows are reduced on the calling thread alone, and a few
    // groups leave threads idle for longer than they save): it follows the last probe.  One
    // group per thread: with more, the steps of a few hundred rows of the small systems went
    // row by row at 8 and more threads, at about twice the processor time.
    std::size_t groupsPerThread = 1;
    // The reduced rows are echelonized as a dense block once their entries fill at least this
    // fraction of the block (reduced rows times the non-pivot columns that occur in them) ...
    double denseDensity = 0.02;
    // ... the block has at least this many rows (below it the dense copy does not pay) ...
    std::size_t denseMinRows = 16;
    // ... and its dense form takes at most this many bytes.
    std::size_t denseMaxBytes = std::size_t(256) << 20;
    // Over Z/pZ the dense block's rows are echelonized and back-substituted in row groups (as
    // in the reduction by the reducers: each pivot is read once for a group) when its rows
    // fill at least this fraction of it.  Sparser rows leave most lanes of a group empty at a
    // pivot's column, and the group costs more than its rows alone: noon-8's dense blocks,
    // filled 4-27 %, took twice as long in groups; katsura-11's and cyclic-8's, 80-100 %,
    // 15-35 % less.
    double denseGroupFill = 0.5;
    // The stages around the reduction: a step of at least this many entries is checked on
    // several threads, and a basis of that many terms written as text ...
    std::size_t parallelTerms = std::size_t(1) << 18;
    // ... the monomial products of a wave of rows are looked up (and marked as seen in the
    // step), and the rows of a step numbered, on one thread per this many terms (up to
    // nbThread; 0: nbThread) ...
    std::size_t termsPerThread = std::size_t(1) << 16;
    // ... and the reducers of a wave of new monomials are searched on one thread per this many
    // divisibility tests, the monomials times the basis elements (some 60 microseconds of work,
    // about what waking a thread costs; up to nbThread; 0: nbThread).  eco-13's waves of a few
    // hundred monomials against 1 500 elements then take several threads (8 threads: 1.57 s at
    // 2^21, 1.51 s here).
    std::size_t parallelDivisorTests = std::size_t(1) << 18;
    // ... and the queued pairs of one degree are tested against a new basis element on one
    // thread per this many of them (up to nbThread; 0: nbThread).
    std::size_t pairsPerThread = std::size_t(1) << 16;
    // A step with one row to reduce may skip the symbolic preprocessing and the matrix: the row
    // is reduced term by term, the reducer of each of its monomials found when the monomial
    // comes up, so that the monomials that cancel on the way bring no reducers in.  With Probe
    // the engine does so once the first oneRowProbes steps of one row and at least
    // oneRowProbe reducers have met at most oneRowShare of their reducers in all; until then,
    // and with Never, such steps are matrices.  A row that meets most of its reducers is
    // faster in the matrix, whose construction runs on several threads and reads each
    // reducer's terms once, where here each term passes through the heap (fourvar-4 mod
    // 65521, which meets all of them: 1.07 -> 1.74 s at one thread).  Over GF(2), where half of
    // the coincidences cancel, a system of three variables and degree 123 had its one-row steps
    // meet 19 % of their 9.4 million reducers (5.1 -> 1.4 s); mod 65521 the same system met
    // all of them (5.7 -> 6.7 s).
    OneRowSteps oneRowSteps = OneRowSteps::Probe;
    std::size_t oneRowProbe = 1000;
    std::size_t oneRowProbes = 3;
    double oneRowShare = 0.5;
};
SparseReductionTuning& sparseReductionTuning();

// Dense row kernels of the Z/pZ block, on 64-bit accumulators and rows of canonical 32-bit
// coefficients, for k < count (exactly those entries are read and written; no alignment):
//   addMulRowPrime:     acc[k] += m * row[k]   (the adding form: the caller keeps the sum below 2^64)
//   subMulRowPrimeWrap: acc[k] -= v * row[k], plus p2 when that borrows (the wrapping form: with
//                       acc[k] < p2 = p^2 and v, row[k] < p the result is again below p2).
// The Sse42 and Avx2 forms give the same words as the scalar one on every input; the Avx2
// form needs primeKernelVariantSupported(PrimeKernelVariant::Avx2).  The reduction takes the
// form chosen by setPrimeKernelVariant (<velmora/PrimeRowKernels.h>).
void addMulRowPrimeScalar(std::uint64_t* acc, const std::uint32_t* row, std::size_t count, std::uint32_t m);
void addMulRowPrimeSse42(std::uint64_t* acc, const std::uint32_t* row, std::size_t count, std::uint32_t m);
void addMulRowPrimeAvx2(std::uint64_t* acc, const std::uint32_t* row, std::size_t count, std::uint32_t m);
void subMulRowPrimeWrapScalar(std::uint64_t* acc, const std::uint32_t* row, std::size_t count, std::uint32_t v,
                              std::uint64_t p2);
void subMulRowPrimeWrapSse42(std::uint64_t* acc, const std::uint32_t* row, std::size_t count, std::uint32_t v,
                             std::uint64_t p2);
void subMulRowPrimeWrapAvx2(std::uint64_t* acc, const std::uint32_t* row, std::size_t count, std::uint32_t v,
                            std::uint64_t p2);

// Row-group kernels of the Z/pZ reduction: G rows are reduced at once in one accumulator
// whose entry for row j and column c is acc[G * c + j] (the G rows' entries of a column side by
// side, on two cache lines for G = 16 and one for G = 8, so one reducer entry is read once for
// all G rows and updates them with a few vector operations).  For k < count and j < G:
//   addMulRowsPrime:     acc[G * columns[k] + j] += m[j] * coefficients[k]
//   subMulRowsPrimeWrap: acc[G * columns[k] + j] -= v[j] * coefficients[k], plus p2 when that borrows
// with the same ranges as the dense kernels above.  acc is 32-byte aligned; the columns are
// distinct.  The Sse42 and Avx2 forms give the same words as the scalar one on every input.
// G is kPrimeRowGroup or kPrimeNarrowRowGroup: the reduction takes the narrow group when the
// wide groups of all its threads would not stay in the shared cache (SparseReductionTuning).
// The library holds the forms for these two values of G.
constexpr unsigned kPrimeRowGroup = 16;
constexpr unsigned kPrimeNarrowRowGroup = 8;
template <unsigned G>
void addMulRowsPrimeScalar(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                           std::size_t count, const std::uint32_t* m);
template <unsigned G>
void addMulRowsPrimeSse42(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                          std::size_t count, const std::uint32_t* m);
template <unsigned G>
void addMulRowsPrimeAvx2(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                         std::size_t count, const std::uint32_t* m);
template <unsigned G>
void subMulRowsPrimeWrapScalar(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                               std::size_t count, const std::uint32_t* v, std::uint64_t p2);
template <unsigned G>
void subMulRowsPrimeWrapSse42(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                              std::size_t count, const std::uint32_t* v, std::uint64_t p2);
template <unsigned G>
void subMulRowsPrimeWrapAvx2(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                             std::size_t count, const std::uint32_t* v, std::uint64_t p2);

// The wrapping row-group kernel on entries kept with their top bit flipped, the form of the
// reduction's phase 1 for every p of the wrapping form.  An entry word w stands for
// a = w ^ 2^63 with a < q, where q is a multiple of p with p^2 <= q < 2^64, and for the residue
// (a - 2^63) mod p: all-zero words stand for 0 (a = 2^63), so a freshly zeroed accumulator holds
// zeros.  For k < count and j < G, with v[j] and every coefficient below p:
//   subMulRowsPrimeFlipped: a -= v[j] * coefficients[k], plus q when that borrows (a stays below q)
// The flipped top bit makes the borrow a signed compare of the new word with the old one: no
// correction of either operand, five vector operations for four lanes against seven.  The
// Sse42 and Avx2 forms give the same words as the scalar one on every input.
template <unsigned G>
void subMulRowsPrimeFlippedScalar(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                                  std::size_t count, const std::uint32_t* v, std::uint64_t q);
template <unsigned G>
void subMulRowsPrimeFlippedSse42(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                                 std::size_t count, const std::uint32_t* v, std::uint64_t q);
template <unsigned G>
void subMulRowsPrimeFlippedAvx2(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                                std::size_t count, const std::uint32_t* v, std::uint64_t q);

// The row-group kernel of the Z/pZ reduction for an odd p below 2^16, on canonical 16-bit
// entries (a group of 16 rows takes 32 bytes a column, a quarter of the 64-bit form):
//   subMulRowsPrime16: acc[G * columns[k] + j] = (acc[G * columns[k] + j] - v[j] * coefficients[k]) mod p
// for k < count and j < G, with every entry, v[j] and coefficient below p; the result is
// canonical again.  The vector forms multiply in Montgomery form (R = 2^16) with the constants
// of a Montgomery16; the scalar one divides.  All give the same words on every input.  acc is
// 32-byte aligned; the columns are distinct.
struct Montgomery16 {
    std::uint16_t p = 0;
    std::uint16_t inverse = 0;  // p^-1 mod 2^16
    std::uint16_t r2 = 0;       // 2^32 mod p
    Montgomery16() = default;
    explicit Montgomery16(std::uint32_t modulus);  // an odd modulus in [3, 2^16)
};
template <unsigned G>
void subMulRowsPrime16Scalar(std::uint16_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                             std::size_t count, const std::uint16_t* v, const Montgomery16& modulus);
template <unsigned G>
void subMulRowsPrime16Sse42(std::uint16_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                            std::size_t count, const std::uint16_t* v, const Montgomery16& modulus);
template <unsigned G>
void subMulRowsPrime16Avx2(std::uint16_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                           std::size_t count, const std::uint16_t* v, const Montgomery16& modulus);

// Carry-less products of the GF(2^n) accumulators.  The accumulator holds unreduced products
// (degree up to 2n - 2) that are xored together and reduced once, when the column is read.
//   acc[columns[k]] ^= m * coefficients[k]  (carry-less, unreduced), k < count,
// with m and every coefficient below 2^degree.  The 64-bit form needs degree <= 32, the
// 128-bit form degree <= 63.  The Pclmul forms need a CPU with PCLMULQDQ
// (carrylessVariantSupported); both forms give the same words on every input.
enum class CarrylessVariant { Auto, Scalar, Pclmul };
bool carrylessVariantSupported(CarrylessVariant variant);
// Chooses the variant reduceStep uses from now on (Auto: the CPU's best).  Throws
// std::invalid_argument for a variant this CPU cannot run.
void setCarrylessVariant(CarrylessVariant variant);
CarrylessVariant carrylessVariant();  // never Auto

__extension__ typedef unsigned __int128 CarrylessWide;

void addMulCarryless64Scalar(std::uint64_t* acc, const std::uint32_t* columns,
                             const std::uint64_t* coefficients, std::size_t count, std::uint64_t m,
                             int degree);
void addMulCarryless64Pclmul(std::uint64_t* acc, const std::uint32_t* columns,
                             const std::uint64_t* coefficients, std::size_t count, std::uint64_t m,
                             int degree);
void addMulCarryless128Scalar(CarrylessWide* acc, const std::uint32_t* columns,
                              const std::uint64_t* coefficients, std::size_t count, std::uint64_t m,
                              int degree);
void addMulCarryless128Pclmul(CarrylessWide* acc, const std::uint32_t* columns,
                              const std::uint64_t* coefficients, std::size_t count, std::uint64_t m,
                              int degree);

}  // namespace F4

#endif
