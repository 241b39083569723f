/*
 * These tests pin down how DynamicArray hands out nodes from fixed-size blocks and how PlainArray
 * keeps its words while its storage changes. A pool is driven by getBegin for the first node and
 * getNext for each following one, while the tests read and reset its public cursor, _currentBlock
 * and _indexInBlock. CountingNode keeps static totals of constructions and destructions, so a new
 * block shows up as a jump in the totals. The fixture zeroes those totals before each test, which
 * the exact counts rely on. PlainArray is compared with a std::vector that receives the same
 * words.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include <velmora/AvlMonomial.h>
#include <velmora/DynamicArray.h>
#include <velmora/PlainArray.h>

using F4::DynamicArray;

namespace {

// Counts constructions and destructions, so that block allocations can be seen.
struct CountingNode {
    // Static, so the totals cover the nodes of all pools in the process and must be zeroed before
    // a test compares them with fixed numbers.
    static inline long constructed = 0;
    static inline long destroyed = 0;
    long payload = -1;
    CountingNode() { ++constructed; }
    ~CountingNode() { ++destroyed; }
};

struct CountingNodeTest : ::testing::Test {
    void SetUp() override { CountingNode::constructed = CountingNode::destroyed = 0; }
};

// The pool starts with block 0 already allocated, so 1000 nodes are constructed before the first
// one is requested.
TEST_F(CountingNodeTest, BlockBoundaryAt1000) {
    DynamicArray<CountingNode> pool;
    EXPECT_EQ(pool._blockSize, 1000);
    EXPECT_EQ(pool._blockTableSize, 1000);
    EXPECT_EQ(pool._nbBlock, 1);
    EXPECT_EQ(CountingNode::constructed, 1000);

    CountingNode* first = pool.getBegin();
    CountingNode* node = first;
    // getBegin returns slot 0, so after k calls the cursor is on slot k. The 999th call reaches
    // the last slot of block 0 without allocating.
    for (int k = 1; k <= 999; ++k) {
        node = pool.getNext(node);
        ASSERT_EQ(node, first + k);
    }
    EXPECT_EQ(pool._nbBlock, 1);
    EXPECT_EQ(pool._currentBlock, 0);
    EXPECT_EQ(pool._indexInBlock, 999);
    EXPECT_EQ(CountingNode::constructed, 1000);

    node = pool.getNext(node);  // the 1000th call opens block 1
    EXPECT_EQ(node, pool._blockTable[1]);
    EXPECT_EQ(pool._nbBlock, 2);
    EXPECT_EQ(pool._currentBlock, 1);
    EXPECT_EQ(pool._indexInBlock, 0);
    EXPECT_EQ(CountingNode::constructed, 2000);
    // The table entry after the last allocated block must be null.
    EXPECT_EQ(pool._blockTable[2], nullptr);
}

TEST_F(CountingNodeTest, RewindHandsOutTheSameNodesWithoutAllocating) {
    DynamicArray<CountingNode> pool;
    std::vector<CountingNode*> first;
    CountingNode* node = pool.getBegin();
    first.push_back(node);
    // The list holds the first node plus 2500 more, indices 0 to 2500. Index 2500 lies in block 2,
    // so three blocks of 1000 nodes have been constructed.
    for (int k = 0; k < 2500; ++k) first.push_back(node = pool.getNext(node));
    const long constructed = CountingNode::constructed;
    EXPECT_EQ(constructed, 3000);

    for (int round = 0; round < 2; ++round) {
        // A rewind is just setting both cursor fields to zero. The blocks stay allocated, and the
        // next pass has to walk through them in the same order instead of opening new ones.
        pool._currentBlock = pool._indexInBlock = 0;
        node = pool.getBegin();
        ASSERT_EQ(node, first[0]);
        for (int k = 1; k <= 2500; ++k) {
            node = pool.getNext(node);
            ASSERT_EQ(node, first[k]) << "call " << k << " after rewind " << round;
        }
        EXPECT_EQ(CountingNode::constructed, constructed);
        EXPECT_EQ(pool._nbBlock, 3);
    }
}

TEST_F(CountingNodeTest, DestructionFreesEveryBlock) {
    {
        // The inner scope ends the pool's life before the totals are compared. Nodes are destroyed
        // with their block, so all 3000 count, including the slots of block 2 that were never
        // handed out.
        DynamicArray<CountingNode> pool;
        CountingNode* node = pool.getBegin();
        for (int k = 0; k < 2001; ++k) node = pool.getNext(node);  // nodes from blocks 0, 1 and 2
        EXPECT_EQ(pool._nbBlock, 3);
        EXPECT_EQ(CountingNode::destroyed, 0);
    }
    EXPECT_EQ(CountingNode::constructed, 3000);
    EXPECT_EQ(CountingNode::destroyed, 3000);
}

// A full block table grows instead of being overrun; nodes handed out before the growth
// stay where they are.
TEST_F(CountingNodeTest, BlockTableGrowsPastItsInitialSize) {
    struct Case {
        int blockSize, tableSize, calls;
    };
    for (const Case& c : {Case{1, 1000, 2500}, Case{3, 1, 40}, Case{2, 4, 100}}) {
        SCOPED_TRACE(testing::Message() << "block " << c.blockSize << ", table " << c.tableSize);
        DynamicArray<CountingNode> pool(c.blockSize, c.tableSize);
        std::vector<CountingNode*> nodes{pool.getBegin()};
        for (int k = 0; k < c.calls; ++k) nodes.push_back(pool.getNext(nodes.back()));
        // The first node plus the calls make calls + 1 nodes, and rounding up to whole blocks
        // equals calls / blockSize + 1. For block size 3 and 40 calls, 41 nodes need 40 / 3 + 1 =
        // 14 blocks, far beyond the initial table of one entry.
        const int blocks = c.calls / c.blockSize + 1;
        EXPECT_EQ(pool._nbBlock, blocks);
        EXPECT_GE(pool._blockTableSize, blocks);
        EXPECT_EQ(std::set<CountingNode*>(nodes.begin(), nodes.end()).size(), nodes.size());
        // All payloads are written before the first is read back, so two nodes sharing memory, or
        // a node lost when the table grew, would show a wrong number.
        for (size_t k = 0; k < nodes.size(); ++k) nodes[k]->payload = long(k);
        for (size_t k = 0; k < nodes.size(); ++k) ASSERT_EQ(nodes[k]->payload, long(k));

        pool._currentBlock = pool._indexInBlock = 0;
        CountingNode* node = pool.getBegin();
        for (size_t k = 1; k < nodes.size(); ++k) {
            node = pool.getNext(node);
            ASSERT_EQ(node, nodes[k]);
        }
        EXPECT_EQ(pool._nbBlock, blocks);
    }
    EXPECT_EQ(CountingNode::constructed, CountingNode::destroyed);
}

// The real node type, with the default dimensions, past 1000 blocks of 1000 nodes.
TEST(DynamicArray, DefaultPoolOfTreeNodesPastOneMillionNodes) {
    DynamicArray<F4::NodeAvlMonomial> pool;
    F4::NodeAvlMonomial* first = pool.getBegin();
    EXPECT_EQ(first->_numMonomial, -1);
    EXPECT_FALSE(first->_lt);
    EXPECT_EQ(first->_parent, nullptr);
    F4::NodeAvlMonomial* node = first;
    for (int k = 0; k < 1000 * 1000 + 5; ++k) node = pool.getNext(node);
    EXPECT_EQ(pool._nbBlock, 1001);
    EXPECT_GT(pool._blockTableSize, 1000);
    // Node 0 plus 1,000,005 calls ends at index 1,000,005, which is slot 5 of block 1000. That is
    // the 1001st block, one more than the default table of 1000 entries can hold.
    EXPECT_EQ(node, pool._blockTable[1000] + 5);
    EXPECT_EQ(node->_numMonomial, -1);
    first->_numMonomial = 17;
    EXPECT_EQ(pool.getBegin()->_numMonomial, 17);
}

// Words survive every way the array grows: appends from empty, a reservation, a resize past
// twice the capacity, and growth of a block large enough to be remapped rather than copied
// (64 MB); moves and swaps hand the block over.
TEST(PlainArray, KeepsItsWordsThroughGrowthAndMoves) {
    F4::PlainArray<std::uint32_t> a;
    EXPECT_TRUE(a.empty());
    std::vector<std::uint32_t> expected;
    auto check = [&](const F4::PlainArray<std::uint32_t>& array) {
        ASSERT_EQ(array.size(), expected.size());
        ASSERT_GE(array.capacity(), array.size());
        // The step grows with k: the first 64 words are all compared, later ones ever more
        // sparsely, so even 16 million words need fewer than a thousand comparisons. The last word
        // may be stepped over and is therefore compared separately below.
        for (std::size_t k = 0; k < expected.size(); k += 1 + k / 64) ASSERT_EQ(array[k], expected[k]) << k;
        if (!expected.empty()) {
            ASSERT_EQ(array.end()[-1], expected.back());
        }
    };
    for (std::uint32_t round = 0; round < 40; ++round) {
        std::vector<std::uint32_t> part(round * 7 + 1);
        // A part has at most 39 * 7 + 1 = 274 words, so the values of different rounds never
        // overlap and a misplaced part is noticed.
        for (std::size_t k = 0; k < part.size(); ++k) part[k] = round * 1000 + std::uint32_t(k);
        a.append(part.begin(), part.end());
        expected.insert(expected.end(), part.begin(), part.end());
        check(a);
    }
    a.reserve(a.size() + 5);
    check(a);
    const std::size_t big = (std::size_t(64) << 20) / sizeof(std::uint32_t);
    const std::size_t from = a.size();
    a.resize(big);
    // The odd multiplier gives every index below 2^32 a different 32-bit value, so a shifted or
    // repeated stretch of memory cannot match by chance.
    for (std::size_t k = from; k < big; ++k) a[k] = std::uint32_t(k * 2654435761u);
    for (std::size_t k = from; k < big; ++k) expected.push_back(std::uint32_t(k * 2654435761u));
    check(a);
    const std::size_t before = a.size();
    // Growing past twice the size and shrinking back must leave the first words untouched. The
    // words added in between are never read, as nothing has been written to them.
    a.resize(2 * big + 3);
    a.resize(before);
    check(a);
    F4::PlainArray<std::uint32_t> b(std::move(a));
    EXPECT_EQ(a.size(), 0u);
    check(b);
    F4::PlainArray<std::uint32_t> c;
    c.swap(b);
    check(c);
    // After the swap b holds c's former empty state, so this moves the large block into an empty
    // array.
    b = std::move(c);
    check(b);
    b.clear();
    EXPECT_TRUE(b.empty());
}

}  // namespace
