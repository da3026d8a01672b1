#pragma once

#include <cstddef>

namespace limit::test
{
/** Counts pthread mutex and read-write lock acquisitions made by the arming thread while armed.
    The test program that links LockCounter.cpp interposes those calls (they still lock). */
class LockCounter
{
public:
    LockCounter();
    ~LockCounter();
    LockCounter (const LockCounter&) = delete;
    LockCounter& operator= (const LockCounter&) = delete;

    /** Lock acquisitions on this thread since construction. */
    std::size_t count() const;

private:
    std::size_t start;
};
} // namespace limit::test
