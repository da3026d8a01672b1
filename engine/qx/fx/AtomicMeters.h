#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace qx::fx
{
/** Raises meter to value when value is larger, by a compare-and-exchange loop, so that a reader
    taking the meter with an exchange at the same moment loses nothing. Lock-free; audio thread. */
inline void raiseToMax (std::atomic<float>& meter, float value) noexcept
{
    float current = meter.load (std::memory_order_relaxed);

    while (value > current
           && ! meter.compare_exchange_weak (current, value, std::memory_order_relaxed))
    {
    }
}

/** Adds amount (>= 0) to counter, stopping at the largest int32 instead of wrapping: a counter
    nobody reads for hours stays meaningful. Lock-free; audio thread. */
inline void addSaturating (std::atomic<int32_t>& counter, int32_t amount) noexcept
{
    constexpr int32_t top = std::numeric_limits<int32_t>::max();
    int32_t current = counter.load (std::memory_order_relaxed);
    int32_t next;

    do
    {
        if (current == top)
            return;
        next = current > top - amount ? top : current + amount;
    }
    while (! counter.compare_exchange_weak (current, next, std::memory_order_relaxed));
}
} // namespace qx::fx
