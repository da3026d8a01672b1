#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local std::size_t threadAllocations = 0;
thread_local int armedCounters = 0;

void* countedAlloc (std::size_t size, std::size_t alignment)
{
    if (armedCounters > 0)
        ++threadAllocations;

    if (size == 0)
        size = 1;

    void* p = nullptr;
    if (alignment <= alignof (std::max_align_t))
        p = std::malloc (size);
    else if (posix_memalign (&p, alignment, size) != 0)
        p = nullptr;
    return p;
}
} // namespace

namespace veyra::test
{
AllocationCounter::AllocationCounter() : start (threadAllocations) { ++armedCounters; }
AllocationCounter::~AllocationCounter() { --armedCounters; }
std::size_t AllocationCounter::count() const { return threadAllocations - start; }
std::size_t allocationsOnThisThread() { return threadAllocations; }
} // namespace veyra::test

void* operator new (std::size_t size)
{
    if (void* p = countedAlloc (size, alignof (std::max_align_t)))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return countedAlloc (size, alignof (std::max_align_t));
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return countedAlloc (size, alignof (std::max_align_t));
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    if (void* p = countedAlloc (size, static_cast<std::size_t> (alignment)))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t alignment) { return operator new (size, alignment); }

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
