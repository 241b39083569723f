#ifndef VELMORA_AVL_MONOMIAL_H
#define VELMORA_AVL_MONOMIAL_H

#include <cstdint>
#include <ostream>

#include "DynamicArray.h"
#include "NumberSet.h"

namespace F4 {

// Node of the monomial tree.
class NodeAvlMonomial {
public:
    int32_t _numMonomial = -1;
    // Whether the number is marked as a leading monomial, as last refreshed by findBiggest
    // or findNextBiggest (callers may also set it directly).
    bool _lt = false;
    int8_t _balance = 0;  // height of the right subtree minus height of the left one
    NodeAvlMonomial* _parent = nullptr;
    NodeAvlMonomial* _left = nullptr;   // smaller numbers
    NodeAvlMonomial* _right = nullptr;  // larger numbers
};

// The set of monomial numbers met while one matrix is built: an AVL tree walked from the
// largest number down, with two hash sets answering "is the number present" and "is it
// marked as a leading monomial" without a tree walk.  A number may be marked before (or
// without) being inserted.
//
// Insertion never changes the contents or the identity of existing nodes, so a walk with
// findBiggest / findNextBiggest may insert smaller numbers on the way and still reaches
// each of them.
class AvlMonomial {
public:
    DynamicArray<NodeAvlMonomial> _dynamicArray;
    NumberSet _monomialSet;  // numbers in the tree; its size is the tree's
    NumberSet _ltSet;        // numbers marked as leading monomials
    NodeAvlMonomial* _nextFreeNode;        // node of the next insertion
    NodeAvlMonomial* _root;

    // The default pool dimensions are the library's; tests may pass smaller ones.
    explicit AvlMonomial(int32_t blockSize = DynamicArray<NodeAvlMonomial>::DEFAULT_BLOCK_SIZE,
                         int32_t blockTableSize = DynamicArray<NodeAvlMonomial>::DEFAULT_BLOCK_TABLE_SIZE);

    AvlMonomial(const AvlMonomial&) = delete;
    AvlMonomial& operator=(const AvlMonomial&) = delete;

    // 0: a node was added; 1: the number was already present (and, for isLT, already
    // marked); 2: the number was already present and this call marked it.
    int32_t insert(int32_t numMonomial, bool isLT);

    // Marks the number as a leading monomial; the tree itself does not change.
    void setLT(int32_t numMonomial);

    uint64_t size() const;

    // Largest node, or null for an empty tree; refreshes its _lt.
    NodeAvlMonomial* findBiggest();

    // In-order predecessor of node, or null (also for a null node); refreshes its _lt.
    NodeAvlMonomial* findNextBiggest(NodeAvlMonomial* node);

    // Empties the tree and both sets and rewinds the pool (blocks and buckets are kept).
    void reset();

    // Debug print of the tree, larger numbers above.  Like the engine's other debug dumps
    // it writes to standard output, whatever stream is given.
    void printAvlMonomial(std::ostream& stream) const;

private:
    static void printNode(const NodeAvlMonomial* node, int indent);
};

std::ostream& operator<<(std::ostream& stream, const AvlMonomial& avlMonomial);

}  // namespace F4

#endif
