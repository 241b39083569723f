/*
 * Checks the AVL queue of critical pairs against an independent model: plain integer keys, an
 * ordering written out by hand, and a std::set kept in step with the queue. Keys are turned into
 * real pairs for insertion and read back from the nodes for comparison, so a test compares whole
 * pairs and not just positions. Small fixed cases pin down the order, the handling of equal pairs,
 * the copying into nodes and the edge cases of erasure; a long random run then mixes the
 * operations. The monomial context must be set up for three variables before a queue or pair is
 * built, which the fixture does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <velmora/AvlCriticalPair.h>
#include "AvlTreeCheck.h"
#include <velmora/ElementPrime.h>
#include <velmora/Monomial.h>
#include "TestUtil.h"

using F4::AvlCriticalPair;
using F4::CriticalPair;
using F4::ElementPrime;
using F4::Monomial;

namespace {

using P = ElementPrime<int>;
using Node = F4::NodeAvlCriticalPair<P>;
using Exponents = std::array<int, 3>;

// A queued pair as the tests see it; u1 and u2 are payload that must travel with the pair.
struct Key {
    Exponents lcm;
    int p1, p2;
    // Empty by default, so that a test concerned only with order can leave the payload out.
    Exponents u1{}, u2{};
};

// Graded reverse lexicographic order on three variables, written from its definition:
// larger degree is larger; for equal degrees the smaller exponent of the last variable
// where they differ is larger.
bool lcmLess(const Exponents& a, const Exponents& b) {
    const int da = a[0] + a[1] + a[2], db = b[0] + b[1] + b[2];
    if (da != db) return da < db;
    // The last variable decides first: for (1,1,0) and (2,0,0) the exponents of x2 agree, then 1 >
    // 0 at x1 makes x0*x1 the smaller.
    for (int i = 2; i >= 0; --i)
        if (a[std::size_t(i)] != b[std::size_t(i)]) return a[std::size_t(i)] > b[std::size_t(i)];
    // Equal exponents are not less, as std::set requires of a strict order.
    return false;
}

// The order expected of the queue: lcm, then p1, then p2. The payload takes no part, so the set
// treats two pairs that differ only in u1 or u2 as equal and keeps the first.
struct KeyOrder {
    bool operator()(const Key& a, const Key& b) const {
        if (lcmLess(a.lcm, b.lcm)) return true;
        if (lcmLess(b.lcm, a.lcm)) return false;
        if (a.p1 != b.p1) return a.p1 < b.p1;
        return a.p2 < b.p2;
    }
};

// Unlike KeyOrder this includes the payload, so it notices a node whose u1 or u2 came from another
// pair.
bool sameKey(const Key& a, const Key& b) {
    return a.lcm == b.lcm && a.p1 == b.p1 && a.p2 == b.p2 && a.u1 == b.u1 && a.u2 == b.u2;
}

// The payload is not printed: two identical texts in a failure message mean that u1 or u2 differ.
std::string text(const Key& k) {
    return "lcm (" + std::to_string(k.lcm[0]) + "," + std::to_string(k.lcm[1]) + "," + std::to_string(k.lcm[2]) +
           ") p1 " + std::to_string(k.p1) + " p2 " + std::to_string(k.p2);
}

// Exponents are narrowed to bytes, so they must lie in 0 to 255; the tests use at most 3.
void setExponents(Monomial& m, const Exponents& e) {
    const uint8_t bytes[3] = {uint8_t(e[0]), uint8_t(e[1]), uint8_t(e[2])};
    m.setMonomial(bytes);
}

Exponents exponentsOf(const Monomial& m) { return {m.getVarlist(0), m.getVarlist(1), m.getVarlist(2)}; }

CriticalPair<P> makePair(const Key& k) {
    CriticalPair<P> pair;
    setExponents(pair._lcm, k.lcm);
    setExponents(pair._u1, k.u1);
    setExponents(pair._u2, k.u2);
    pair._p1 = k.p1;
    pair._p2 = k.p2;
    return pair;
}

// The key is a copy with no link to the node, so it stays usable after the node is erased.
Key keyOf(const Node* node) {
    const CriticalPair<P>& c = node->_criticalPair;
    return {exponentsOf(c._lcm), c._p1, c._p2, exponentsOf(c._u1), exponentsOf(c._u2)};
}

// The smallest pair of a subtree; null for an empty one, which lets loops over an empty queue end
// at once.
Node* leftmost(Node* node) {
    if (node)
        while (node->_left) node = node->_left;
    return node;
}

// In-order successor through the parent links, as the pair update walks.
Node* successor(Node* node) {
    if (node->_right) return leftmost(node->_right);
    while (node->_parent && node->_parent->_right == node) node = node->_parent;
    // Climbing from the largest node stops at the root, whose null parent ends the walk.
    return node->_parent;
}

// Empties the queue from its smallest pair upwards and returns the keys in that order. Each erase
// must hand back the new smallest node, which is checked at the top of the next round.
std::vector<Key> drain(AvlCriticalPair<P>& queue) {
    std::vector<Key> keys;
    Node* node = leftmost(queue._root);
    while (node) {
        EXPECT_EQ(node, leftmost(queue._root));
        keys.push_back(keyOf(node));
        node = queue.erase(node);
    }
    EXPECT_EQ(queue._root, nullptr);
    EXPECT_EQ(queue._treeSize, 0);
    return keys;
}

// Checks the tree structure and that it holds exactly the reference pairs, in order.
::testing::AssertionResult matches(const AvlCriticalPair<P>& queue, const std::set<Key, KeyOrder>& reference) {
    std::vector<const Node*> inorder;
    auto structure = velmora_test::checkAvl<Node>(queue._root, &inorder);
    if (!structure) return structure;
    // Sizes are compared first so that the iterator below cannot run past the end of the
    // reference.
    if (inorder.size() != reference.size() || queue._treeSize != int64_t(reference.size()))
        return ::testing::AssertionFailure() << inorder.size() << " nodes, _treeSize " << queue._treeSize
                                             << ", expected " << reference.size();
    auto it = reference.begin();
    for (const Node* node : inorder) {
        const Key k = keyOf(node);
        if (!sameKey(k, *it)) return ::testing::AssertionFailure() << text(k) << " where " << text(*it) << " expected";
        ++it;
    }
    return ::testing::AssertionSuccess();
}

class AvlCriticalPairTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The monomial context is static and outlives a test, so it is cleared before being set
        // up. Queues and pairs are locals of the test bodies and are gone before TearDown frees
        // it.
        Monomial::freeMonomial();
        Monomial::initMonomial(3, 1);
    }
    void TearDown() override { Monomial::freeMonomial(); }
};

// The expected order reverses both the insertion order and the order of the indices, so it can
// only come from the lcms.
TEST_F(AvlCriticalPairTest, LcmsInGradedReverseLexicographicOrder) {
    AvlCriticalPair<P> queue;
    // x0^2, x1*x2, x0: in degree 2, x1*x2 (larger exponent of x2) is the smaller one.
    for (const Key& k : {Key{{2, 0, 0}, 0, 1}, Key{{0, 1, 1}, 2, 3}, Key{{1, 0, 0}, 4, 5}})
        EXPECT_EQ(queue.insert(makePair(k)), 0);
    std::vector<Exponents> walked;
    for (Node* node = leftmost(queue._root); node; node = successor(node)) walked.push_back(keyOf(node).lcm);
    EXPECT_EQ(walked, (std::vector<Exponents>{{1, 0, 0}, {0, 1, 1}, {2, 0, 0}}));
    EXPECT_EQ(queue._treeSize, 3);
}

TEST_F(AvlCriticalPairTest, EqualLcmsByIndices) {
    AvlCriticalPair<P> queue;
    const Exponents lcm{1, 1, 0};
    for (const Key& k : {Key{lcm, 2, 1}, Key{lcm, 1, 5, {1, 0, 0}}, Key{lcm, 1, 3}, Key{lcm, 2, 0}})
        EXPECT_EQ(queue.insert(makePair(k)), 0);
    EXPECT_EQ(queue.insert(makePair(Key{lcm, 1, 5, {0, 1, 0}})), 1);  // equal pair: no change
    EXPECT_EQ(queue._treeSize, 4);
    const std::vector<Key> keys = drain(queue);
    ASSERT_EQ(keys.size(), 4u);
    // p1 outranks p2: (1,5) comes before (2,0) although 5 > 0.
    const int expected[4][2] = {{1, 3}, {1, 5}, {2, 0}, {2, 1}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(keys[std::size_t(k)].p1, expected[k][0]);
        EXPECT_EQ(keys[std::size_t(k)].p2, expected[k][1]);
    }
    EXPECT_EQ(keys[1].u1, (Exponents{1, 0, 0}));  // the first of the equal pairs stayed
}

TEST_F(AvlCriticalPairTest, InsertCopiesIntoTheNodesOwnArrays) {
    AvlCriticalPair<P> queue;
    // The node the next insertion will fill; its monomials already have their arrays.
    Node* first = queue._nextFreeNode;
    const uint8_t* nodeArray = first->_criticalPair._lcm.getVarlist();
    {
        CriticalPair<P> pair = makePair(Key{{0, 2, 1}, 7, 8, {0, 1, 1}, {1, 0, 0}});
        queue.insert(pair);
        EXPECT_NE(pair._lcm.getVarlist(), nodeArray);
    }
    // The inserted pair is destroyed by now, so the node must hold the values in its own array.
    EXPECT_EQ(queue._root, first);
    EXPECT_EQ(first->_criticalPair._lcm.getVarlist(), nodeArray);
    EXPECT_TRUE(sameKey(keyOf(first), Key{{0, 2, 1}, 7, 8, {0, 1, 1}, {1, 0, 0}}));
    // The degree is checked apart from the exponents, as it has to be carried over too: 0+2+1 = 3.
    EXPECT_EQ(first->_criticalPair._lcm.getDegree(), 3);
    EXPECT_EQ(first->_criticalPair._u1.getDegree(), 2);
    EXPECT_EQ(first->_criticalPair._u2.getDegree(), 1);
}

TEST_F(AvlCriticalPairTest, EraseTheOnlyNode) {
    AvlCriticalPair<P> queue;
    queue.insert(makePair(Key{{1, 0, 0}, 0, 1}));
    EXPECT_EQ(queue.erase(queue._root), nullptr);
    EXPECT_EQ(queue._root, nullptr);
    EXPECT_EQ(queue._treeSize, 0);
}

TEST_F(AvlCriticalPairTest, EraseNullReportsAndChangesNothing) {
    AvlCriticalPair<P> queue;
    queue.insert(makePair(Key{{1, 0, 0}, 0, 1}));
    Node* root = queue._root;
    testing::internal::CaptureStdout();
    EXPECT_EQ(queue.erase(nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AvlCriticalPair::erase call with null ! \n\n");
    EXPECT_EQ(queue._root, root);
    EXPECT_EQ(queue._treeSize, 1);
}

// Long random runs against std::set: insertions, erasures of the smallest pair (the main
// loop), of arbitrary nodes, and purge walks that erase through the returned node and go
// on from it (the pair update).  Structure and contents are checked after every operation.
// The pool is small and never rewound, so it crosses many blocks and grows its table.
TEST_F(AvlCriticalPairTest, RandomAgainstStdSet) {
    SCOPED_TRACE(velmora_test::seedTrace());
    auto rng = velmora_test::makeRng(5);
    AvlCriticalPair<P> queue(3, 2);
    std::set<Key, KeyOrder> reference;
    auto randomKey = [&] {
        // There are only 27 * 36 = 972 distinct keys, so equal lcms and repeated pairs come up
        // often.
        Key k{{int(rng() % 3), int(rng() % 3), int(rng() % 3)}, int(rng() % 6), int(rng() % 6)};
        k.u1 = {int(rng() % 4), int(rng() % 4), int(rng() % 4)};
        k.u2 = {int(rng() % 4), int(rng() % 4), int(rng() % 4)};
        return k;
    };
    // Counts new pairs only; the block count at the end depends on it.
    long inserted = 0;
    std::size_t largest = 0;
    const int operations = velmora_test::scaled(6000, 400);
    for (int op = 0; op < operations; ++op) {
        SCOPED_TRACE(testing::Message() << "operation " << op);
        // Phases of mostly insertions and of mostly erasures let the queue grow to a few
        // hundred pairs and shrink back.
        const bool growing = (op / 500) % 2 == 0;
        // Out of 40 draws, a growing phase gives 34 to insertion, 2 to the smallest pair, 3 to an
        // arbitrary node and 1 to a purge; a shrinking phase gives 10, 14, 13 and 3. An empty
        // reference forces an insertion, so the other branches have a pair to work on.
        const unsigned kind = unsigned(rng() % 40);
        if (kind < (growing ? 34u : 10u) || reference.empty()) {
            const Key k = randomKey();
            const bool isNew = reference.insert(k).second;
            ASSERT_EQ(queue.insert(makePair(k)), isNew ? 0 : 1) << text(k);
            inserted += isNew;
        } else if (kind < (growing ? 36u : 24u)) {
            Node* returned = queue.erase(leftmost(queue._root));
            reference.erase(reference.begin());
            if (reference.empty()) {
                ASSERT_EQ(returned, nullptr);
            } else {
                ASSERT_EQ(returned, leftmost(queue._root));
                ASSERT_TRUE(sameKey(keyOf(returned), *reference.begin()));
            }
        } else if (kind < (growing ? 39u : 37u)) {
            std::vector<const Node*> inorder;
            ASSERT_TRUE(velmora_test::checkAvl<Node>(queue._root, &inorder));
            Node* node = const_cast<Node*>(inorder[rng() % inorder.size()]);
            const Key erased = keyOf(node);
            // The successor is looked up while the erased key is still in the reference.
            auto next = reference.upper_bound(erased);
            const bool hasNext = next != reference.end();
            const Key nextKey = hasNext ? *next : Key{};
            Node* returned = queue.erase(node);
            reference.erase(erased);
            if (!returned) {
                ASSERT_FALSE(hasNext) << "null returned after erasing " << text(erased);
            } else {
                const Key k = keyOf(returned);
                // The returned node may be the successor or some smaller pair. A walk that goes on
                // from it can then see pairs twice but cannot skip one.
                ASSERT_TRUE((hasNext && sameKey(k, nextKey)) || KeyOrder()(k, erased)) << text(k);
            }
        } else {
            const uint64_t salt = rng();
            auto useless = [salt](const Key& k) {
                // The lcm read in base 3 and the indices in base 6 give each key its own number
                // from 0 to 971: (1,0,2) with p1 3, p2 4 is 11 * 36 + 22 = 418. The verdict
                // depends only on key and salt, so a pair met again is judged the same.
                return ((uint64_t(k.lcm[0] * 9 + k.lcm[1] * 3 + k.lcm[2]) * 36 + uint64_t(k.p1 * 6 + k.p2)) ^ salt) % 5 == 0;
            };
            const std::set<Key, KeyOrder> before = reference;
            std::set<Key, KeyOrder> examined;
            long steps = 0;
            for (Node* node = leftmost(queue._root); node;) {
                // Leaves room for pairs met again after an erasure, yet stops a walk that circles.
                ASSERT_LT(++steps, 4 * long(before.size()) + 4) << "walk does not end";
                const Key k = keyOf(node);
                examined.insert(k);
                if (useless(k)) {
                    node = queue.erase(node);
                    reference.erase(k);
                    ASSERT_TRUE(velmora_test::checkAvl<Node>(queue._root));
                } else {
                    node = successor(node);
                }
            }
            // A set counts revisited pairs once, so equal sizes mean that every pair was examined.
            ASSERT_EQ(examined.size(), before.size());
            for (const Key& k : reference) ASSERT_FALSE(useless(k)) << "skipped " << text(k);
        }
        ASSERT_TRUE(matches(queue, reference));
        largest = std::max(largest, reference.size());
    }
    // Guards the test itself: a queue that stayed small would exercise little rebalancing.
    EXPECT_GT(largest, 60u);
    EXPECT_GT(queue._dynamicArray._blockTableSize, 2);
    // Blocks hold 3 nodes, erased nodes are not reused, and the next free node is kept ready: 6
    // insertions fill two blocks and open a third, 6 / 3 + 1 = 3.
    EXPECT_EQ(queue._dynamicArray._nbBlock, int(inserted / 3 + 1));
    const std::vector<Key> drained = drain(queue);
    ASSERT_EQ(drained.size(), reference.size());
    auto it = reference.begin();
    for (const Key& k : drained) EXPECT_TRUE(sameKey(k, *it++));
}

}  // namespace
