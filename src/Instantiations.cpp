// Explicit instantiations of the header templates for the seven coefficient types the
// library serves, so that callers link against one compiled copy.
#include <velmora/AvlCriticalPair.h>
#include <velmora/CriticalPair.h>
#include <velmora/ElementGF2.h>
#include <velmora/ElementGF2Extension.h>
#include <velmora/ElementPrime.h>
#include <velmora/Ideal.h>
#include <velmora/Matrix.h>
#include <velmora/Polynomial.h>
#include <velmora/SingleList.h>
#include <velmora/TaggedPolynomial.h>
#include <velmora/Term.h>

namespace F4 {

// Compiles the same eight class templates once for each coefficient type, which emits their member
// functions into this object file even where nothing here calls them.
template class Term<ElementPrime<short>>;
template class SingleList<ElementPrime<short>>;
template class Polynomial<ElementPrime<short>>;
template class TaggedPolynomial<ElementPrime<short>>;
template class CriticalPair<ElementPrime<short>>;
template class AvlCriticalPair<ElementPrime<short>>;
template class Matrix<ElementPrime<short>>;
// Naming Ideal alone would not be enough: an explicit instantiation covers the members of the
// class it names, while other classes it uses are instantiated only as far as they are needed.
// Hence all eight are listed for each type.
template class Ideal<ElementPrime<short>>;

// An explicit instantiation definition may appear only once in a program, so none of these lines
// may be repeated in another source file.
template class Term<ElementPrime<int>>;
template class SingleList<ElementPrime<int>>;
template class Polynomial<ElementPrime<int>>;
template class TaggedPolynomial<ElementPrime<int>>;
template class CriticalPair<ElementPrime<int>>;
template class AvlCriticalPair<ElementPrime<int>>;
template class Matrix<ElementPrime<int>>;
template class Ideal<ElementPrime<int>>;

// long and int are distinct types even on platforms where both have 32 bits, so this block never
// duplicates the one for int.
template class Term<ElementPrime<long>>;
template class SingleList<ElementPrime<long>>;
template class Polynomial<ElementPrime<long>>;
template class TaggedPolynomial<ElementPrime<long>>;
template class CriticalPair<ElementPrime<long>>;
template class AvlCriticalPair<ElementPrime<long>>;
template class Matrix<ElementPrime<long>>;
template class Ideal<ElementPrime<long>>;

// ElementGF2 takes no storage type, so one block serves it.
template class Term<ElementGF2>;
template class SingleList<ElementGF2>;
template class Polynomial<ElementGF2>;
template class TaggedPolynomial<ElementGF2>;
template class CriticalPair<ElementGF2>;
template class AvlCriticalPair<ElementGF2>;
template class Matrix<ElementGF2>;
template class Ideal<ElementGF2>;

// All non-template members are compiled here for this type, so a member that does not fit it fails
// in this file rather than at a first use.
template class Term<ElementGF2Extension<unsigned short>>;
template class SingleList<ElementGF2Extension<unsigned short>>;
template class Polynomial<ElementGF2Extension<unsigned short>>;
template class TaggedPolynomial<ElementGF2Extension<unsigned short>>;
template class CriticalPair<ElementGF2Extension<unsigned short>>;
template class AvlCriticalPair<ElementGF2Extension<unsigned short>>;
template class Matrix<ElementGF2Extension<unsigned short>>;
template class Ideal<ElementGF2Extension<unsigned short>>;

// A further storage type would need its own block of eight lines like this one.
template class Term<ElementGF2Extension<unsigned int>>;
template class SingleList<ElementGF2Extension<unsigned int>>;
template class Polynomial<ElementGF2Extension<unsigned int>>;
template class TaggedPolynomial<ElementGF2Extension<unsigned int>>;
template class CriticalPair<ElementGF2Extension<unsigned int>>;
template class AvlCriticalPair<ElementGF2Extension<unsigned int>>;
template class Matrix<ElementGF2Extension<unsigned int>>;
template class Ideal<ElementGF2Extension<unsigned int>>;

// As with the signed types, unsigned long stays distinct from unsigned int whatever their sizes.
template class Term<ElementGF2Extension<unsigned long>>;
template class SingleList<ElementGF2Extension<unsigned long>>;
template class Polynomial<ElementGF2Extension<unsigned long>>;
template class TaggedPolynomial<ElementGF2Extension<unsigned long>>;
template class CriticalPair<ElementGF2Extension<unsigned long>>;
template class AvlCriticalPair<ElementGF2Extension<unsigned long>>;
template class Matrix<ElementGF2Extension<unsigned long>>;
template class Ideal<ElementGF2Extension<unsigned long>>;

}  // namespace F4
