#pragma once

// Counting replacements of the global allocation functions, for the whole process (every
// thread). They replace the program's operator new, so include this header in exactly one
// source file of a test or benchmark program.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace GenTLCore {
namespace Testing {

/// Every operator new of the process so far.
inline std::atomic<uint64_t> allocationCount{0};

} // namespace Testing
} // namespace GenTLCore

// GCC cannot see that the replaced operator new hands out malloc's memory.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size)
{
    GenTLCore::Testing::allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size)
{
    return operator new(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    GenTLCore::Testing::allocationCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
