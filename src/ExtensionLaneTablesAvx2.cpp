// The AVX2 form of the lane-group multiply-accumulate (see ExtensionLaneTables.cpp): a lane
// group is one 256-bit register.  Compiled with -mavx2 and only called on a CPU that has it.

#include <velmora/ExtensionLaneTables.h>

#include <immintrin.h>

namespace F4 {

namespace {

// Adds coefficient multiples to accumulator lane groups by table lookup: each 4-bit window of a
// coefficient picks one precomputed lane group, and the picks are xored into the accumulator.
// addMulLanesAvx2 turns the run-time window count into a template argument, so the window loop has
// a constant bound. Both acc and products must be 32-byte aligned for the aligned loads and
// stores.
template <int Windows, typename C>
void addMulLanesAvx2Windows(LaneGroup* acc, const std::uint32_t* columns, const C* coefficients,
                            std::size_t count, const LaneGroup* products) {
    const __m256i* table = reinterpret_cast<const __m256i*>(products);
    for (std::size_t k = 0; k < count; ++k) {
        // Widened to 64 bits so that the shift by 4 * w is defined for the narrow coefficient
        // types too.
        const std::uint64_t c = coefficients[k];
        __m256i p = _mm256_load_si256(table + (c & 15));
        // Window w has its own 16 entries, starting at 16 * w. With two windows, c = 0xA3 reads
        // entry 3 and entry 16 + 10 = 26. Bits above the last window are ignored.
        for (int w = 1; w < Windows; ++w)
            p = _mm256_xor_si256(p, _mm256_load_si256(table + 16 * w + ((c >> (4 * w)) & 15)));
        __m256i* a = reinterpret_cast<__m256i*>(acc + columns[k]);
        _mm256_store_si256(a, _mm256_xor_si256(_mm256_load_si256(a), p));
    }
}

}  // namespace

template <typename C>
void addMulLanesAvx2(LaneGroup* acc, const std::uint32_t* columns, const C* coefficients, std::size_t count,
                     const LaneGroup* products, int windows) {
    switch (windows) {
        case 1: return addMulLanesAvx2Windows<1, C>(acc, columns, coefficients, count, products);
        case 2: return addMulLanesAvx2Windows<2, C>(acc, columns, coefficients, count, products);
        case 3: return addMulLanesAvx2Windows<3, C>(acc, columns, coefficients, count, products);
        case 4: return addMulLanesAvx2Windows<4, C>(acc, columns, coefficients, count, products);
    }
    // Window counts outside 1 to 4 go to the scalar form, which takes the count at run time.
    addMulLanesScalar(acc, columns, coefficients, count, products, windows);
}

template void addMulLanesAvx2<std::uint8_t>(LaneGroup*, const std::uint32_t*, const std::uint8_t*, std::size_t,
                                            const LaneGroup*, int);
template void addMulLanesAvx2<std::uint16_t>(LaneGroup*, const std::uint32_t*, const std::uint16_t*, std::size_t,
                                             const LaneGroup*, int);
template void addMulLanesAvx2<std::uint64_t>(LaneGroup*, const std::uint32_t*, const std::uint64_t*, std::size_t,
                                             const LaneGroup*, int);

}  // namespace F4
