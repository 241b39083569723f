#ifndef VELMORA_DEFAULT_INIT_ALLOCATOR_H
#define VELMORA_DEFAULT_INIT_ALLOCATOR_H

// An allocator whose value-less construct default-initializes: resize() of a vector of plain
// words then leaves the new words unwritten instead of zeroing them.  For the large arrays of
// a step that are written in full right after they are sized (on several threads), where the
// zeroing would be a serial pass over memory that is about to be overwritten anyway.

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace F4 {

template <typename T>
class DefaultInitAllocator : public std::allocator<T> {
public:
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };

    DefaultInitAllocator() noexcept = default;
    template <typename U>
    DefaultInitAllocator(const DefaultInitAllocator<U>& other) noexcept : std::allocator<T>(other) {}

    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A vector of plain words whose resize() does not write the new words.
template <typename T>
using UninitializedVector = std::vector<T, DefaultInitAllocator<T>>;

}  // namespace F4

#endif
