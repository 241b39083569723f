#ifndef VELMORA_ELEMENT_TRAITS_H
#define VELMORA_ELEMENT_TRAITS_H

#include <type_traits>

namespace F4 {

template <typename T>
class ElementPrime;
class ElementGF2;
template <typename U>
class ElementGF2Extension;

// Which field family a coefficient type belongs to; generic code branches on these with
// `if constexpr`.
template <typename T>
struct IsElementPrime : std::false_type {};
template <typename U>
struct IsElementPrime<ElementPrime<U>> : std::true_type {};
template <typename T>
struct IsElementGF2Extension : std::false_type {};
template <typename U>
struct IsElementGF2Extension<ElementGF2Extension<U>> : std::true_type {};
template <typename T>
struct IsElementGF2 : std::is_same<T, ElementGF2> {};

}  // namespace F4

#endif
