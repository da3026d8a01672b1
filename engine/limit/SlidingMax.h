#pragma once

#include <algorithm>
#include <vector>

namespace limit
{
/** A sliding maximum of non-negative values over a window of W samples, without a queue: the
    clock is cut into blocks of W samples; the maximum of the window ending at clock t is the larger
    of the current block's running maximum (from its start to t) and the maximum from t - W + 1 to
    the end of the previous block (its suffix maxima, formed once when that block completes). The
    same maxima as a monotonic queue, with a fixed amount of work per sample and no data-dependent
    loop. Both rings are indexed by the clock masked with the owner's ring mask and must hold at
    least 2 W entries. The owner sizes the rings (onPrepare) and drives it
    (Engine::truePeakReadings). */
struct SlidingMax
{
    std::vector<double> values;  ///< the values, at clock & mask
    std::vector<double> suffix;  ///< per completed block: the maximum from each clock to the block's end
    double running = 0.0;        ///< maximum of the current block so far

    /** Starts again with no values (every earlier value counts as 0). No allocation. */
    void clear() noexcept
    {
        std::fill (suffix.begin(), suffix.end(), 0.0);
        running = 0.0;
    }
};
} // namespace limit
