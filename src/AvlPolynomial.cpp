/*
 * Keeps (monomial, term count, polynomial) entries in an AVL tree and walks them from the last in
 * the entry order to the first. insert and the walk depend on the single order defined by
 * compareEntry, which also decides what counts as a duplicate. Nodes are taken in sequence from
 * _dynamicArray and linked through parent pointers, so a walk needs no stack and can resume from
 * the node it was last given.
 */
#include <velmora/AvlPolynomial.h>

#include <algorithm>
#include <iostream>
#include <string>

namespace F4 {

namespace {

// Sign of (a - b) in the entry order.
int compareEntry(int32_t numPolynomialA, int32_t numMonomialA, int32_t nbTermA, const NodeAvlPolynomial* b) {
    // The monomial decides first, then the term count in reverse, then the polynomial number. For
    // one monomial, an entry with 3 terms therefore ranks above one with 5, and findBiggest meets
    // the shortest polynomial first.
    if (numMonomialA != b->_numMonomial) return numMonomialA < b->_numMonomial ? -1 : 1;
    if (nbTermA != b->_nbTerm) return nbTermA > b->_nbTerm ? -1 : 1;
    if (numPolynomialA != b->_numPolynomial) return numPolynomialA < b->_numPolynomial ? -1 : 1;
    return 0;
}

template <typename Node>
Node* predecessor(Node* node) {
    if (!node) return nullptr;
    // With a left subtree, its rightmost node comes just before this one. Without one, the loop
    // below climbs while it comes from a left child; climbing past the root gives null, which ends
    // the walk.
    if (node->_left) {
        node = node->_left;
        while (node->_right) node = node->_right;
        return node;
    }
    while (node->_parent && node->_parent->_left == node) node = node->_parent;
    return node->_parent;
}

template <typename Node>
Node* rightmost(Node* node) {
    if (!node) return nullptr;
    while (node->_right) node = node->_right;
    return node;
}

}  // namespace

AvlPolynomial::AvlPolynomial(int32_t blockSize, int32_t blockTableSize)
    : _dynamicArray(blockSize, blockTableSize), _nextFreeNode(nullptr), _root(nullptr), _treeSize(0) {
    _nextFreeNode = _dynamicArray.getBegin();
}

int32_t AvlPolynomial::insert(int32_t numPolynomial, int32_t numMonomial, int32_t nbTerm) {
    NodeAvlPolynomial* parent = nullptr;
    NodeAvlPolynomial* current = _root;
    bool right = false;
    while (current) {
        const int c = compareEntry(numPolynomial, numMonomial, nbTerm, current);
        // Only an entry equal in all three numbers is refused, before a node is taken, so a
        // duplicate uses up no storage.
        if (c == 0) return 1;
        parent = current;
        right = c > 0;
        current = right ? current->_right : current->_left;
    }

    NodeAvlPolynomial* node = _nextFreeNode;
    _nextFreeNode = _dynamicArray.getNext(_nextFreeNode);
    node->_numPolynomial = numPolynomial;
    node->_numMonomial = numMonomial;
    node->_nbTerm = nbTerm;
    node->_balance = 0;
    node->_left = nullptr;
    node->_right = nullptr;
    node->_parent = parent;
    if (!parent) _root = node;
    else if (right) parent->_right = node;
    else parent->_left = node;
    // The node must be linked to its parent first, since rebalancing starts from it and may
    // replace _root.
    avl::retraceInsert(_root, node);
    ++_treeSize;
    return 0;
}

uint64_t AvlPolynomial::size() const { return _treeSize; }

NodeAvlPolynomial* AvlPolynomial::findBiggest() { return rightmost(_root); }

const NodeAvlPolynomial* AvlPolynomial::findBiggest() const { return rightmost<const NodeAvlPolynomial>(_root); }

NodeAvlPolynomial* AvlPolynomial::findNextBiggest(NodeAvlPolynomial* node) { return predecessor(node); }

const NodeAvlPolynomial* AvlPolynomial::findNextBiggest(const NodeAvlPolynomial* node) const {
    return predecessor(node);
}

void AvlPolynomial::reset() {
    // Nodes are not cleared here: insert overwrites their keys and links when it reuses them, so
    // pointers obtained before a reset must no longer be followed.
    _nextFreeNode = _dynamicArray.getBegin();
    _dynamicArray._currentBlock = 0;
    _dynamicArray._indexInBlock = 0;
    _root = nullptr;
    _treeSize = 0;
}

void AvlPolynomial::printNode(const NodeAvlPolynomial* node, int indent) {
    if (!node) return;
    // The right subtree is printed first, so the output is the tree turned on its side with the
    // largest entry on top.
    if (node->_right) printNode(node->_right, indent + 4);
    if (indent) std::cout << std::string(indent, ' ');
    if (node->_right) std::cout << " /\n" << std::string(std::max(indent, 1), ' ');
    std::cout << "(" << node->_numMonomial << "," << node->_nbTerm << "," << node->_numPolynomial << ")\n ";
    if (node->_left) {
        std::cout << std::string(std::max(indent, 1), ' ') << " \\\n";
        printNode(node->_left, indent + 4);
    }
}

void AvlPolynomial::printAvlPolynomial(std::ostream&) const { printNode(_root, 0); }

std::ostream& operator<<(std::ostream& stream, const AvlPolynomial& avlPolynomial) {
    avlPolynomial.printAvlPolynomial(stream);
    return stream;
}

}  // namespace F4
