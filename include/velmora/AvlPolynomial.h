#ifndef VELMORA_AVL_POLYNOMIAL_H
#define VELMORA_AVL_POLYNOMIAL_H

#include <cstdint>
#include <ostream>

#include "DynamicArray.h"

namespace F4 {

// Node of the row tree: one matrix row, named by its tagged polynomial.
class NodeAvlPolynomial {
public:
    int32_t _numPolynomial = -1;  // index in the engine's array of tagged polynomials
    int32_t _numMonomial = -1;    // leading monomial number
    int32_t _nbTerm = 0;          // number of terms
    int8_t _balance = 0;          // height of the right subtree minus height of the left one
    NodeAvlPolynomial* _parent = nullptr;
    NodeAvlPolynomial* _left = nullptr;   // smaller entries
    NodeAvlPolynomial* _right = nullptr;  // larger entries
};

// The ordered set of rows of the matrix under construction.  Entry order, smaller to
// larger: leading monomial increasing; then term count decreasing; then index increasing.
// Walking from the largest entry down thus yields the rows in matrix order: leading
// monomials decreasing and, for one leading monomial, the shortest row (the pivot) first.
class AvlPolynomial {
public:
    DynamicArray<NodeAvlPolynomial> _dynamicArray;
    NodeAvlPolynomial* _nextFreeNode;  // node of the next insertion
    NodeAvlPolynomial* _root;
    uint64_t _treeSize;

    // The default pool dimensions are the library's; tests may pass smaller ones.
    explicit AvlPolynomial(int32_t blockSize = DynamicArray<NodeAvlPolynomial>::DEFAULT_BLOCK_SIZE,
                           int32_t blockTableSize = DynamicArray<NodeAvlPolynomial>::DEFAULT_BLOCK_TABLE_SIZE);

    AvlPolynomial(const AvlPolynomial&) = delete;
    AvlPolynomial& operator=(const AvlPolynomial&) = delete;

    // 0 when inserted; 1 when an entry equal in all three fields is present (no change).
    int32_t insert(int32_t numPolynomial, int32_t numMonomial, int32_t nbTerm);

    uint64_t size() const;

    // Largest entry, or null for an empty tree.
    NodeAvlPolynomial* findBiggest();
    const NodeAvlPolynomial* findBiggest() const;

    // In-order predecessor of node, or null (also for a null node).
    NodeAvlPolynomial* findNextBiggest(NodeAvlPolynomial* node);
    const NodeAvlPolynomial* findNextBiggest(const NodeAvlPolynomial* node) const;

    // Empties the tree and rewinds the pool (its blocks are kept).
    void reset();

    // Debug print of the tree, larger entries above, each as (monomial,terms,index).
    // Like the engine's other debug dumps it writes to standard output, whatever stream
    // is given.
    void printAvlPolynomial(std::ostream& stream) const;

private:
    static void printNode(const NodeAvlPolynomial* node, int indent);
};

std::ostream& operator<<(std::ostream& stream, const AvlPolynomial& avlPolynomial);

}  // namespace F4

#endif
