/*
 * Keeps distinct monomial numbers in an AVL tree so that they can be walked from largest to
 * smallest. _monomialSet filters duplicates before the tree is descended, and _ltSet holds a flag
 * per number, which findBiggest and findNextBiggest copy into a node just before returning it.
 * Nodes come one after another from _dynamicArray, and reset starts again from its beginning.
 */
#include <velmora/AvlMonomial.h>

#include <algorithm>
#include <iostream>
#include <string>

namespace F4 {

AvlMonomial::AvlMonomial(int32_t blockSize, int32_t blockTableSize)
    : _dynamicArray(blockSize, blockTableSize), _nextFreeNode(nullptr), _root(nullptr) {
    _nextFreeNode = _dynamicArray.getBegin();
}

// Returns 0 for a new number, 1 when nothing changed and 2 when a known number is flagged for the
// first time: insert(5, false), insert(5, true), insert(5, true) give 0, 2, 1.
int32_t AvlMonomial::insert(int32_t numMonomial, bool isLT) {
    if (!_monomialSet.insert(numMonomial).second) {
        if (isLT) return _ltSet.insert(numMonomial).second ? 2 : 1;
        return 1;
    }
    if (isLT) _ltSet.insert(numMonomial);

    NodeAvlMonomial* parent = nullptr;
    NodeAvlMonomial* current = _root;
    bool right = false;
    while (current) {
        parent = current;
        right = current->_numMonomial < numMonomial;
        current = right ? current->_right : current->_left;
    }

    NodeAvlMonomial* node = _nextFreeNode;
    _nextFreeNode = _dynamicArray.getNext(_nextFreeNode);
    node->_numMonomial = numMonomial;
    node->_balance = 0;
    node->_left = nullptr;
    node->_right = nullptr;
    node->_parent = parent;
    if (!parent) _root = node;
    else if (right) parent->_right = node;
    else parent->_left = node;
    avl::retraceInsert(_root, node);
    return 0;
}

// The number need not be in the tree yet: the flag is looked up when a walk reaches its node.
void AvlMonomial::setLT(int32_t numMonomial) { _ltSet.insert(numMonomial); }

uint64_t AvlMonomial::size() const { return _monomialSet.size(); }

NodeAvlMonomial* AvlMonomial::findBiggest() {
    NodeAvlMonomial* node = _root;
    if (!node) return nullptr;
    while (node->_right) node = node->_right;
    node->_lt = _ltSet.count(node->_numMonomial) != 0;
    return node;
}

NodeAvlMonomial* AvlMonomial::findNextBiggest(NodeAvlMonomial* node) {
    if (!node) return nullptr;
    // The next smaller number is the rightmost node of the left subtree, or else the first
    // ancestor reached from a right child. With root 5 and children 2 and 8, the walk goes 8, 5,
    // 2, then null.
    if (node->_left) {
        node = node->_left;
        while (node->_right) node = node->_right;
    } else {
        while (node->_parent && node->_parent->_left == node) node = node->_parent;
        node = node->_parent;
        if (!node) return nullptr;
    }
    node->_lt = _ltSet.count(node->_numMonomial) != 0;
    return node;
}

void AvlMonomial::reset() {
    _nextFreeNode = _dynamicArray.getBegin();
    _dynamicArray._currentBlock = 0;
    _dynamicArray._indexInBlock = 0;
    _root = nullptr;
    _monomialSet.clear();
    _ltSet.clear();
}

void AvlMonomial::printNode(const NodeAvlMonomial* node, int indent) {
    if (!node) return;
    if (node->_right) printNode(node->_right, indent + 4);
    if (indent) std::cout << std::string(indent, ' ');
    if (node->_right) std::cout << " /\n" << std::string(std::max(indent, 1), ' ');
    std::cout << node->_numMonomial << ", lt=" << (node->_lt ? 1 : 0) << "\n ";
    if (node->_left) {
        std::cout << std::string(std::max(indent, 1), ' ') << " \\\n";
        printNode(node->_left, indent + 4);
    }
}

void AvlMonomial::printAvlMonomial(std::ostream&) const { printNode(_root, 0); }

std::ostream& operator<<(std::ostream& stream, const AvlMonomial& avlMonomial) {
    avlMonomial.printAvlMonomial(stream);
    return stream;
}

}  // namespace F4
