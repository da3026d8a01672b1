#pragma once

#include <chrono>
#include <cstdint>

namespace qx::fx
{
/** A monotonic high-resolution counter for timing work on the audio thread (the frame's load
    measure). Reading it takes no lock and allocates nothing; any thread. */
struct MonotonicClock
{
    using Clock = std::chrono::steady_clock;

    /** The current count, in ticks. */
    static int64_t ticks() noexcept { return (int64_t) Clock::now().time_since_epoch().count(); }

    /** Ticks per second. */
    static constexpr double ticksPerSecond() noexcept
    {
        return (double) Clock::period::den / (double) Clock::period::num;
    }

    /** Seconds between two counts. */
    static double secondsBetween (int64_t start, int64_t end) noexcept
    {
        return (double) (end - start) / ticksPerSecond();
    }
};
} // namespace qx::fx
