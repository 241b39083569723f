#ifndef VELMORA_PRIME_ROW_KERNELS_H
#define VELMORA_PRIME_ROW_KERNELS_H

// Row kernels of the prime-field matrices, on the raw entry words of ElementPrime<W>
// (W = short, int or long).  Every kernel exists as plain scalar code and once per
// instruction set; all variants give the same entries, bit for bit, on every input.
//
// Value ranges, with p the modulus, h = p / 2 and MAX the lazy bound of ElementPrime<W>:
//   canonical entry: [-h, h];
//   lazy entry:      |x| <= MAX + h^2, congruent to the residue it stands for.
// MAX + h^2 fits W at the largest modulus of each width:
//   16-bit, p <= 251:        2^14 + 125^2        = 32009  < 2^15
//   32-bit, p <= 65521:      2^30 + 32760^2               < 2^31 - 1
//   64-bit, p <= 4294967291: 2^62 + 2147483645^2          < 2^63 - 1
//
// Vector range of addMultRow: the row is cut into 16-byte vectors of L = 16 / sizeof(W)
// entries (8, 4, 2), counted from the start of the row; the kernel processes the whole
// vectors start / L .. (end + L - 1) / L - 1, i.e. up to L - 1 entries before start and
// after end.  Every variant (the scalar one and the 32-byte one included) touches
// exactly this set.  Rows must be 16-byte aligned with a capacity that is a multiple of
// 16 entries, which Matrix<T> guarantees; the 32-byte variant needs no more.

#include <cstdint>

namespace F4 {

// Constants of the lazy kernel for one modulus.  Plain data: the kernels take them by
// reference, so threads share nothing mutable.
template <typename W>
struct PrimeKernelConstants {
    W modulo;   // p
    W half;     // h = p / 2
    W reduct;   // p * h, subtracted from an accumulator that grew past hibound
    W hibound;  // MAX
};

template <typename W>
inline PrimeKernelConstants<W> primeKernelConstants(W modulo, W max) {
    const W half = W(modulo / 2);
    return {modulo, half, W(modulo * half), max};
}

// Canonical reduction of one entry: values in [-h, h] are returned unchanged, others
// become the symmetric residue (truncating remainder, then one correction by p).
template <typename W>
inline W canonicalPrime(W x, W modulo, W half) {
    if (x > half || x < -half) {
        x = W(x % modulo);
        if (x > half) x = W(x - modulo);
        if (x < -half) x = W(x + modulo);
    }
    return x;
}

// Instruction sets of the prime row kernels.  Auto resolves to the widest one the CPU has.
enum class PrimeKernelVariant { Auto, Scalar, Sse42, Avx2 };

// Chooses the variant used by the ...Dispatched kernels from now on (and so by the
// matrices).  Call it between computations, never while a reduction runs.  Throws
// std::invalid_argument for a variant this CPU cannot run.
void setPrimeKernelVariant(PrimeKernelVariant variant);
// The variant in use (never Auto).
PrimeKernelVariant primeKernelVariant();
bool primeKernelVariantSupported(PrimeKernelVariant variant);
const char* primeKernelVariantName(PrimeKernelVariant variant);

// Lazy multiply-add over the vector range of [start, end):
//   c := canonical(c);
//   16/32-bit lanes: a = |x|; if a > MAX: a -= p*h; x = (a with the sign of x) + c*y;
//   64-bit lanes:    if x > MAX: x -= p*h; if x < -MAX: x += p*h;
//                    x = x + (c as signed 32-bit) * (y as signed 32-bit), exact in 64 bits.
// With every target entry lazy and every source entry of the range canonical, the
// target stays lazy: a reduced accumulator is at most MAX + h^2 - p*h <= MAX, or at
// most MAX when it was not reduced, and |c*y| <= h^2.  Subtracting p*h keeps residues.
// Products and sums wrap in the entry width (as the vector lanes do) when a caller
// breaks these bounds.
template <typename W>
void addMultRowPrimeScalar(W* target, const W* source, W c, int start, int end,
                           const PrimeKernelConstants<W>& k);
template <typename W>
void addMultRowPrimeSse42(W* target, const W* source, W c, int start, int end,
                          const PrimeKernelConstants<W>& k);
// Only on a CPU with AVX2 (primeKernelVariantSupported(PrimeKernelVariant::Avx2)).
template <typename W>
void addMultRowPrimeAvx2(W* target, const W* source, W c, int start, int end,
                         const PrimeKernelConstants<W>& k);
// The variant chosen by setPrimeKernelVariant (by the CPU by default).
template <typename W>
void addMultRowPrimeDispatched(W* target, const W* source, W c, int start, int end,
                               const PrimeKernelConstants<W>& k);

// Canonical reduction of the entries [start, end); nothing when start >= end.  Only
// these entries are read and written.  The vector variants work on 16- and 32-bit
// words (64-bit words take the scalar code): they read the truncating quotient x / p
// from a reciprocal of p (float for 16-bit words, exact within 2^-8; double for 32-bit
// words, within 2^-21), so it is off by at most one, and correct the remainder; the
// result is the one of the scalar code on every input.
template <typename W>
void normalizeRowPrimeScalar(W* row, int start, int end, W modulo);
template <typename W>
void normalizeRowPrimeSse42(W* row, int start, int end, W modulo);
template <typename W>
void normalizeRowPrimeAvx2(W* row, int start, int end, W modulo);
template <typename W>
void normalizeRowPrimeDispatched(W* row, int start, int end, W modulo);

// Entries [start, end) := canonical(W((x rem p) * c)).  c is brought into [-h, h] first;
// then |x rem p| * |c| <= (p - 1) * h, which fits W for every modulus of its width.
template <typename W>
void multRowPrimeScalar(W* row, W c, int start, int end, W modulo);
template <typename W>
void multRowPrimeSse42(W* row, W c, int start, int end, W modulo);
template <typename W>
void multRowPrimeAvx2(W* row, W c, int start, int end, W modulo);
template <typename W>
void multRowPrimeDispatched(W* row, W c, int start, int end, W modulo);

}  // namespace F4

#endif
