// Aligned arrays for sample data, and an allocator adaptor that lets
// standard containers use the same memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace brindlewick {

// 64 bytes: one cache line, and the widest vector load the loops in
// VectorOps.h may be compiled to.
constexpr std::size_t ArrayAlignment = 64;

// The support libraries refuse float counts above 2^31 - 1, the largest
// count the vector kit they were written against accepts; the stretch
// library has no such limit.
struct SupportAllocation { static constexpr bool limitFloatCount = true; };
struct LibraryAllocation { static constexpr bool limitFloatCount = false; };

// Uninitialised array of n elements, 64-byte aligned. Release with
// deallocate(). Throws std::bad_alloc when memory is exhausted.
template <typename T, typename Policy = SupportAllocation>
T *allocate(std::size_t n)
{
    if (Policy::limitFloatCount && std::is_same<T, float>::value &&
        n > std::size_t(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("Size overflow in allocate");
    }
    // n * sizeof(T) must not wrap, or we would hand back a short array.
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
        throw std::bad_alloc();
    }
    // posix_memalign may answer a zero-byte request with null, which would
    // read as failure.
    std::size_t bytes = n * sizeof(T);
    if (bytes == 0) bytes = sizeof(T);
    void *p = nullptr;
    if (::posix_memalign(&p, ArrayAlignment, bytes) != 0 || !p) {
        throw std::bad_alloc();
    }
    return static_cast<T *>(p);
}

template <typename T>
void deallocate(T *p)
{
    std::free(const_cast<typename std::remove_cv<T>::type *>(p));
}

template <typename T, typename Policy = SupportAllocation>
T *allocateZeroed(std::size_t n)
{
    T *p = allocate<T, Policy>(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = T();
    return p;
}

// count pointers, each to its own zeroed array of n elements. Release with
// deallocateChannelArrays(p, count). On failure nothing is left allocated.
template <typename T, typename Policy = SupportAllocation>
T **allocateChannelArrays(std::size_t count, std::size_t n)
{
    T **outer = allocate<T *, Policy>(count);
    std::size_t made = 0;
    try {
        for (; made < count; ++made) outer[made] = allocateZeroed<T, Policy>(n);
    } catch (...) {
        for (std::size_t c = 0; c < made; ++c) deallocate(outer[c]);
        deallocate(outer);
        throw;
    }
    return outer;
}

template <typename T>
void deallocateChannelArrays(T **p, std::size_t count)
{
    if (!p) return;
    for (std::size_t c = 0; c < count; ++c) deallocate(p[c]);
    deallocate(p);
}

// Standard-container allocator over allocate()/deallocate(), so that
// vectors kept by the engines share the alignment of the raw arrays.
template <typename T, typename Policy = SupportAllocation>
class StlAllocator
{
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;

    template <typename U> struct rebind { using other = StlAllocator<U, Policy>; };

    StlAllocator() noexcept = default;
    template <typename U>
    StlAllocator(const StlAllocator<U, Policy> &) noexcept {}

    T *allocate(std::size_t n)
    {
        if (n > max_size()) {
            throw std::length_error("Size overflow in StlAllocator::allocate()");
        }
        return brindlewick::allocate<T, Policy>(n);
    }

    void deallocate(T *p, std::size_t) noexcept { brindlewick::deallocate(p); }

    std::size_t max_size() const noexcept
    {
        return std::numeric_limits<std::size_t>::max() / sizeof(T);
    }

    template <typename U>
    bool operator==(const StlAllocator<U, Policy> &) const noexcept { return true; }
    template <typename U>
    bool operator!=(const StlAllocator<U, Policy> &) const noexcept { return false; }
};

}

namespace Tessaly {

template <typename T>
T *allocate(std::size_t n)
{
    return brindlewick::allocate<T, brindlewick::LibraryAllocation>(n);
}

template <typename T>
T *allocateZeroed(std::size_t n)
{
    return brindlewick::allocateZeroed<T, brindlewick::LibraryAllocation>(n);
}

template <typename T>
T **allocateChannelArrays(std::size_t count, std::size_t n)
{
    return brindlewick::allocateChannelArrays<T, brindlewick::LibraryAllocation>(count, n);
}

using brindlewick::deallocate;
using brindlewick::deallocateChannelArrays;

template <typename T>
using StlAllocator = brindlewick::StlAllocator<T, brindlewick::LibraryAllocation>;

}
