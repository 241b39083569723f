#ifndef VELMORA_SINGLE_LIST_H
#define VELMORA_SINGLE_LIST_H

#include "NodeList.h"

namespace F4 {

// Singly linked list of terms, leading (largest) term first.  The list owns its nodes and
// its sentinel _beforeBegin (made on demand by writers that rewrite the list in place; its
// successor is the first node).  Copies take every node but no sentinel.
template <typename T>
class SingleList {
public:
    NodeList<T>* _head = nullptr;
    NodeList<T>* _beforeBegin = nullptr;
    int _size = 0;

    SingleList() = default;
    SingleList(const SingleList& other) { copyFrom(other); }
    SingleList(SingleList&& other) noexcept
        : _head(other._head), _beforeBegin(other._beforeBegin), _size(other._size) {
        other._head = other._beforeBegin = nullptr;
        other._size = 0;
    }
    SingleList& operator=(const SingleList& other) {
        if (this != &other) {
            SingleList copy(other);
            swap(copy);
        }
        return *this;
    }
    SingleList& operator=(SingleList&& other) noexcept {
        if (this != &other) {
            SingleList moved(std::move(other));
            swap(moved);
        }
        return *this;
    }
    ~SingleList() { clear(); delete _beforeBegin; }

    void swap(SingleList& other) noexcept {
        std::swap(_head, other._head);
        std::swap(_beforeBegin, other._beforeBegin);
        std::swap(_size, other._size);
    }

    // Frees every term; the sentinel stays.
    void clear() {
        NodeList<T>* node = _head;
        while (node) {
            NodeList<T>* next = node->_next;
            delete node;
            node = next;
        }
        _head = nullptr;
        if (_beforeBegin) _beforeBegin->_next = nullptr;
        _size = 0;
    }

    bool empty() const { return _head == nullptr; }

private:
    void copyFrom(const SingleList& other) {
        NodeList<T>** tail = &_head;
        try {
            for (const NodeList<T>* node = other._head; node; node = node->_next) {
                *tail = new NodeList<T>{node->_term, nullptr};
                tail = &(*tail)->_next;
            }
        } catch (...) {
            clear();
            throw;
        }
        _size = other._size;
    }
};

}  // namespace F4

#endif
