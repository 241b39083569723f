#ifndef VELMORA_DYNAMIC_ARRAY_H
#define VELMORA_DYNAMIC_ARRAY_H

#include <algorithm>
#include <cstdint>

#include "MemoryBudget.h"

namespace F4 {

// Node pool of the balanced trees: hands out nodes in order from blocks of _blockSize
// nodes, so that a tree never allocates per node.  Nodes are never given back one by
// one; the owning tree rewinds the pool (getBegin() and _currentBlock = _indexInBlock = 0)
// and then receives the very same nodes again, without any allocation, in the same order.
//
// Blocks never move, so a node pointer stays valid for the life of the pool.  The block
// table starts with _blockTableSize entries and doubles when a new block finds it full,
// so a pool can hand out any number of nodes between rewinds.
//
// Contract of getNext(node): node is the node most recently handed out (the first node of
// block 0 right after a rewind).  A tree keeps the node returned by the last call as its
// next free node, so the pool is always one node ahead of the tree.
template <typename Node>
class DynamicArray {
public:
    static constexpr int32_t DEFAULT_BLOCK_SIZE = 1000;
    static constexpr int32_t DEFAULT_BLOCK_TABLE_SIZE = 1000;

    int32_t _blockSize;       // nodes per block
    int32_t _blockTableSize;  // entries of _blockTable
    int32_t _nbBlock;         // blocks allocated so far
    int32_t _currentBlock;    // block of the most recently handed-out node
    int32_t _indexInBlock;    // position of that node in its block
    Node** _blockTable;       // entries 0 .. _nbBlock-1 are blocks, the rest null

    // Both sizes must be at least 1; the library uses the defaults everywhere, tests pass
    // small sizes to reach block and table boundaries quickly.
    explicit DynamicArray(int32_t blockSize = DEFAULT_BLOCK_SIZE,
                          int32_t blockTableSize = DEFAULT_BLOCK_TABLE_SIZE)
        : _blockSize(blockSize),
          _blockTableSize(blockTableSize),
          _nbBlock(0),
          _currentBlock(0),
          _indexInBlock(0),
          _blockTable(nullptr) {
        _blockTable = new Node*[_blockTableSize]();
        try {
            _blockTable[0] = new Node[_blockSize];
        } catch (...) {
            delete[] _blockTable;
            throw;
        }
        _nbBlock = 1;
    }

    DynamicArray(const DynamicArray&) = delete;
    DynamicArray& operator=(const DynamicArray&) = delete;

    ~DynamicArray() {
        for (int32_t k = 0; k < _nbBlock; ++k) delete[] _blockTable[k];
        delete[] _blockTable;
    }

    // First node of block 0.  Does not move the position.
    Node* getBegin() {
        if (_nbBlock == 0) {
            _blockTable[0] = new Node[_blockSize];
            _nbBlock = 1;
        }
        return _blockTable[0];
    }

    // The node after node, which must be the node most recently handed out.
    Node* getNext(Node* node) {
        if (_indexInBlock < _blockSize - 1) {
            ++_indexInBlock;
            return node + 1;
        }
        const int32_t next = _currentBlock + 1;
        if (next >= _nbBlock) {
            if (next >= _blockTableSize) growBlockTable();
            // The position is committed only once the block exists, so a failed
            // allocation (or the memory cap) leaves the pool as it was.
            checkAllocation(sizeof(Node) * std::size_t(_blockSize));
            _blockTable[next] = new Node[_blockSize];
            _nbBlock = next + 1;
        }
        _currentBlock = next;
        _indexInBlock = 0;
        return _blockTable[next];
    }

private:
    void growBlockTable() {
        const int32_t newSize = _blockTableSize * 2;
        Node** table = new Node*[newSize]();
        std::copy(_blockTable, _blockTable + _nbBlock, table);
        delete[] _blockTable;
        _blockTable = table;
        _blockTableSize = newSize;
    }
};

// Link operations shared by the AVL trees whose nodes come from a DynamicArray.  A node
// type provides _balance (8-bit: height of the right subtree minus height of the left
// one) and the links _parent, _left, _right.
namespace avl {

// Rotates the subtree of x to the left (x's right child takes its place) and returns the
// new subtree root.  The balances are updated from the old ones by
//   x' = x - 1 - max(z, 0),  z' = z - 1 + min(x', 0),
// which holds for every pair of balances, including the temporary +2 of a rebalance.
template <typename Node>
Node* rotateLeft(Node*& root, Node* x) {
    Node* z = x->_right;
    Node* inner = z->_left;
    Node* parent = x->_parent;
    x->_right = inner;
    if (inner) inner->_parent = x;
    z->_parent = parent;
    if (!parent) root = z;
    else if (parent->_left == x) parent->_left = z;
    else parent->_right = z;
    z->_left = x;
    x->_parent = z;
    const int xb = x->_balance - 1 - std::max<int>(z->_balance, 0);
    const int zb = z->_balance - 1 + std::min(xb, 0);
    x->_balance = int8_t(xb);
    z->_balance = int8_t(zb);
    return z;
}

// Mirror image of rotateLeft: x' = x + 1 - min(z, 0),  z' = z + 1 + max(x', 0).
template <typename Node>
Node* rotateRight(Node*& root, Node* x) {
    Node* z = x->_left;
    Node* inner = z->_right;
    Node* parent = x->_parent;
    x->_left = inner;
    if (inner) inner->_parent = x;
    z->_parent = parent;
    if (!parent) root = z;
    else if (parent->_left == x) parent->_left = z;
    else parent->_right = z;
    z->_right = x;
    x->_parent = z;
    const int xb = x->_balance + 1 - std::min<int>(z->_balance, 0);
    const int zb = z->_balance + 1 + std::max(xb, 0);
    x->_balance = int8_t(xb);
    z->_balance = int8_t(zb);
    return z;
}

// Restores the balance after node was linked as a new leaf.
template <typename Node>
void retraceInsert(Node*& root, Node* node) {
    Node* parent = node->_parent;
    while (parent) {
        const int b = parent->_balance + (node == parent->_right ? 1 : -1);
        parent->_balance = int8_t(b);
        if (b == 0) return;
        if (b == 2) {
            if (node->_balance < 0) rotateRight(root, node);
            rotateLeft(root, parent);
            return;
        }
        if (b == -2) {
            if (node->_balance > 0) rotateLeft(root, node);
            rotateRight(root, parent);
            return;
        }
        node = parent;
        parent = parent->_parent;
    }
}

// Restores the balance after the subtree on one side of parent (the right side when
// fromRight) lost one level of height.
template <typename Node>
void retraceErase(Node*& root, Node* parent, bool fromRight) {
    while (parent) {
        const int b = parent->_balance + (fromRight ? -1 : 1);
        parent->_balance = int8_t(b);
        if (b == 1 || b == -1) return;
        Node* shrunk = parent;  // subtree whose height dropped by one
        if (b == 2) {
            const int zb = parent->_right->_balance;
            if (zb < 0) {
                rotateRight(root, parent->_right);
                shrunk = rotateLeft(root, parent);
            } else {
                shrunk = rotateLeft(root, parent);
                if (zb == 0) return;  // height unchanged
            }
        } else if (b == -2) {
            const int zb = parent->_left->_balance;
            if (zb > 0) {
                rotateLeft(root, parent->_left);
                shrunk = rotateRight(root, parent);
            } else {
                shrunk = rotateRight(root, parent);
                if (zb == 0) return;
            }
        }
        parent = shrunk->_parent;
        if (parent) fromRight = parent->_right == shrunk;
    }
}

}  // namespace avl

}  // namespace F4

#endif
