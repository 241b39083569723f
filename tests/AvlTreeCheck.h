#ifndef VELMORA_TESTS_AVL_TREE_CHECK_H
#define VELMORA_TESTS_AVL_TREE_CHECK_H

// Structural checker of the AVL trees (monomial tree, row tree, pair queue): parent links,
// stored balances against the true heights, the AVL bound, and the in-order node sequence.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace velmora_test {

namespace detail {

template <typename Node>
int avlHeight(const Node* node, const Node* parent, std::vector<const Node*>& inorder, std::string& error) {
    if (!node || !error.empty()) return 0;
    if (node->_parent != parent) {
        error = "wrong parent link";
        return 0;
    }
    const int left = avlHeight<Node>(node->_left, node, inorder, error);
    inorder.push_back(node);
    const int right = avlHeight<Node>(node->_right, node, inorder, error);
    if (!error.empty()) return 0;
    if (node->_balance != right - left) {
        std::ostringstream s;
        s << "stored balance " << int(node->_balance) << " but heights right " << right << ", left " << left;
        error = s.str();
    } else if (right - left > 1 || left - right > 1) {
        error = "subtree out of balance";
    }
    return 1 + (left > right ? left : right);
}

}  // namespace detail

// Checks the tree under root and returns its nodes in increasing order in *inorder.
template <typename Node>
::testing::AssertionResult checkAvl(const Node* root, std::vector<const Node*>* inorder = nullptr) {
    std::vector<const Node*> nodes;
    std::string error;
    detail::avlHeight<Node>(root, nullptr, nodes, error);
    if (!error.empty()) return ::testing::AssertionFailure() << error;
    if (inorder) *inorder = std::move(nodes);
    return ::testing::AssertionSuccess();
}

}  // namespace velmora_test

#endif
