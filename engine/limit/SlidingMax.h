#pragma once

#include <cstdint>
#include <vector>

namespace limit
{
/** A sliding maximum as a monotonic queue over two power-of-two rings (values and the clock at
    which each was pushed). Queue indices are 64-bit and masked on access, never rebased.
    The owner sizes the rings (onPrepare) and drives it (Engine::truePeakReadings). */
struct SlidingMax
{
    std::vector<double> values;  ///< queue values, strictly decreasing from head to tail
    std::vector<int64_t> times;  ///< clock of each queue entry
    int64_t head = 0;            ///< index of the oldest entry
    int64_t tail = 0;            ///< one past the newest entry
};
} // namespace limit
