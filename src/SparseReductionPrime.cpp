// The step reduction over Z/pZ.

#include "SparseReduction.h"

#include <velmora/ElementPrime.h>
#include <velmora/PrimeRowKernels.h>

#include <type_traits>

namespace F4 {
namespace sparse {
namespace {

std::uint64_t powMod(std::uint64_t b, std::uint64_t e, std::uint64_t m) {
    std::uint64_t r = 1;
    b %= m;
    while (e) {
        if (e & 1) r = r * b % m;
        b = b * b % m;
        e >>= 1;
    }
    return r;
}

// The kernels of one row group size.
struct GroupKernels {
    void (*addRows)(std::uint64_t*, const std::uint32_t*, const std::uint32_t*, std::size_t, const std::uint32_t*);
    void (*wrapRows)(std::uint64_t*, const std::uint32_t*, const std::uint32_t*, std::size_t, const std::uint32_t*,
                     std::uint64_t);
    void (*flippedRows)(std::uint64_t*, const std::uint32_t*, const std::uint32_t*, std::size_t, const std::uint32_t*,
                        std::uint64_t);
};

using HalfKernel = void (*)(std::uint16_t*, const std::uint32_t*, const std::uint32_t*, std::size_t,
                            const std::uint16_t*, const Montgomery16&);

struct DenseKernels {
    void (*add)(std::uint64_t*, const std::uint32_t*, std::size_t, std::uint32_t);
    void (*wrap)(std::uint64_t*, const std::uint32_t*, std::size_t, std::uint32_t, std::uint64_t);
    GroupKernels wide, narrow;  // groups of kPrimeRowGroup and kPrimeNarrowRowGroup rows
    HalfKernel halfWide, halfNarrow;  // the same groups on 16-bit entries
};

DenseKernels denseKernels() {
    constexpr unsigned W = kPrimeRowGroup, N = kPrimeNarrowRowGroup;
    switch (primeKernelVariant()) {
        case PrimeKernelVariant::Avx2:
            return {addMulRowPrimeAvx2, subMulRowPrimeWrapAvx2,
                    {addMulRowsPrimeAvx2<W>, subMulRowsPrimeWrapAvx2<W>, subMulRowsPrimeFlippedAvx2<W>},
                    {addMulRowsPrimeAvx2<N>, subMulRowsPrimeWrapAvx2<N>, subMulRowsPrimeFlippedAvx2<N>},
                    subMulRowsPrime16Avx2<W>, subMulRowsPrime16Avx2<N>};
        case PrimeKernelVariant::Sse42:
            return {addMulRowPrimeSse42, subMulRowPrimeWrapSse42,
                    {addMulRowsPrimeSse42<W>, subMulRowsPrimeWrapSse42<W>, subMulRowsPrimeFlippedSse42<W>},
                    {addMulRowsPrimeSse42<N>, subMulRowsPrimeWrapSse42<N>, subMulRowsPrimeFlippedSse42<N>},
                    subMulRowsPrime16Sse42<W>, subMulRowsPrime16Sse42<N>};
        default:
            return {addMulRowPrimeScalar, subMulRowPrimeWrapScalar,
                    {addMulRowsPrimeScalar<W>, subMulRowsPrimeWrapScalar<W>, subMulRowsPrimeFlippedScalar<W>},
                    {addMulRowsPrimeScalar<N>, subMulRowsPrimeWrapScalar<N>, subMulRowsPrimeFlippedScalar<N>},
                    subMulRowsPrime16Scalar<W>, subMulRowsPrime16Scalar<N>};
    }
}

// Accumulators are 64-bit words congruent to the entry they stand for.
//
// Adding form (Wrap false): a pivot with entry v is eliminated by adding (p - v) times it, so
// entries only grow: a loaded entry is at most p - 1 and each elimination adds at most (p-1)^2
// to an entry.  A scan eliminates each pivot column once, so no entry sees more than `width`
// additions before it is read and cleared; the form is chosen only when
// (p - 1) + width * (p - 1)^2 < 2^64, which covers every p below 2^16 at every width.
//
// Wrapping form (Wrap true), for the larger moduli: entries stay in [0, p^2) (p^2 < 2^64 for
// p < 2^32).  Eliminating subtracts v * c <= (p-1)^2 < p^2; a borrow is undone by adding p^2,
// which brings the difference back into [0, p^2).  One compare per product, no division.
//
// In phase 1's row groups the wrapping form keeps its words with the top bit flipped
// (subMulRowsPrimeFlipped): a word w stands for a = w ^ 2^63 below q, the largest multiple of p
// below 2^64, and for the residue (a - 2^63) mod p, so that zero words are zeros.  A borrow is
// then undone by adding q, and found by one signed compare.
//
// Half (odd p below 2^16, with the adding form): the row groups of the reduction by the
// reducers keep their entries canonical in 16 bits (subMulRowsPrime16), where the adding
// form needs 64.  A group's accumulator is a quarter as large and each reducer entry writes
// one 32-byte vector for 16 rows instead of four: the eliminations of a group were bound by
// those writes, and on many threads by the traffic of the accumulators.
template <bool Wrap, bool Half = false>
struct PrimePolicy {
    using Coefficient = std::uint32_t;
    using Accumulator = std::uint64_t;
    static constexpr bool hasCoefficients = true;
    static constexpr unsigned rowGroup = kPrimeRowGroup;
    static constexpr unsigned narrowRowGroup = kPrimeNarrowRowGroup;

    std::uint64_t p;
    std::uint64_t p2;
    std::uint64_t reciprocal;  // floor(2^64 / p)
    DenseKernels kernels;
    Montgomery16 montgomery;   // with Half
    // With Wrap, the flipped words of the row groups: q, the largest multiple of p below 2^64,
    // and 2^63 mod p.
    std::uint64_t flippedMultiple = (~std::uint64_t(0) / p) * p;
    std::uint64_t flipResidue = (std::uint64_t(1) << 63) % p;

    static constexpr std::uint64_t flip = 0x8000000000000000ULL;

    // The accumulators of phase 1's row groups; a zero word reads as 0 in every form (with
    // Wrap, 2^63 mod p less flipResidue).
    using GroupAccumulator = std::conditional_t<Half, std::uint16_t, std::uint64_t>;
    GroupAccumulator groupLoad(std::uint32_t c) const {
        if constexpr (Wrap)
            return (c + flipResidue) ^ flip;
        else
            return GroupAccumulator(c);
    }
    std::uint32_t groupRead(GroupAccumulator a) const {
        if constexpr (Half) {
            return a;
        } else if constexpr (Wrap) {
            const std::uint32_t x = read(a ^ flip);
            return x >= flipResidue ? std::uint32_t(x - flipResidue) : std::uint32_t(x + (p - flipResidue));
        } else {
            return read(a);
        }
    }
    template <unsigned G>
    void eliminateReducerGroup(GroupAccumulator* acc, const SparseRowView<std::uint32_t>& pivot,
                               const std::uint32_t* v) const {
        if constexpr (Half) {
            std::uint16_t lanes[G];
            for (unsigned j = 0; j < G; ++j) lanes[j] = std::uint16_t(v[j]);
            (G == rowGroup ? kernels.halfWide : kernels.halfNarrow)(acc, pivot.columns + 1, pivot.coefficients + 1,
                                                                    pivot.size - 1, lanes, montgomery);
        } else if constexpr (Wrap) {
            const GroupKernels& group = G == rowGroup ? kernels.wide : kernels.narrow;
            group.flippedRows(acc, pivot.columns + 1, pivot.coefficients + 1, pivot.size - 1, v, flippedMultiple);
        } else {
            eliminateGroup<G>(acc, pivot, v);
        }
    }

    std::uint64_t load(std::uint32_t c) const { return c; }
    // a mod p without a division: with r = floor(2^64 / p), q = floor(a r / 2^64) is
    // floor(a / p) or one less (a r / 2^64 > a / p - a / 2^64 > a / p - 1), so one
    // subtraction of p at most corrects a - q p.
    std::uint32_t read(std::uint64_t a) const {
        __extension__ typedef unsigned __int128 Wide;
        const std::uint64_t q = std::uint64_t((Wide(a) * reciprocal) >> 64);
        std::uint64_t r = a - q * p;
        if (r >= p) r -= p;
        return std::uint32_t(r);
    }
    bool canonical(std::uint32_t c) const { return c < p; }
    std::uint32_t multiply(std::uint32_t a, std::uint32_t b) const {
        return std::uint32_t(std::uint64_t(a) * b % p);
    }
    std::uint32_t inverse(std::uint32_t a) const { return std::uint32_t(powMod(a, p - 2, p)); }

    void eliminateDense(std::uint64_t* acc, const std::uint32_t* row, std::uint32_t count, std::uint32_t v) const {
        if (!Wrap)
            kernels.add(acc, row, count, std::uint32_t(p - v));
        else
            kernels.wrap(acc, row, count, v, p2);
    }

    // Both forms take a lane whose entry is 0 through the kernel with a multiplier of 0.
    template <unsigned G>
    void eliminateGroup(std::uint64_t* acc, const SparseRowView<std::uint32_t>& pivot, const std::uint32_t* v) const {
        static_assert(G == rowGroup || G == narrowRowGroup, "the kernels there are");
        const GroupKernels& group = G == rowGroup ? kernels.wide : kernels.narrow;
        if (!Wrap) {
            std::uint32_t m[G];
            for (unsigned j = 0; j < G; ++j) m[j] = v[j] == 0 ? 0 : std::uint32_t(p - v[j]);
            group.addRows(acc, pivot.columns + 1, pivot.coefficients + 1, pivot.size - 1, m);
        } else {
            group.wrapRows(acc, pivot.columns + 1, pivot.coefficients + 1, pivot.size - 1, v, p2);
        }
    }

    void eliminate(std::uint64_t* acc, const SparseRowView<std::uint32_t>& pivot, std::uint32_t v) const {
        const std::uint32_t* columns = pivot.columns;
        const std::uint32_t* coefficients = pivot.coefficients;
        if (!Wrap) {
            const std::uint64_t m = p - v;
#pragma GCC unroll 4
            for (std::uint32_t k = 1; k < pivot.size; ++k) acc[columns[k]] += m * coefficients[k];
        } else {
#pragma GCC unroll 4
            for (std::uint32_t k = 1; k < pivot.size; ++k) {
                std::uint64_t& a = acc[columns[k]];
                a = subtractWrapping(a, std::uint64_t(v) * coefficients[k], p2);
            }
        }
    }
};

}  // namespace
}  // namespace sparse

template <>
SparseRowSet<std::uint32_t> reduceStep<PrimeField>(const SparseStep<std::uint32_t>& step,
                                                  const PrimeField& field, int nbThread) {
    if (!isPrimeModulus(field.modulo))
        throw std::invalid_argument("reduceStep: the modulus " + std::to_string(field.modulo) +
                                    " is not a prime");
    const std::uint64_t p = field.modulo;
    __extension__ typedef unsigned __int128 Wide;
    const Wide bound = Wide(p - 1) + Wide(step.width) * Wide((p - 1) * (p - 1));
    const std::uint64_t reciprocal = std::uint64_t((Wide(1) << 64) / p);
    if (p % 2 == 1 && p < (1u << 16))
        return sparse::reduceWith(
            sparse::PrimePolicy<false, true>{p, p * p, reciprocal, sparse::denseKernels(), Montgomery16(std::uint32_t(p))},
            step, nbThread);
    if (bound < (Wide(1) << 64))
        return sparse::reduceWith(sparse::PrimePolicy<false>{p, p * p, reciprocal, sparse::denseKernels(), {}}, step, nbThread);
    return sparse::reduceWith(sparse::PrimePolicy<true>{p, p * p, reciprocal, sparse::denseKernels(), {}}, step, nbThread);
}

}  // namespace F4
