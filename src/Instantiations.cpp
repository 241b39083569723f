// Explicit instantiations of the header templates for the coefficient types the library
// compiles in, so that callers link against one copy.
#include "ElementPrime.h"
#include "Polynomial.h"
#include "SingleList.h"
#include "Term.h"

namespace F4 {

template class Term<ElementPrime<short>>;
template class Term<ElementPrime<int>>;
template class Term<ElementPrime<long>>;
template class SingleList<ElementPrime<short>>;
template class SingleList<ElementPrime<int>>;
template class SingleList<ElementPrime<long>>;
template class Polynomial<ElementPrime<short>>;
template class Polynomial<ElementPrime<int>>;
template class Polynomial<ElementPrime<long>>;

}  // namespace F4
