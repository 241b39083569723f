/*
 * Checks prime field elements over several storage types: symmetric residues, inverses, products
 * at large moduli, decimal input and the primality function. The modulus is static for each
 * storage type and stays until it is set again, so a test that computes sets it first. Operands
 * are built by plain assignment, which does not reduce, so a test can hold values such as 7 modulo
 * 7.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include <velmora/ElementPrime.h>
#include "TestUtil.h"

using F4::ElementPrime;

namespace {

template <typename T>
ElementPrime<T> make(long v) {
    ElementPrime<T> e;
    e = v;
    return e;
}

TEST(ElementPrime, NormalizeSymmetricResidue) {
    ElementPrime<int>::setModulo(7);
    // For 7 the symmetric range is -3 to 3, so 4 becomes 4 - 7 = -3 and -10 becomes -10 + 7 = -3.
    const long cases[][2] = {{4, -3}, {-4, 3}, {3, 3}, {-3, -3}, {10, 3}, {-10, -3}, {7, 0}, {0, 0}};
    for (auto& c : cases) {
        auto e = make<int>(c[0]);
        e.normalize();
        EXPECT_EQ(e._element, c[1]) << "normalize(" << c[0] << ")";
    }
}

TEST(ElementPrime, InverseSmallPrime) {
    ElementPrime<short>::setModulo(7);
    auto a = make<short>(3);
    a.inverse();
    // 3 * -2 = -6, which is 1 modulo 7. The next operand, 8, shows that inverse also takes an
    // unreduced value.
    EXPECT_EQ(a._element, -2);
    auto b = make<short>(8);
    b.inverse();
    EXPECT_EQ(b._element, 1);
    ElementPrime<short>::setModulo(2);
    auto one = make<short>(1), minusOne = make<short>(-1);
    EXPECT_TRUE(one.isOne());
    EXPECT_TRUE(minusOne.isOne());
    one.inverse();
    EXPECT_EQ(one._element, 1);
}

TEST(ElementPrime, ZeroAndOneTestsDoNotReduce) {
    ElementPrime<int>::setModulo(7);
    EXPECT_FALSE(make<int>(7).isZero());
    // isOne accepts 1 - p as well as 1, but isZero accepts only a stored 0, so a multiple of p
    // must be normalized before it is tested.
    EXPECT_TRUE(make<int>(1 - 7).isOne());
    EXPECT_TRUE(make<int>(0).isZero());
}

TEST(ElementPrimeDeathTest, InverseOfZeroEndsTheProcess) {
    ElementPrime<int>::setModulo(7);
    EXPECT_EXIT(
        {
            auto z = make<int>(0);
            z.inverse();
        },
        ::testing::ExitedWithCode(1), "Inverse impossible Mod\\(0, 7\\) -> gcd = 7");
}

// Inverse and product at the largest modulus of each width, checked in 128-bit arithmetic.
template <typename T>
void checkLargestModulus(long p) {
    ElementPrime<T>::setModulo(T(p));
    auto rng = velmora_test::makeRng(p);
    std::uniform_int_distribution<long> dist(-(p / 2), p / 2);
    for (int i = 0; i < 2000; ++i) {
        long x = dist(rng), y = dist(rng);
        // The first two rounds are fixed extremes; p - 1 lies outside the symmetric range, so *=
        // is also tried with an unreduced left operand.
        if (i == 0) x = p / 2, y = p / 2;
        if (i == 1) x = p - 1, y = -(p / 2);
        auto a = make<T>(x), b = make<T>(y);
        b.normalize();
        a *= b;
        __int128 expect = (__int128(x % p) * __int128(b._element)) % p;
        // The % operator truncates towards zero and leaves a value between -p and p, so one
        // correction by p reaches the symmetric range.
        if (expect > p / 2) expect -= p;
        if (expect < -(p / 2)) expect += p;
        ASSERT_EQ(long(a._element), long(expect)) << x << " * " << y << " mod " << p;
        // Multiples of p have no inverse, and asking for one would end the process.
        if (x % p != 0) {
            auto inv = make<T>(x);
            inv.inverse();
            __int128 prod = (__int128(x) * inv._element) % p;
            if (prod < 0) prod += p;
            ASSERT_EQ(long(prod), 1) << "inverse of " << x << " mod " << p;
            ASSERT_LE(long(inv._element), p / 2);
            ASSERT_GE(long(inv._element), -(p / 2));
        }
    }
}

TEST(ElementPrime, LargestModulusOfEachWidth) {
    SCOPED_TRACE(velmora_test::seedTrace());
    checkLargestModulus<short>(251);
    checkLargestModulus<int>(65521);
    checkLargestModulus<long>(4294967291L);
    // The 32-bit product of the largest magnitudes does not overflow.
    ElementPrime<int>::setModulo(65521);
    auto a = make<int>(65520), b = make<int>(32760);
    a *= b;
    // 65520 is -1 modulo 65521, hence -32760; the raw product 2146435200 is still below
    // 2147483647.
    EXPECT_EQ(a._element, -32760);
}

TEST(ElementPrime, LazyBoundFitsEachWidth) {
    // An accumulator at the bound plus one product of two residues must fit: 16384 + 15625 = 32009
    // for short.
    EXPECT_LE(16384 + 125 * 125, 32767);
    EXPECT_LT(1073741824L + 32760L * 32760L, 2147483647L);
    __int128 h = 4294967291L / 2;
    EXPECT_LT(__int128(4611686018427387904L) + h * h, __int128(INT64_MAX));
}

TEST(ElementPrime, DecimalOfAnyLengthIsReducedExactly) {
    ElementPrime<int>::setModulo(7);
    auto e = make<int>(0);
    e.setDecimal("12345678901234567890");  // = 2 mod 7
    EXPECT_EQ(e._element, 12345678901234567890ULL % 7);
    ElementPrime<long>::setModulo(4294967291L);
    ElementPrime<long> f;
    f.setDecimal("4294967292");
    EXPECT_EQ(f._element, 1);
}

TEST(ElementPrime, DoubleVariant) {
    ElementPrime<double>::setModulo(65521);
    ElementPrime<double> a;
    a = 3;
    a.inverse();
    ElementPrime<double> b;
    b = 3;
    b *= a;
    EXPECT_EQ(b._element, 1);
    EXPECT_EQ(ElementPrime<double>::MAX, 4611686018427387904.0);
}

}  // namespace

namespace {

TEST(ElementPrime, PrimalityOfModuli) {
    auto trial = [](std::uint64_t n) {
        if (n < 2) return false;
        // Trial division up to the square root is slow but shares no code with the function it
        // judges.
        for (std::uint64_t d = 2; d * d <= n; ++d)
            if (n % d == 0) return false;
        return true;
    };
    for (std::uint64_t n = 0; n < 200000; ++n) ASSERT_EQ(F4::isPrimeModulus(n), trial(n)) << n;
    // Primes at the width limits, Carmichael numbers and strong pseudoprimes to small bases.
    const std::uint64_t cases[] = {251, 65521, 65537, 2147483647, 4294967291ULL, 4294967279ULL, 561, 41041,
                                   3215031751ULL, 2152302898747ULL, 4294967289ULL, 65521ULL * 65519ULL};
    for (std::uint64_t n : cases) EXPECT_EQ(F4::isPrimeModulus(n), trial(n)) << n;
}

}  // namespace
