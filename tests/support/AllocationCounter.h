#pragma once

#include <atomic>
#include <cstddef>

namespace veyra::test
{
/** Counts calls of the global operator new (every form) made by the thread that armed it.

    Linking veyra_test_support replaces the global allocation functions of the test program.
    Arm a scope around the code under test; any allocation inside it, on the arming thread,
    shows up in count(). */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    /** Allocations on this thread since construction. */
    std::size_t count() const;

private:
    std::size_t start;
};

/** Allocations made so far on the calling thread while a counter was armed. */
std::size_t allocationsOnThisThread();
} // namespace veyra::test
