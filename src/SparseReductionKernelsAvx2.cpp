// The 32-byte forms of the dense Z/pZ row kernels of a sparse step (four 64-bit lanes);
// this file is compiled for AVX2 and called only on a CPU that has it.

#include <velmora/SparseMatrix.h>

#include <immintrin.h>

#include <array>
#include <utility>

namespace F4 {

namespace {

// a - product, plus square where that borrows, lane by lane.
inline __m256i subtractWrapping(__m256i a, __m256i product, __m256i square, __m256i sign) {
    // a < product as unsigned words: the signed compare of both with the sign bit flipped.
    const __m256i borrow = _mm256_cmpgt_epi64(_mm256_xor_si256(product, sign), _mm256_xor_si256(a, sign));
    return _mm256_add_epi64(_mm256_sub_epi64(a, product), _mm256_and_si256(borrow, square));
}

}  // namespace

void addMulRowPrimeAvx2(std::uint64_t* acc, const std::uint32_t* row, std::size_t count, std::uint32_t m) {
    const __m256i mm = _mm256_set1_epi64x(m);
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m256i r = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k)));
        __m256i* target = reinterpret_cast<__m256i*>(acc + k);
        _mm256_storeu_si256(target, _mm256_add_epi64(_mm256_loadu_si256(target), _mm256_mul_epu32(r, mm)));
    }
    addMulRowPrimeScalar(acc + k, row + k, count - k, m);
}

void subMulRowPrimeWrapAvx2(std::uint64_t* acc, const std::uint32_t* row, std::size_t count, std::uint32_t v,
                            std::uint64_t p2) {
    const __m256i vv = _mm256_set1_epi64x(v);
    const __m256i square = _mm256_set1_epi64x(static_cast<long long>(p2));
    const __m256i sign = _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL));
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m256i r = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k)));
        __m256i* target = reinterpret_cast<__m256i*>(acc + k);
        _mm256_storeu_si256(target, subtractWrapping(_mm256_loadu_si256(target), _mm256_mul_epu32(r, vv), square, sign));
    }
    subMulRowPrimeWrapScalar(acc + k, row + k, count - k, v, p2);
}

// Each group is G / 4 vectors of four lanes.
template <unsigned G>
void addMulRowsPrimeAvx2(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                         std::size_t count, const std::uint32_t* m) {
    static_assert(G % 4 == 0, "whole vectors of four lanes");
    constexpr unsigned vectors = G / 4;
    __m256i mm[vectors];
    for (unsigned h = 0; h < vectors; ++h)
        mm[h] = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 4 * h)));
    for (std::size_t k = 0; k < count; ++k) {
        // _mm256_mul_epu32 reads the low half of each 64-bit lane: a 32-bit broadcast will do.
        const __m256i c = _mm256_set1_epi32(int(coefficients[k]));
        __m256i* target = reinterpret_cast<__m256i*>(acc + G * std::size_t(columns[k]));
        for (unsigned h = 0; h < vectors; ++h)
            _mm256_store_si256(target + h, _mm256_add_epi64(_mm256_load_si256(target + h), _mm256_mul_epu32(c, mm[h])));
    }
}

namespace {

// The two ways a group kernel takes a product off a word (see subtractWrapping and the
// flipped words), with their constant.
struct WrapStep {
    static __m256i apply(__m256i w, __m256i product, __m256i square) {
        return subtractWrapping(w, product, square, _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL)));
    }
};
struct FlippedStep {
    // w - product borrows exactly when the new word is greater than w as a signed word.
    static __m256i apply(__m256i w, __m256i product, __m256i multiple) {
        const __m256i d = _mm256_sub_epi64(w, product);
        return _mm256_add_epi64(d, _mm256_and_si256(_mm256_cmpgt_epi64(d, w), multiple));
    }
};

// A group kernel on the vectors of four lanes whose bit is set in Live.  A lane whose
// multiplier is 0 keeps its word (taking off 0 never borrows), so a vector of four such
// lanes is left alone.
template <class Step, unsigned G, unsigned Live>
void subMulRowsLive(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                    std::size_t count, const std::uint32_t* v, std::uint64_t constant) {
    constexpr unsigned vectors = G / 4;
    __m256i vv[vectors];
    for (unsigned h = 0; h < vectors; ++h)
        vv[h] = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 4 * h)));
    const __m256i k = _mm256_set1_epi64x(static_cast<long long>(constant));
    const auto entry = [&](std::size_t e) {
        // _mm256_mul_epu32 reads the low half of each 64-bit lane: a 32-bit broadcast will do.
        const __m256i c = _mm256_set1_epi32(int(coefficients[e]));
        __m256i* target = reinterpret_cast<__m256i*>(acc + G * std::size_t(columns[e]));
        // One address for the group's vectors, each at an offset from it (the compiler would
        // otherwise form each address apart).
        asm("" : "+r"(target));
        for (unsigned h = 0; h < vectors; ++h)
            if (Live >> h & 1)
                _mm256_store_si256(target + h, Step::apply(_mm256_load_si256(target + h), _mm256_mul_epu32(c, vv[h]), k));
    };
    std::size_t e = 0;
    for (; e + 2 <= count; e += 2) entry(e), entry(e + 1);
    if (e < count) entry(e);
}

using GroupKernel = void (*)(std::uint64_t*, const std::uint32_t*, const std::uint32_t*, std::size_t,
                             const std::uint32_t*, std::uint64_t);

template <class Step, unsigned G, unsigned... Live>
constexpr std::array<GroupKernel, sizeof...(Live)> liveKernels(std::integer_sequence<unsigned, Live...>) {
    return {subMulRowsLive<Step, G, Live>...};
}

// In a group, the rows that lead after a pivot column are still zero there, and they sit
// together at the end of the group: about a tenth of the vectors of a large step have four
// multipliers of 0.  The kernel of the live vectors' pattern leaves them out.  (The 16-byte
// forms have their own copy of this dispatch: no inline code is shared between the files of
// two instruction sets.)
template <class Step, unsigned G>
void subMulRowsByLiveVectors(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                             std::size_t count, const std::uint32_t* v, std::uint64_t constant) {
    static_assert(G % 4 == 0 && G <= 32, "whole vectors of four lanes, at most eight of them");
    static constexpr auto kernels = liveKernels<Step, G>(std::make_integer_sequence<unsigned, 1u << (G / 4)>());
    unsigned live = 0;
    for (unsigned j = 0; j < G; ++j) live |= unsigned(v[j] != 0) << (j / 4);
    kernels[live](acc, columns, coefficients, count, v, constant);
}

}  // namespace

template <unsigned G>
void subMulRowsPrimeWrapAvx2(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                             std::size_t count, const std::uint32_t* v, std::uint64_t p2) {
    subMulRowsByLiveVectors<WrapStep, G>(acc, columns, coefficients, count, v, p2);
}

template <unsigned G>
void subMulRowsPrimeFlippedAvx2(std::uint64_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                                std::size_t count, const std::uint32_t* v, std::uint64_t q) {
    subMulRowsByLiveVectors<FlippedStep, G>(acc, columns, coefficients, count, v, q);
}

namespace {

// The 32-byte forms of the Montgomery product and the subtraction of the 16-byte kernels.
inline __m256i montgomeryProduct(__m256i a, __m256i b, __m256i p, __m256i inverse) {
    const __m256i lo = _mm256_mullo_epi16(a, b), hi = _mm256_mulhi_epu16(a, b);
    const __m256i u = _mm256_mulhi_epu16(_mm256_mullo_epi16(lo, inverse), p);
    const __m256i atLeast = _mm256_cmpeq_epi16(_mm256_max_epu16(hi, u), hi);
    return _mm256_add_epi16(_mm256_sub_epi16(hi, u), _mm256_andnot_si256(atLeast, p));
}

inline __m256i subtractModulo(__m256i a, __m256i b, __m256i p) {
    const __m256i atLeast = _mm256_cmpeq_epi16(_mm256_max_epu16(a, b), a);
    return _mm256_add_epi16(_mm256_sub_epi16(a, b), _mm256_andnot_si256(atLeast, p));
}

}  // namespace

// Each group is G / 16 vectors of sixteen lanes; a group of eight takes the 16-byte form.
template <unsigned G>
void subMulRowsPrime16Avx2(std::uint16_t* acc, const std::uint32_t* columns, const std::uint32_t* coefficients,
                           std::size_t count, const std::uint16_t* v, const Montgomery16& modulus) {
    if constexpr (G % 16 != 0) {
        subMulRowsPrime16Sse42<G>(acc, columns, coefficients, count, v, modulus);
    } else {
        constexpr unsigned vectors = G / 16;
        const __m256i p = _mm256_set1_epi16(short(modulus.p));
        const __m256i inverse = _mm256_set1_epi16(short(modulus.inverse));
        const __m256i r2 = _mm256_set1_epi16(short(modulus.r2));
        __m256i vv[vectors];
        for (unsigned h = 0; h < vectors; ++h)
            vv[h] = montgomeryProduct(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16 * h)), r2, p, inverse);
        for (std::size_t k = 0; k < count; ++k) {
            const __m256i c = _mm256_set1_epi16(short(coefficients[k]));
            __m256i* target = reinterpret_cast<__m256i*>(acc + G * std::size_t(columns[k]));
            for (unsigned h = 0; h < vectors; ++h)
                _mm256_store_si256(target + h, subtractModulo(_mm256_load_si256(target + h),
                                                              montgomeryProduct(c, vv[h], p, inverse), p));
        }
    }
}

template void subMulRowsPrime16Avx2<kPrimeRowGroup>(std::uint16_t*, const std::uint32_t*, const std::uint32_t*,
                                                    std::size_t, const std::uint16_t*, const Montgomery16&);
template void subMulRowsPrime16Avx2<kPrimeNarrowRowGroup>(std::uint16_t*, const std::uint32_t*,
                                                          const std::uint32_t*, std::size_t, const std::uint16_t*,
                                                          const Montgomery16&);

template void addMulRowsPrimeAvx2<kPrimeRowGroup>(std::uint64_t*, const std::uint32_t*, const std::uint32_t*,
                                                  std::size_t, const std::uint32_t*);
template void addMulRowsPrimeAvx2<kPrimeNarrowRowGroup>(std::uint64_t*, const std::uint32_t*, const std::uint32_t*,
                                                        std::size_t, const std::uint32_t*);
template void subMulRowsPrimeWrapAvx2<kPrimeRowGroup>(std::uint64_t*, const std::uint32_t*, const std::uint32_t*,
                                                      std::size_t, const std::uint32_t*, std::uint64_t);
template void subMulRowsPrimeWrapAvx2<kPrimeNarrowRowGroup>(std::uint64_t*, const std::uint32_t*,
                                                            const std::uint32_t*, std::size_t, const std::uint32_t*,
                                                            std::uint64_t);
template void subMulRowsPrimeFlippedAvx2<kPrimeRowGroup>(std::uint64_t*, const std::uint32_t*, const std::uint32_t*,
                                                         std::size_t, const std::uint32_t*, std::uint64_t);
template void subMulRowsPrimeFlippedAvx2<kPrimeNarrowRowGroup>(std::uint64_t*, const std::uint32_t*,
                                                               const std::uint32_t*, std::size_t, const std::uint32_t*,
                                                               std::uint64_t);

}  // namespace F4
