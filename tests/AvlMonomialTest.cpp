/*
 * Checks insertion, marking, largest-first walking, reset and printing of AvlMonomial, on small
 * hand-made trees and in random runs compared with std::set. Numbers enter through insert, which
 * may also mark them, while setLT marks a number without adding a node. They are read back with
 * findBiggest and then findNextBiggest until null, and checkAvl confirms links and balances where
 * shape matters. Several tests read internals such as _root, _nextFreeNode and _nbBlock, so a
 * change to the tree's storage can break them even when its results stay the same.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <velmora/AvlMonomial.h>
#include "AvlTreeCheck.h"
#include "TestUtil.h"

using F4::AvlMonomial;
using F4::NodeAvlMonomial;

namespace {

std::vector<int> walkDown(AvlMonomial& tree) {
    std::vector<int> numbers;
    for (NodeAvlMonomial* node = tree.findBiggest(); node; node = tree.findNextBiggest(node))
        numbers.push_back(node->_numMonomial);
    return numbers;
}

// Capture must start before the print and ends when the text is fetched. Googletest allows one
// stdout capture at a time, so calls to this helper cannot be nested inside another capture.
std::string printed(const AvlMonomial& tree) {
    testing::internal::CaptureStdout();
    tree.printAvlMonomial(std::cout);
    return testing::internal::GetCapturedStdout();
}

TEST(AvlMonomial, InsertResults) {
    AvlMonomial tree;
    // insert returns 0 for a new number, 2 when a present number gets its first mark, and 1 when
    // nothing changes. The last step shows that inserting 7 with isLT false does not remove the
    // mark set by the third step.
    const struct {
        int number;
        bool isLT;
        int result;
    } steps[] = {{7, false, 0}, {7, false, 1}, {7, true, 2}, {7, true, 1}, {7, false, 1}};
    for (const auto& s : steps) {
        EXPECT_EQ(tree.insert(s.number, s.isLT), s.result) << "insert(" << s.number << ", " << s.isLT << ")";
        EXPECT_EQ(tree.size(), 1u);
    }
    EXPECT_TRUE(tree.findBiggest()->_lt);
}

TEST(AvlMonomial, MarkedOnFirstInsertion) {
    AvlMonomial tree;
    EXPECT_EQ(tree.insert(5, true), 0);
    NodeAvlMonomial* node = tree.findBiggest();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->_numMonomial, 5);
    EXPECT_TRUE(node->_lt);
}

TEST(AvlMonomial, MarkWithoutInsertion) {
    AvlMonomial tree;
    tree.insert(4, false);
    NodeAvlMonomial* root = tree._root;
    // Marking the absent 9 must leave the tree as it was: same root pointer, same size, and only 4
    // in the walk. The mark waits outside the tree until 9 is inserted.
    tree.setLT(9);
    EXPECT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree._root, root);
    EXPECT_EQ(walkDown(tree), std::vector<int>{4});
    // The result is 0 because 9 had no node yet, although it was already marked. The new node
    // takes up the waiting mark despite isLT being false, and 4 stays unmarked.
    EXPECT_EQ(tree.insert(9, false), 0);
    NodeAvlMonomial* node = tree.findBiggest();
    EXPECT_EQ(node->_numMonomial, 9);
    EXPECT_TRUE(node->_lt);
    EXPECT_FALSE(tree.findNextBiggest(node)->_lt);
}

TEST(AvlMonomial, WalkFromTheLargest) {
    AvlMonomial tree;
    EXPECT_EQ(tree.findBiggest(), nullptr);
    EXPECT_EQ(tree.findNextBiggest(nullptr), nullptr);
    for (int n : {3, 10, 6}) tree.insert(n, false);
    EXPECT_EQ(walkDown(tree), (std::vector<int>{10, 6, 3}));
}

TEST(AvlMonomial, ResetReusesTheSameNodes) {
    AvlMonomial tree(4, 2);  // small pool: the second fill crosses blocks and grows the table
    const std::vector<int> numbers{8, 3, 12, 1, 5, 9, 14, 2, 7, 11, 13, 0};
    std::vector<NodeAvlMonomial*> nodes;
    for (int n : numbers) {
        // Read before insert, since this is the node that the next new number will occupy.
        nodes.push_back(tree._nextFreeNode);
        tree.insert(n, n % 3 == 0);
    }
    const int blocks = tree._dynamicArray._nbBlock;
    tree.reset();
    EXPECT_EQ(tree.size(), 0u);
    EXPECT_EQ(tree.findBiggest(), nullptr);
    EXPECT_EQ(tree._ltSet.size(), 0u);
    for (size_t k = 0; k < numbers.size(); ++k) {
        EXPECT_EQ(tree._nextFreeNode, nodes[k]);
        // Shifting by 100 makes each number differ from those of the first fill, so a mark seen
        // later could only be left over in a reused node. For example, the node that held the
        // marked 3 now holds 103.
        EXPECT_EQ(tree.insert(numbers[k] + 100, false), 0);
    }
    // Refilling with the same count must fit in the blocks already allocated.
    EXPECT_EQ(tree._dynamicArray._nbBlock, blocks);
    for (NodeAvlMonomial* node = tree.findBiggest(); node; node = tree.findNextBiggest(node))
        EXPECT_FALSE(node->_lt) << node->_numMonomial;
    EXPECT_TRUE(velmora_test::checkAvl<NodeAvlMonomial>(tree._root));
}

// Long random sequences of insertions and marks against std::set, with rewinds between
// rounds and a pool small enough to cross many blocks and grow its table.
TEST(AvlMonomial, RandomAgainstStdSet) {
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(1);
    AvlMonomial tree(7, 2);
    const int rounds = 4;
    const int operations = velmora_test::scaled(3000, 200);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::set<int> numbers, marked;
        const int range = round % 2 ? 200 : 1 << 30;  // dense range: many repeats
        std::uniform_int_distribution<int> draw(0, range);
        for (int op = 0; op < operations; ++op) {
            const int n = draw(rng);
            if (rng() % 8 == 0) {
                tree.setLT(n);
                marked.insert(n);
            } else {
                const bool isLT = rng() % 3 == 0;
                int expected = 0;
                // Computed before the model is updated. A number marked earlier by setLT and
                // already present gives 1 even with isLT true, because its mark is not new; an
                // absent number gives 0 whatever its mark.
                if (numbers.count(n)) expected = isLT && !marked.count(n) ? 2 : 1;
                ASSERT_EQ(tree.insert(n, isLT), expected) << "insert(" << n << ", " << isLT << ")";
                numbers.insert(n);
                if (isLT) marked.insert(n);
            }
            std::vector<const NodeAvlMonomial*> inorder;
            ASSERT_TRUE(velmora_test::checkAvl<NodeAvlMonomial>(tree._root, &inorder)) << "after op " << op;
            // Equal sizes are required before the comparison below, which advances the set
            // iterator once per node and would otherwise run past the end.
            ASSERT_EQ(inorder.size(), numbers.size());
            ASSERT_EQ(tree.size(), numbers.size());
            // Structure and size are checked after each operation, contents and marks at every
            // 97th and at the last one, so the final state is compared before reset empties the
            // tree.
            if (op % 97 == 0 || op == operations - 1) {
                auto it = numbers.begin();
                for (const NodeAvlMonomial* node : inorder) ASSERT_EQ(node->_numMonomial, *it++);
                auto rit = numbers.rbegin();
                for (NodeAvlMonomial* node = tree.findBiggest(); node; node = tree.findNextBiggest(node), ++rit) {
                    ASSERT_EQ(node->_numMonomial, *rit);
                    ASSERT_EQ(node->_lt, marked.count(*rit) == 1) << *rit;
                }
                // Catches a walk that stops before the smallest number.
                ASSERT_EQ(rit, numbers.rend());
            }
        }
        tree.reset();
    }
}

// The walk of symbolic preprocessing: from the largest number down, inserting numbers on the
// way.  Every number inserted below the current node must be reached, in decreasing order.
TEST(AvlMonomial, WalkWhileInserting) {
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(2);
    for (int round = 0; round < velmora_test::scaled(40, 4); ++round) {
        AvlMonomial tree(5, 1);
        std::set<int> expected;
        std::uniform_int_distribution<int> draw(0, 5000);
        for (int k = 0; k < 20; ++k) {
            const int n = draw(rng);
            tree.insert(n, false);
            expected.insert(n);
        }
        std::vector<int> visited;
        for (NodeAvlMonomial* node = tree.findBiggest(); node; node = tree.findNextBiggest(node)) {
            const int current = node->_numMonomial;
            visited.push_back(current);
            const int added = int(rng() % 4);
            for (int k = 0; k < added; ++k) {
                // Mostly draws from 0 to current, where the + 1 also avoids a modulo by zero when
                // current is 0. One time in five the draw covers the full range and may land above
                // current.
                const int n = rng() % 5 == 0 ? draw(rng) : int(rng() % (current + 1));
                tree.insert(n, rng() % 2 == 0);
                // Numbers above current are already behind the walk and must not show up. With
                // current at 25, an inserted 12 will be visited later, but a new 30 will not.
                if (n < current) expected.insert(n);
            }
            // Rotations and pool growth during the insertions must leave the node at its address
            // with its number, since the loop continues from this pointer.
            ASSERT_EQ(node->_numMonomial, current);
            ASSERT_TRUE(velmora_test::checkAvl<NodeAvlMonomial>(tree._root));
        }
        ASSERT_EQ(visited, std::vector<int>(expected.rbegin(), expected.rend())) << "round " << round;
    }
}

// The checker itself must see a wrong balance and a wrong parent link.
TEST(AvlMonomial, CheckerSeesCorruption) {
    AvlMonomial tree;
    for (int n = 1; n <= 7; ++n) tree.insert(n, false);
    ASSERT_TRUE(velmora_test::checkAvl<NodeAvlMonomial>(tree._root));
    // Inserting 1 to 7 gives root 4 with children 2 and 6. Node 2 has two leaves, so its true
    // balance is 0 and a stored 1 must be reported.
    tree._root->_left->_balance = 1;
    EXPECT_FALSE(velmora_test::checkAvl<NodeAvlMonomial>(tree._root));
    // Repaired first, so that the next failure can come only from the parent link: node 5 belongs
    // under 6 but is made to point at 4.
    tree._root->_left->_balance = 0;
    tree._root->_right->_left->_parent = tree._root;
    EXPECT_FALSE(velmora_test::checkAvl<NodeAvlMonomial>(tree._root));
}

TEST(AvlMonomial, DebugPrint) {
    AvlMonomial tree;
    EXPECT_EQ(printed(tree), "");
    tree.insert(5, true);
    tree.findBiggest();  // refreshes _lt
    EXPECT_EQ(printed(tree), "5, lt=1\n ");

    AvlMonomial three;
    for (int n : {6, 3, 10}) three.insert(n, false);
    EXPECT_EQ(printed(three),
              "    10, lt=0\n"
              "  /\n"
              " 6, lt=0\n"
              "   \\\n"
              "    3, lt=0\n"
              " ");

    AvlMonomial seven;  // 1..7 in order: the perfect tree rooted at 4
    for (int n = 1; n <= 7; ++n) seven.insert(n, false);
    std::ostringstream unused;
    testing::internal::CaptureStdout();
    // The operator's text is expected on standard output, hence the capture around it, while the
    // stream passed in stays empty.
    unused << seven;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "        7, lt=0\n"
              "      /\n"
              "    6, lt=0\n"
              "      \\\n"
              "        5, lt=0\n"
              "  /\n"
              " 4, lt=0\n"
              "   \\\n"
              "        3, lt=0\n"
              "      /\n"
              "    2, lt=0\n"
              "      \\\n"
              "        1, lt=0\n"
              " ");
    EXPECT_EQ(unused.str(), "");
}

}  // namespace
