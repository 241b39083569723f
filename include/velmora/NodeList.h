#ifndef VELMORA_NODE_LIST_H
#define VELMORA_NODE_LIST_H

#include "Term.h"

namespace F4 {

// One term of a term list, with the link to the next (smaller) term.
template <typename T>
struct NodeList {
    Term<T> _term;
    NodeList* _next = nullptr;
};

}  // namespace F4

#endif
