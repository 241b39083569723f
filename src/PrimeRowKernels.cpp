/*
 * Chooses at run time between scalar, SSE4.2 and AVX2 versions of three operations on rows of
 * prime-field coefficients, and defines the scalar versions. One process-wide atomic holds the
 * chosen variant: it starts as the best the CPU offers, the setter replaces it after a support
 * check, and each dispatched call reads it and forwards its arguments unchanged. Adding a multiple
 * of a row reduces the target only partially, so entries get their canonical form from a separate
 * normalization.
 */
#include <velmora/PrimeRowKernels.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace F4 {

namespace {

// Gives a concrete variant, never Auto, so what is stored can be dispatched on directly.
PrimeKernelVariant bestVariant() {
    return __builtin_cpu_supports("avx2") ? PrimeKernelVariant::Avx2 : PrimeKernelVariant::Sse42;
}

// Read by every kernel call, written only by setPrimeKernelVariant between computations.
std::atomic<PrimeKernelVariant>& activeVariant() {
    // A local static is initialized once, on first use and thread-safely, so a kernel called
    // during another file's static initialization still finds a valid variant.
    static std::atomic<PrimeKernelVariant> active{bestVariant()};
    return active;
}

}  // namespace

bool primeKernelVariantSupported(PrimeKernelVariant variant) {
    switch (variant) {
        case PrimeKernelVariant::Auto:
        case PrimeKernelVariant::Scalar:
        case PrimeKernelVariant::Sse42:  // the library is built for x86-64-v2
            return true;
        case PrimeKernelVariant::Avx2:
            return __builtin_cpu_supports("avx2");
    }
    // Reached by a value cast from outside the enumerators; the setter then rejects it.
    return false;
}

const char* primeKernelVariantName(PrimeKernelVariant variant) {
    switch (variant) {
        case PrimeKernelVariant::Auto: return "auto";
        case PrimeKernelVariant::Scalar: return "scalar";
        case PrimeKernelVariant::Sse42: return "sse4.2";
        case PrimeKernelVariant::Avx2: return "avx2";
    }
    return "unknown";
}

// The check comes before the store, so a call that throws leaves the current variant in force.
void setPrimeKernelVariant(PrimeKernelVariant variant) {
    if (!primeKernelVariantSupported(variant))
        throw std::invalid_argument(std::string("setPrimeKernelVariant: variant '") +
                                    primeKernelVariantName(variant) +
                                    "' is not supported by this CPU");
    // Auto is resolved here, so primeKernelVariant() reports the variant in use. Relaxed order
    // suffices because the variable publishes no other data.
    activeVariant().store(variant == PrimeKernelVariant::Auto ? bestVariant() : variant,
                          std::memory_order_relaxed);
}

PrimeKernelVariant primeKernelVariant() { return activeVariant().load(std::memory_order_relaxed); }

// Adds c times source to target, entry by entry, over whole 16-byte blocks. Each target entry is
// first moved towards zero by at most one step of k.reduct, which keeps its residue only if
// k.reduct is a multiple of the modulus.
template <typename W>
void addMultRowPrimeScalar(W* target, const W* source, W c, int start, int end,
                           const PrimeKernelConstants<W>& k) {
    // Lane arithmetic in the unsigned type of the lane width: wraps like the vector
    // instructions instead of overflowing, so all variants agree on any input.
    using U = std::conditional_t<sizeof(W) == 8, std::uint64_t, std::uint32_t>;
    constexpr int L = int(16 / sizeof(W));
    c = canonicalPrime(c, k.modulo, k.half);
    // The range is widened to block boundaries: for short, L is 8, and start 5, end 18 become 0
    // and 24. Both rows must be accessible over the widened range, and source entries there
    // outside [start, end) are added too.
    const int first = start / L * L;
    const int last = (end + L - 1) / L * L;
    for (int i = first; i < last; ++i) {
        W x = target[i];
        const W y = source[i];
        if constexpr (sizeof(W) < 8) {
            // Works on magnitude, then restores the sign: with hibound 800 and reduct 707, -900
            // gives 900, then 193, then -193.
            W a = x < 0 ? W(U(0) - U(x)) : x;  // |most negative| stays itself, as pabs does
            if (a > k.hibound) a = W(U(a) - U(k.reduct));
            const W signedA = x < 0 ? W(U(0) - U(a)) : (x == 0 ? W(0) : a);
            // U has 32 bits even for short: 16-bit unsigned factors would be promoted to int,
            // where 65535 * 65535 overflows. The cast keeps the low bits.
            target[i] = W(U(signedA) + U(c) * U(y));
        } else {
            if (x > k.hibound) x = W(U(x) - U(k.reduct));
            if (x < -k.hibound) x = W(U(x) + U(k.reduct));
            // Low 32 bits of each lane as signed integers, as pmuldq takes them.
            const std::int64_t product = std::int64_t(std::int32_t(c)) * std::int64_t(std::int32_t(y));
            // Only the low 32 bits of c and y enter the product, so both must fit a signed 32-bit
            // integer for the sum to be right.
            target[i] = W(U(x) + U(product));
        }
    }
}

// The variant is loaded once per call, so a row is processed by a single variant throughout. The
// default branch takes Scalar.
template <typename W>
void addMultRowPrimeDispatched(W* target, const W* source, W c, int start, int end,
                               const PrimeKernelConstants<W>& k) {
    switch (activeVariant().load(std::memory_order_relaxed)) {
        case PrimeKernelVariant::Avx2:
            addMultRowPrimeAvx2(target, source, c, start, end, k);
            return;
        case PrimeKernelVariant::Sse42:
            addMultRowPrimeSse42(target, source, c, start, end, k);
            return;
        default:
            addMultRowPrimeScalar(target, source, c, start, end, k);
            return;
    }
}

template <typename W>
void normalizeRowPrimeDispatched(W* row, int start, int end, W modulo) {
    switch (activeVariant().load(std::memory_order_relaxed)) {
        case PrimeKernelVariant::Avx2: normalizeRowPrimeAvx2(row, start, end, modulo); return;
        case PrimeKernelVariant::Sse42: normalizeRowPrimeSse42(row, start, end, modulo); return;
        default: normalizeRowPrimeScalar(row, start, end, modulo); return;
    }
}

template <typename W>
void multRowPrimeDispatched(W* row, W c, int start, int end, W modulo) {
    switch (activeVariant().load(std::memory_order_relaxed)) {
        case PrimeKernelVariant::Avx2: multRowPrimeAvx2(row, c, start, end, modulo); return;
        case PrimeKernelVariant::Sse42: multRowPrimeSse42(row, c, start, end, modulo); return;
        default: multRowPrimeScalar(row, c, start, end, modulo); return;
    }
}

// Touches exactly [start, end), without widening to blocks.
template <typename W>
void normalizeRowPrimeScalar(W* row, int start, int end, W modulo) {
    const W half = W(modulo / 2);
    for (int i = start; i < end; ++i) row[i] = canonicalPrime(row[i], modulo, half);
}

// The remainder is taken before multiplying to keep the product small: for short with modulo 101,
// 30000 times 7 would not fit, but 30000 % 101 is 3 and the product 21. The modulus must not be
// zero.
template <typename W>
void multRowPrimeScalar(W* row, W c, int start, int end, W modulo) {
    // The product wraps in the word, as the vector multiplies do, should a caller give
    // a modulus too large for its width.
    using U = std::conditional_t<sizeof(W) == 8, std::uint64_t, std::uint32_t>;
    const W half = W(modulo / 2);
    c = canonicalPrime(c, modulo, half);
    for (int i = start; i < end; ++i)
        row[i] = canonicalPrime(W(U(W(row[i] % modulo)) * U(c)), modulo, half);
}

// The template bodies live in this source file, so another coefficient type needs its own
// instantiations here, and SSE4.2 and AVX2 kernels for the dispatched forms to call.
template void addMultRowPrimeScalar<short>(short*, const short*, short, int, int,
                                         const PrimeKernelConstants<short>&);
template void addMultRowPrimeDispatched<short>(short*, const short*, short, int, int,
                                             const PrimeKernelConstants<short>&);
template void normalizeRowPrimeScalar<short>(short*, int, int, short);
template void normalizeRowPrimeDispatched<short>(short*, int, int, short);
template void multRowPrimeScalar<short>(short*, short, int, int, short);
template void multRowPrimeDispatched<short>(short*, short, int, int, short);
template void addMultRowPrimeScalar<int>(int*, const int*, int, int, int,
                                         const PrimeKernelConstants<int>&);
template void addMultRowPrimeDispatched<int>(int*, const int*, int, int, int,
                                             const PrimeKernelConstants<int>&);
template void normalizeRowPrimeScalar<int>(int*, int, int, int);
template void normalizeRowPrimeDispatched<int>(int*, int, int, int);
template void multRowPrimeScalar<int>(int*, int, int, int, int);
template void multRowPrimeDispatched<int>(int*, int, int, int, int);
template void addMultRowPrimeScalar<long>(long*, const long*, long, int, int,
                                         const PrimeKernelConstants<long>&);
template void addMultRowPrimeDispatched<long>(long*, const long*, long, int, int,
                                             const PrimeKernelConstants<long>&);
template void normalizeRowPrimeScalar<long>(long*, int, int, long);
template void normalizeRowPrimeDispatched<long>(long*, int, int, long);
template void multRowPrimeScalar<long>(long*, long, int, int, long);
template void multRowPrimeDispatched<long>(long*, long, int, int, long);

}  // namespace F4
