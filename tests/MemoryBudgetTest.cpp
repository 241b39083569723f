// The memory cap: the figures it reads from the system, the check against the cap, and
// the choice between an explicit and the default cap.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "SystemData.h"
#include <velmora/MemoryBudget.h>
#include <velmora/Monomial.h>
#include <velmora/libvelmora.h>

using namespace F4;
using velmora_test::katsura;
using velmora_test::variableNames;

namespace {

constexpr std::size_t MB = 1000000;



// Every test leaves the process with the default cap, as it found it.
class MemoryBudgetTest : public ::testing::Test {
protected:
    void TearDown() override { useDefaultMemoryLimit(); }
};

TEST_F(MemoryBudgetTest, ResidentSizeFollowsTouchedMemory) {
    const std::size_t before = residentMemory();
    ASSERT_GT(before, 0u);
    const std::size_t size = 64 * MB;
    std::unique_ptr<char[]> block(new char[size]);
    std::memset(block.get(), 1, size);
    // The block escapes, so that the compiler keeps the allocation and the writes.
    asm volatile("" : : "r"(block.get()) : "memory");
    const std::size_t after = residentMemory();
    EXPECT_GE(after, before + size * 9 / 10);
    EXPECT_GT(availableMemory(), 0u);
}

TEST_F(MemoryBudgetTest, CheckAgainstAnExplicitCap) {
    const std::size_t resident = residentMemory();
    setMemoryLimit(resident + 200 * MB);
    EXPECT_TRUE(hasExplicitMemoryLimit());
    EXPECT_EQ(memoryLimit(), resident + 200 * MB);
    EXPECT_NO_THROW(checkAllocation(0));
    EXPECT_NO_THROW(checkAllocation(10 * MB));
    EXPECT_THROW(checkAllocation(400 * MB), std::bad_alloc);
    // A request so large that resident + bytes would wrap around.
    EXPECT_THROW(checkAllocation(~std::size_t(0)), std::bad_alloc);

    setMemoryLimit(MB);  // below what the process already holds
    EXPECT_THROW(checkAllocation(0), std::bad_alloc);
    EXPECT_THROW(checkAllocation(1), std::bad_alloc);

    setMemoryLimit(0);  // no cap at all, not even the default one
    EXPECT_EQ(memoryLimit(), 0u);
    startMemoryBudget();
    EXPECT_EQ(memoryLimit(), 0u);
    EXPECT_NO_THROW(checkAllocation(~std::size_t(0)));
}

TEST_F(MemoryBudgetTest, DefaultCapIsTheMemoryAvailableAtTheStart) {
    EXPECT_FALSE(hasExplicitMemoryLimit());
    startMemoryBudget();
    const std::size_t resident = residentMemory(), available = availableMemory();
    const std::size_t limit = memoryLimit();
    // Both figures move a little between the two readings.
    EXPECT_GT(limit, resident + available / 2);
    EXPECT_LT(limit, resident + available + available / 2);
    EXPECT_NO_THROW(checkAllocation(available / 4));
    EXPECT_THROW(checkAllocation(2 * available + resident), std::bad_alloc);

    // An explicit cap wins over the default one until it is dropped.
    setMemoryLimit(MB);
    startMemoryBudget();
    EXPECT_EQ(memoryLimit(), MB);
    useDefaultMemoryLimit();
    startMemoryBudget();
    EXPECT_GT(memoryLimit(), MB);
}

// A cap far below what a computation needs ends it with std::bad_alloc, wherever the
// cap is met (a step's matrix, or the first table when the cap is below what the process
// already holds), and the next call computes as if nothing had happened.
TEST_F(MemoryBudgetTest, EntryFunctionsFailCleanlyAtTheCapAndTheNextCallWorks) {
    const std::vector<std::string> small = katsura(4);
    const std::vector<std::string> expected = groebnerBasisF4(65521, 5, variableNames(5), small, 1, 0);
    ASSERT_FALSE(expected.empty());
    const std::vector<std::string> big = katsura(8);
    // Over GF(2) with every field equation the computation takes the Boolean engine's path.
    std::vector<std::string> withFieldEquations = small;
    for (int i = 0; i < 5; ++i) withFieldEquations.push_back("x" + std::to_string(i) + "^2+x" + std::to_string(i));
    const std::vector<std::string> expectedBoolean = groebnerBasisGF2F4(5, variableNames(5), withFieldEquations, 1, 0);
    for (int threads : {1, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        setMemoryLimit(residentMemory() + 2 * MB);
        EXPECT_THROW(groebnerBasisF4(65521, 9, variableNames(9), big, threads, 0), std::bad_alloc);
        EXPECT_EQ(F4::Monomial::getNbVariable(), 0) << "a failed call frees the monomial context";

        setMemoryLimit(MB);
        EXPECT_THROW(groebnerBasisF4(65521, 5, variableNames(5), small, threads, 0), std::bad_alloc);
        EXPECT_THROW(groebnerBasisGF2F4(5, variableNames(5), small, threads, 0), std::bad_alloc);
        EXPECT_THROW(groebnerBasisGF2ExtensionF4("t^8+t^4+t^3+t+1", 5, variableNames(5), "t", small, threads, 0),
                     std::bad_alloc);
        EXPECT_THROW(groebnerBasisGF2F4(5, variableNames(5), withFieldEquations, threads, 0), std::bad_alloc);
        EXPECT_EQ(F4::Monomial::getNbVariable(), 0);

        useDefaultMemoryLimit();
        EXPECT_EQ(groebnerBasisF4(65521, 5, variableNames(5), small, threads, 0), expected);
        EXPECT_EQ(groebnerBasisGF2F4(5, variableNames(5), withFieldEquations, threads, 0), expectedBoolean);
    }
}

}  // namespace
