/*
 * Checks the ordering, duplicate handling, reset and printing of AvlPolynomial, whose entries
 * combine an index, a leading monomial and a term count. Entries go in through insert and come
 * back largest first through findBiggest and findNextBiggest, usually gathered by walkDown as
 * Entry tuples. Expected orders are either written by hand or taken from a std::set sorted by
 * RowOrder, and checkAvl verifies the structure in the two largest tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <velmora/AvlPolynomial.h>
#include "AvlTreeCheck.h"
#include "TestUtil.h"

using F4::AvlPolynomial;
using F4::NodeAvlPolynomial;

namespace {

// (index, leading monomial, terms), as the tests write entries.
using Entry = std::tuple<int, int, int>;

// The row order written independently of the tree: smaller leading monomial, then more
// terms, then smaller index, is smaller.
struct RowOrder {
    // Negating the term count turns "more terms is smaller" into an ordinary ascending comparison.
    // Entries (4, 20, 3) and (9, 20, 1) become keys (20, -3, 4) and (20, -1, 9), so the three-term
    // row is the smaller one and comes later in a walk from the largest.
    bool operator()(const Entry& a, const Entry& b) const {
        return std::make_tuple(std::get<1>(a), -std::get<2>(a), std::get<0>(a)) <
               std::make_tuple(std::get<1>(b), -std::get<2>(b), std::get<0>(b));
    }
};

std::vector<Entry> walkDown(const AvlPolynomial& tree) {
    std::vector<Entry> entries;
    for (const NodeAvlPolynomial* node = tree.findBiggest(); node; node = tree.findNextBiggest(node))
        entries.emplace_back(node->_numPolynomial, node->_numMonomial, node->_nbTerm);
    return entries;
}

std::string printed(const AvlPolynomial& tree) {
    testing::internal::CaptureStdout();
    tree.printAvlPolynomial(std::cout);
    return testing::internal::GetCapturedStdout();
}

TEST(AvlPolynomial, RowsWithEqualLeadingMonomials) {
    AvlPolynomial tree;
    // Three rows share monomial 20, so the tie rules decide: the one-term rows 9 and 7 come before
    // the three-term row 4, and between those two the larger index comes first.
    for (const Entry& e : {Entry{4, 20, 3}, Entry{7, 20, 1}, Entry{2, 25, 5}, Entry{9, 20, 1}})
        EXPECT_EQ(tree.insert(std::get<0>(e), std::get<1>(e), std::get<2>(e)), 0);
    EXPECT_EQ(walkDown(tree), (std::vector<Entry>{{2, 25, 5}, {9, 20, 1}, {7, 20, 1}, {4, 20, 3}}));
    EXPECT_EQ(tree.size(), 4u);
}

TEST(AvlPolynomial, EqualEntriesAreInsertedOnce) {
    AvlPolynomial tree;
    EXPECT_EQ(tree.insert(3, 11, 4), 0);
    // Only a repeat of all three values counts as a duplicate; it returns 1 and leaves the size
    // unchanged.
    EXPECT_EQ(tree.insert(3, 11, 4), 1);
    EXPECT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree.insert(3, 11, 5), 0);  // same index, other term count: another entry
    EXPECT_EQ(tree.insert(3, 12, 4), 0);
    EXPECT_EQ(tree.insert(3, 11, 5), 1);
    EXPECT_EQ(tree.size(), 3u);
    EXPECT_EQ(walkDown(tree), (std::vector<Entry>{{3, 12, 4}, {3, 11, 4}, {3, 11, 5}}));
}

TEST(AvlPolynomial, EmptyTree) {
    AvlPolynomial tree;
    const AvlPolynomial& constTree = tree;
    EXPECT_EQ(tree.findBiggest(), nullptr);
    EXPECT_EQ(constTree.findBiggest(), nullptr);
    EXPECT_EQ(tree.findNextBiggest(nullptr), nullptr);
    // Null is accepted as the current node and gives null back, through the const tree as well.
    EXPECT_EQ(constTree.findNextBiggest(static_cast<const NodeAvlPolynomial*>(nullptr)), nullptr);
    EXPECT_EQ(tree.size(), 0u);
    EXPECT_EQ(printed(tree), "");
}

TEST(AvlPolynomial, ResetReusesTheSameNodes) {
    AvlPolynomial tree(3, 1);
    std::vector<NodeAvlPolynomial*> nodes;
    for (int k = 0; k < 20; ++k) {
        nodes.push_back(tree._nextFreeNode);
        // The first fill inserts falling monomials, 40 down to 21, and the second rising ones, 0
        // to 19. Nodes must still be handed out in the same order, so reuse cannot depend on the
        // shape of the tree.
        ASSERT_EQ(tree.insert(k, 40 - k, k % 3), 0);
    }
    const int blocks = tree._dynamicArray._nbBlock;
    tree.reset();
    EXPECT_EQ(tree.size(), 0u);
    EXPECT_EQ(tree.findBiggest(), nullptr);
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(tree._nextFreeNode, nodes[k]);
        ASSERT_EQ(tree.insert(k, k, 1), 0);
    }
    EXPECT_EQ(tree._dynamicArray._nbBlock, blocks);
    std::vector<Entry> expected;
    for (int k = 19; k >= 0; --k) expected.emplace_back(k, k, 1);
    EXPECT_EQ(walkDown(tree), expected);
}

// Long random sequences against std::set with the same order.  Small value ranges make
// equal leading monomials and equal term counts frequent, so every rule of the order is
// exercised; a small pool crosses many blocks and grows its table.
TEST(AvlPolynomial, RandomAgainstStdSet) {
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(3);
    AvlPolynomial tree(5, 2);
    const int operations = velmora_test::scaled(3000, 200);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::set<Entry, RowOrder> reference;
        const int range = round % 2 ? 6 : 1000;
        for (int op = 0; op < operations; ++op) {
            // Braces evaluate the three rng calls from left to right, which keeps the sequence
            // reproducible for a given seed. With range 6 there are only 24 * 6 * 6 = 864 possible
            // entries, so repeats become common in a long round.
            const Entry e{int(rng() % (4 * range)), int(rng() % range), int(rng() % range)};
            // The set refuses an entry it already holds, which corresponds to a result of 1 from
            // the tree.
            const int expected = reference.insert(e).second ? 0 : 1;
            ASSERT_EQ(tree.insert(std::get<0>(e), std::get<1>(e), std::get<2>(e)), expected);
            std::vector<const NodeAvlPolynomial*> inorder;
            ASSERT_TRUE(velmora_test::checkAvl<NodeAvlPolynomial>(tree._root, &inorder)) << "after op " << op;
            ASSERT_EQ(inorder.size(), reference.size());
            ASSERT_EQ(tree.size(), reference.size());
            if (op % 97 == 0 || op == operations - 1) {
                ASSERT_EQ(walkDown(tree), std::vector<Entry>(reference.rbegin(), reference.rend()));
            }
        }
        tree.reset();
    }
}

TEST(AvlPolynomial, DebugPrint) {
    AvlPolynomial tree;
    tree.insert(4, 20, 3);
    // The printed order is monomial, terms, index, unlike the index-first order of insert.
    EXPECT_EQ(printed(tree), "(20,3,4)\n ");
    tree.insert(7, 20, 1);
    tree.insert(2, 25, 5);  // a rotation makes (20,1,7) the root
    std::ostringstream unused;
    testing::internal::CaptureStdout();
    unused << tree;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "    (25,5,2)\n"
              "  /\n"
              " (20,1,7)\n"
              "   \\\n"
              "    (20,3,4)\n"
              " ");
    EXPECT_EQ(unused.str(), "");
}

// With the library's default pool, more than 1000 blocks of 1000 rows in one step.
TEST(AvlPolynomial, MoreThanAMillionRowsWithTheDefaultPool) {
    AvlPolynomial tree;
    const int rows = 1000 * 1000 + 100;
    // Each row is larger than the one before: k = 6 gives monomial 3 with two terms, k = 7
    // monomial 3 with one term, which ranks higher. This steadily rising input would form a long
    // chain without rebalancing.
    for (int k = 0; k < rows; ++k) ASSERT_EQ(tree.insert(k, k / 2, k % 2 ? 1 : 2), 0);
    EXPECT_EQ(tree.size(), uint64_t(rows));
    EXPECT_GT(tree._dynamicArray._nbBlock, 1000);
    ASSERT_TRUE(velmora_test::checkAvl<NodeAvlPolynomial>(tree._root));
    int expected = rows - 1;  // monomial k/2 decreasing; for one monomial the odd k (1 term) first
    for (const NodeAvlPolynomial* node = tree.findBiggest(); node; node = tree.findNextBiggest(node), --expected)
        ASSERT_EQ(node->_numPolynomial, expected);
    // Reaching -1 proves that the walk visited all rows down to index 0 and did not end early.
    EXPECT_EQ(expected, -1);
}

}  // namespace
