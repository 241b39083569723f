#ifndef VELMORA_AVL_CRITICAL_PAIR_H
#define VELMORA_AVL_CRITICAL_PAIR_H

#include <cstdint>
#include <iostream>

#include "CriticalPair.h"
#include "DynamicArray.h"

namespace F4 {

// Node of the pair queue: a pair with exponent arrays of its own, made when the node's
// block is allocated and overwritten field by field on insertion.
template <typename T>
class NodeAvlCriticalPair {
public:
    CriticalPair<T> _criticalPair;
    int8_t _balance = 0;  // height of the right subtree minus height of the left one
    NodeAvlCriticalPair* _parent = nullptr;
    NodeAvlCriticalPair* _left = nullptr;   // smaller pairs
    NodeAvlCriticalPair* _right = nullptr;  // larger pairs
};

// The ordered queue of critical pairs of one computation, an AVL tree with parent links.
// Pair order: by _lcm in the monomial order, then by _p1, then by _p2; the leftmost node
// holds the pair of least lcm degree that goes first.  The pool is never rewound: every
// insertion of the computation takes a fresh node, and erased nodes are not reused.
template <typename T>
class AvlCriticalPair {
public:
    DynamicArray<NodeAvlCriticalPair<T>> _dynamicArray;
    NodeAvlCriticalPair<T>* _nextFreeNode;  // node of the next insertion
    NodeAvlCriticalPair<T>* _root;
    int64_t _treeSize;

    // The default pool dimensions are the library's; tests may pass smaller ones.
    explicit AvlCriticalPair(int32_t blockSize = DynamicArray<NodeAvlCriticalPair<T>>::DEFAULT_BLOCK_SIZE,
                             int32_t blockTableSize = DynamicArray<NodeAvlCriticalPair<T>>::DEFAULT_BLOCK_TABLE_SIZE)
        : _dynamicArray(blockSize, blockTableSize), _nextFreeNode(nullptr), _root(nullptr), _treeSize(0) {
        _nextFreeNode = _dynamicArray.getBegin();
    }

    AvlCriticalPair(const AvlCriticalPair&) = delete;
    AvlCriticalPair& operator=(const AvlCriticalPair&) = delete;

    // Sign of (a - b) in the pair order.
    static int comparePair(const CriticalPair<T>& a, const CriticalPair<T>& b) {
        const int c = a._lcm.compareMonomial(b._lcm);
        if (c != 0) return c;
        if (a._p1 != b._p1) return a._p1 < b._p1 ? -1 : 1;
        if (a._p2 != b._p2) return a._p2 < b._p2 ? -1 : 1;
        return 0;
    }

    // Inserts a copy of the pair: 0, or 1 when an equal pair is queued (no change).
    int32_t insert(CriticalPair<T> pair) {
        NodeAvlCriticalPair<T>* parent = nullptr;
        NodeAvlCriticalPair<T>* current = _root;
        bool right = false;
        while (current) {
            const int c = comparePair(current->_criticalPair, pair);
            if (c == 0) return 1;
            parent = current;
            right = c < 0;
            current = right ? current->_right : current->_left;
        }

        NodeAvlCriticalPair<T>* node = _nextFreeNode;
        _nextFreeNode = _dynamicArray.getNext(_nextFreeNode);
        copyPair(node->_criticalPair, pair);
        node->_balance = 0;
        node->_left = nullptr;
        node->_right = nullptr;
        node->_parent = parent;
        if (!parent) _root = node;
        else if (right) parent->_right = node;
        else parent->_left = node;
        avl::retraceInsert(_root, node);
        ++_treeSize;
        return 0;
    }

    // Removes the pair held by node and returns where an in-order walk goes on:
    // - node itself when it had a right subtree: it now holds the erased pair's successor;
    // - otherwise its former parent (null when node was the root), which holds either the
    //   successor (node was a left child) or a pair before the erased one.
    // Erasing the smallest pair thus returns the node of the new smallest pair (or null),
    // and a walk in increasing order that continues from the result skips no pair.
    NodeAvlCriticalPair<T>* erase(NodeAvlCriticalPair<T>* node) {
        if (!node) {
            std::cout << "AvlCriticalPair::erase call with null ! " << std::endl << std::endl;
            return nullptr;
        }
        NodeAvlCriticalPair<T>* unlinked = node;
        NodeAvlCriticalPair<T>* result;
        if (node->_right) {
            NodeAvlCriticalPair<T>* successor = node->_right;
            while (successor->_left) successor = successor->_left;
            CriticalPair<T> temporary;
            copyPair(temporary, node->_criticalPair);
            copyPair(node->_criticalPair, successor->_criticalPair);
            copyPair(successor->_criticalPair, temporary);
            unlinked = successor;
            result = node;
        } else {
            result = node->_parent;
        }

        // unlinked has at most one child, which takes its place.
        NodeAvlCriticalPair<T>* child = unlinked->_left ? unlinked->_left : unlinked->_right;
        NodeAvlCriticalPair<T>* parent = unlinked->_parent;
        if (child) child->_parent = parent;
        bool fromRight = false;
        if (!parent) {
            _root = child;
        } else if (parent->_left == unlinked) {
            parent->_left = child;
        } else {
            parent->_right = child;
            fromRight = true;
        }
        unlinked->_parent = unlinked->_left = unlinked->_right = nullptr;
        avl::retraceErase(_root, parent, fromRight);
        --_treeSize;
        return result;
    }

private:
    // The five fields one by one, exponents into the target's own arrays.
    static void copyPair(CriticalPair<T>& target, const CriticalPair<T>& source) {
        target._p1 = source._p1;
        target._p2 = source._p2;
        target._lcm.setMonomial(source._lcm);
        target._u1.setMonomial(source._u1);
        target._u2.setMonomial(source._u2);
    }
};

}  // namespace F4

#endif
