// Carry-less multiply-accumulate kernels of the GF(2^n) step reduction: a plain scalar
// form (4-bit windows of the coefficient against a 16-entry table of multiples of m) and a
// PCLMULQDQ form, compiled for that instruction alone and only called on a CPU that has it.

#include <velmora/SparseMatrix.h>

#include <atomic>
#include <immintrin.h>
#include <stdexcept>

namespace F4 {

namespace {

CarrylessVariant bestCarrylessVariant() {
    return __builtin_cpu_supports("pclmul") ? CarrylessVariant::Pclmul : CarrylessVariant::Scalar;
}

std::atomic<CarrylessVariant>& activeCarrylessVariant() {
    static std::atomic<CarrylessVariant> active{bestCarrylessVariant()};
    return active;
}

// table[j] = m * j for the 4-bit polynomials j.  m < 2^63 and j of degree <= 3, so the
// entries have degree <= 65 in the wide form and <= 34 when m < 2^32.
template <typename A>
void windowTable(A (&table)[16], std::uint64_t m) {
    table[0] = 0;
    table[1] = m;
    for (int j = 2; j < 16; ++j) table[j] = (j & 1) ? A(table[j - 1] ^ A(m)) : A(table[j >> 1] << 1);
}

// The product of m by c, window by window: only the ceil(degree / 4) windows of c that can
// hold bits are read.  With m, c < 2^degree the product has degree <= 2 degree - 2, which
// fits 64 bits for degree <= 32 and 128 bits for degree <= 63; no partial product exceeds it
// (the top window of c holds only bits below degree).
template <typename A>
void addMulCarrylessScalar(A* acc, const std::uint32_t* columns, const std::uint64_t* coefficients,
                           std::size_t count, std::uint64_t m, int degree) {
    A table[16];
    windowTable(table, m);
    const int windows = (degree + 3) / 4;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t c = coefficients[k];
        A product = 0;
        for (int w = 0; w < windows; ++w) product ^= A(table[(c >> (4 * w)) & 15] << (4 * w));
        acc[columns[k]] ^= product;
    }
}

}  // namespace

bool carrylessVariantSupported(CarrylessVariant variant) {
    switch (variant) {
        case CarrylessVariant::Auto:
        case CarrylessVariant::Scalar:
            return true;
        case CarrylessVariant::Pclmul:
            return __builtin_cpu_supports("pclmul");
    }
    return false;
}

void setCarrylessVariant(CarrylessVariant variant) {
    if (!carrylessVariantSupported(variant))
        throw std::invalid_argument(
            "setCarrylessVariant: this CPU has no carry-less multiply instruction (PCLMULQDQ)");
    activeCarrylessVariant().store(variant == CarrylessVariant::Auto ? bestCarrylessVariant() : variant,
                                   std::memory_order_relaxed);
}

CarrylessVariant carrylessVariant() { return activeCarrylessVariant().load(std::memory_order_relaxed); }

void addMulCarryless64Scalar(std::uint64_t* acc, const std::uint32_t* columns,
                             const std::uint64_t* coefficients, std::size_t count, std::uint64_t m,
                             int degree) {
    addMulCarrylessScalar(acc, columns, coefficients, count, m, degree);
}

void addMulCarryless128Scalar(CarrylessWide* acc, const std::uint32_t* columns,
                              const std::uint64_t* coefficients, std::size_t count, std::uint64_t m,
                              int degree) {
    addMulCarrylessScalar(acc, columns, coefficients, count, m, degree);
}

// For small degrees one instruction makes several products: with m and the coefficients below
// 2^n, each product has degree <= 2n - 2, so coefficients packed 2n bits apart into one word give
// their products 2n bits apart, without overlap: four per word for n <= 8 (16-bit fields), two
// for n <= 16 (32-bit fields).
__attribute__((target("pclmul"))) void addMulCarryless64Pclmul(
    std::uint64_t* acc, const std::uint32_t* columns, const std::uint64_t* coefficients,
    std::size_t count, std::uint64_t m, int degree) {
    const __m128i mm = _mm_cvtsi64_si128(static_cast<long long>(m));
    std::size_t k = 0;
    if (degree <= 8) {
        for (; k + 4 <= count; k += 4) {
            const std::uint64_t packed = coefficients[k] | (coefficients[k + 1] << 16) |
                                         (coefficients[k + 2] << 32) | (coefficients[k + 3] << 48);
            const std::uint64_t p = static_cast<std::uint64_t>(_mm_cvtsi128_si64(
                _mm_clmulepi64_si128(mm, _mm_cvtsi64_si128(static_cast<long long>(packed)), 0)));
            acc[columns[k]] ^= p & 0xFFFF;
            acc[columns[k + 1]] ^= (p >> 16) & 0xFFFF;
            acc[columns[k + 2]] ^= (p >> 32) & 0xFFFF;
            acc[columns[k + 3]] ^= p >> 48;
        }
    } else if (degree <= 16) {
        for (; k + 2 <= count; k += 2) {
            const std::uint64_t packed = coefficients[k] | (coefficients[k + 1] << 32);
            const std::uint64_t p = static_cast<std::uint64_t>(_mm_cvtsi128_si64(
                _mm_clmulepi64_si128(mm, _mm_cvtsi64_si128(static_cast<long long>(packed)), 0)));
            acc[columns[k]] ^= p & 0xFFFFFFFF;
            acc[columns[k + 1]] ^= p >> 32;
        }
    }
    for (; k < count; ++k) {
        const __m128i c = _mm_cvtsi64_si128(static_cast<long long>(coefficients[k]));
        acc[columns[k]] ^= static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_clmulepi64_si128(mm, c, 0)));
    }
}

__attribute__((target("pclmul,sse4.1"))) void addMulCarryless128Pclmul(
    CarrylessWide* acc, const std::uint32_t* columns, const std::uint64_t* coefficients,
    std::size_t count, std::uint64_t m, int) {
    const __m128i mm = _mm_cvtsi64_si128(static_cast<long long>(m));
    for (std::size_t k = 0; k < count; ++k) {
        const __m128i c = _mm_cvtsi64_si128(static_cast<long long>(coefficients[k]));
        const __m128i p = _mm_clmulepi64_si128(mm, c, 0);
        const CarrylessWide lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(p));
        const CarrylessWide hi = static_cast<std::uint64_t>(_mm_extract_epi64(p, 1));
        acc[columns[k]] ^= lo | (hi << 64);
    }
}

}  // namespace F4
