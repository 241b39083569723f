#ifndef VELMORA_PLAIN_ARRAY_H
#define VELMORA_PLAIN_ARRAY_H

// A growable array of plain words kept in one malloc block.  resize() leaves new words
// unwritten, and growth goes through realloc: a large block (one the allocator maps on pages of
// its own) is moved by remapping its pages, so the words written so far are neither copied nor
// held twice while the array grows.  For the term array of a step, which grows wave by wave to
// tens of millions of words and is written on several threads right after each growth.

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace F4 {

template <typename T>
class PlainArray {
    static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                  "the words are moved as bytes and never destroyed");

public:
    PlainArray() = default;
    ~PlainArray() { std::free(_data); }
    PlainArray(const PlainArray&) = delete;
    PlainArray& operator=(const PlainArray&) = delete;
    PlainArray(PlainArray&& other) noexcept { swap(other); }
    PlainArray& operator=(PlainArray&& other) noexcept {
        PlainArray(std::move(other)).swap(*this);
        return *this;
    }

    std::size_t size() const { return _size; }
    std::size_t capacity() const { return _capacity; }
    bool empty() const { return _size == 0; }
    T* data() { return _data; }
    const T* data() const { return _data; }
    T& operator[](std::size_t k) { return _data[k]; }
    const T& operator[](std::size_t k) const { return _data[k]; }
    T* begin() { return _data; }
    T* end() { return _data + _size; }
    const T* begin() const { return _data; }
    const T* end() const { return _data + _size; }

    // Room for n words; throws std::bad_alloc (the array unchanged) when there is none.
    void reserve(std::size_t n) {
        if (n > _capacity) reallocate(n);
    }
    // n words; those past the old size are unwritten.  Grows at least twofold, so that a
    // sequence of appends takes amortized constant time.
    void resize(std::size_t n) {
        if (n > _capacity) reallocate(std::max(n, 2 * _capacity));
        _size = n;
    }
    void clear() { _size = 0; }
    template <class Iterator>
    void append(Iterator first, Iterator last) {
        const std::size_t at = _size;
        resize(_size + std::size_t(std::distance(first, last)));
        std::copy(first, last, _data + at);
    }
    void swap(PlainArray& other) noexcept {
        std::swap(_data, other._data);
        std::swap(_size, other._size);
        std::swap(_capacity, other._capacity);
    }

private:
    void reallocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::length_error("PlainArray: more words than memory can address");
        void* block = std::realloc(_data, n * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        _data = static_cast<T*>(block);
        _capacity = n;
    }

    T* _data = nullptr;
    std::size_t _size = 0;
    std::size_t _capacity = 0;
};

}  // namespace F4

#endif
