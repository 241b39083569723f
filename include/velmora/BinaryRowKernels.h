#ifndef VELMORA_BINARY_ROW_KERNELS_H
#define VELMORA_BINARY_ROW_KERNELS_H

// Row kernels of the GF(2) and GF(2^n) reductions, each as a plain scalar version and
// one per instruction set, named by variant so that tests and benchmarks can call
// each one directly.  The unsuffixed functions dispatch to the variant chosen by
// setBinaryKernelPath (by default the widest the CPU supports).

namespace F4 {

enum class BinaryKernelPath { Best, Scalar, Sse42, Avx2 };

// Chooses the kernels used by the GF(2) and GF(2^n) reductions and returns the path
// now in effect: Best means the widest the CPU supports; a path the CPU lacks falls
// back to the next narrower one.  Not to be changed while a reduction runs.
BinaryKernelPath setBinaryKernelPath(BinaryKernelPath path);
// The path in effect (never Best).
BinaryKernelPath binaryKernelPath();
// Whether the CPU runs the Avx2 kernels.
bool binaryKernelsHaveAvx2();

// GF(2), rows of bytes holding 0 or 1: target[x] ^= source[x] for x in [start, end),
// exactly that range, no alignment needed.
void xorRowGF2Scalar(unsigned char* target, const unsigned char* source, int start, int end);
void xorRowGF2Sse42(unsigned char* target, const unsigned char* source, int start, int end);
void xorRowGF2Avx2(unsigned char* target, const unsigned char* source, int start, int end);
void xorRowGF2(unsigned char* target, const unsigned char* source, int start, int end);

// GF(2^n) on words U (unsigned short, int or long) of ElementGF2Extension<U>, K target
// rows (K = 1, 2, 3, 4 or 8): for each column x in [s, e) and r < K, rows[r][x] ^= c[r] * p[x] mod P,
// exactly that range.  The multipliers c[r] must be canonical, the pivot entries p[x]
// may be any bit pattern; the target rows must be distinct and distinct from p.
// A table of W/4 windows x 16 entries, each holding the K products at once, is built
// for the call; each column then costs W/4 lookups shared by all K rows.
template <typename U, int K>
void addMultRowsGF2ExtensionScalar(U* const* rows, const U* c, const U* p, int s, int e);
template <typename U, int K>
void addMultRowsGF2ExtensionSse42(U* const* rows, const U* c, const U* p, int s, int e);
// Eight rows of 32-bit words, one 32-byte vector per column (the shape where the wider
// vectors pay; the dispatcher uses the Sse42 kernels for all others).
void addMultRowsGF2ExtensionAvx2(unsigned* const* rows, const unsigned* c, const unsigned* p, int s,
                                 int e);
template <typename U, int K>
void addMultRowsGF2Extension(U* const* rows, const U* c, const U* p, int s, int e);

}  // namespace F4

#endif
