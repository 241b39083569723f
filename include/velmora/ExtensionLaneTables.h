#ifndef VELMORA_EXTENSION_LANE_TABLES_H
#define VELMORA_EXTENSION_LANE_TABLES_H

// Several rows of GF(2^n) = GF(2)[t]/(P), n <= 16, reduced side by side: a lane group of 32
// bytes holds the entry of one column for each of its rows, one lane each (32 lanes of one
// byte for n <= 8, 16 lanes of two bytes for n <= 16), every entry canonical.  Eliminating one
// reducer from all the rows of a group at once reads the reducer once, and each of its
// entries costs a few 32-byte xors for all the lanes together instead of one product per row.
//
// For the multipliers V of the lanes (the group's entries in the reducer's leading column)
// ExtensionLaneTables::build makes the products of V by every 4-bit window of a coefficient c,
// so that V * c is the xor of ceil(n / 4) table entries.

#include <cstddef>
#include <cstdint>

namespace F4 {

// A GF(2^n) step (n <= 16) is reduced in lane groups when it has at least minRows rows to
// reduce and its reducers have at least minReducerEntries entries on average (or it has none);
// otherwise its rows are reduced one at a time.  Not to be changed while a reduction runs.
struct LaneGroupTuning {
    std::size_t minRows = 8;
    std::size_t minReducerEntries = 24;
};
LaneGroupTuning& laneGroupTuning();

struct alignas(32) LaneGroup {
    static constexpr int wordCount = 4;
    std::uint64_t words[wordCount];

    bool isZero() const { return (words[0] | words[1] | words[2] | words[3]) == 0; }
};

class ExtensionLaneTables {
public:
    static constexpr int maxDegree = 16;
    static constexpr int maxWindows = maxDegree / 4;

    // Lanes of 8 bits for n <= 8, else of 16 bits; P of degree n (bit n set, nothing above).
    ExtensionLaneTables(std::uint64_t modulus, int degree);

    int degree() const { return _degree; }
    int windows() const { return _windows; }
    // Bytes per lane: 1 or 2.
    int laneBytes() const { return _laneBits / 8; }
    int lanes() const { return 64 * LaneGroup::wordCount / _laneBits; }

    // products[16 w + x] = V * (x t^(4w)) mod P, lane by lane, for w < windows(), x < 16.  V's
    // lanes must be canonical.
    void build(const LaneGroup& v, LaneGroup* products) const;

    // V * t mod P, lane by lane.
    LaneGroup timesT(const LaneGroup& v) const;

private:
    int _degree;
    int _windows;
    int _laneBits;
    std::uint64_t _mask;      // bits 1 .. n - 1 of every lane
    std::uint64_t _units;     // bit 0 of every lane
    std::uint64_t _modulus;   // P mod t^n, in bit 0 ..  of a lane
};

// acc[columns[k]] ^= V * coefficients[k] for k < count, over windows() windows of products
// (ExtensionLaneTables::build of V).  Coefficients must be canonical; those that are not give
// wrong entries but read and write nothing outside acc[columns[k]] and the tables.
// C: std::uint8_t, std::uint16_t or std::uint64_t.
template <typename C>
void addMulLanesScalar(LaneGroup* acc, const std::uint32_t* columns, const C* coefficients, std::size_t count,
                       const LaneGroup* products, int windows);
template <typename C>
void addMulLanesSse2(LaneGroup* acc, const std::uint32_t* columns, const C* coefficients, std::size_t count,
                     const LaneGroup* products, int windows);
// Needs binaryKernelsHaveAvx2() (<velmora/BinaryRowKernels.h>).
template <typename C>
void addMulLanesAvx2(LaneGroup* acc, const std::uint32_t* columns, const C* coefficients, std::size_t count,
                     const LaneGroup* products, int windows);

}  // namespace F4

#endif
