#ifndef VELMORA_TESTS_TEST_UTIL_H
#define VELMORA_TESTS_TEST_UTIL_H

// Shared helpers of the test programs.
//
// Random tests draw their seed from VELMORA_TEST_SEED (default: a fixed value) and
// scale their sizes by VELMORA_TEST_SCALE (default 1; the sanitizer preset lowers it).
// Wrap random cases in SCOPED_TRACE(seedTrace()) so that a failure names its seed.

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

namespace velmora_test {

inline std::uint64_t testSeed() {
    const char* s = std::getenv("VELMORA_TEST_SEED");
    return s ? std::strtoull(s, nullptr, 10) : 20261222ULL;
}

inline double testScale() {
    const char* s = std::getenv("VELMORA_TEST_SCALE");
    double v = s ? std::strtod(s, nullptr) : 1.0;
    return v > 0 ? v : 1.0;
}

// n scaled by the scale factor, at least minimum.
inline int scaled(int n, int minimum = 1) {
    int v = int(n * testScale());
    return v < minimum ? minimum : v;
}

inline std::string seedTrace(std::uint64_t seed = testSeed()) {
    return "VELMORA_TEST_SEED=" + std::to_string(seed);
}

inline std::mt19937_64 makeRng(std::uint64_t salt = 0) { return std::mt19937_64(testSeed() + salt); }

}  // namespace velmora_test

#endif
