#pragma once

#include <cstdint>
#include <vector>

namespace limit
{
/** One channel's state of the limiter's gain computer (GainComputer): the delayed requests, the
    sliding minimum's monotonic queue, the release with its auto-release follower and the two moving
    averages. Every vector holds the engine's ringSize entries (sized by Engine::onPrepare); the
    averages use only their first avgLength1 / avgLength2 entries. Audio thread only. */
struct GainChannel
{
    std::vector<double> requests;     ///< requests as they arrive, at sampleCount & ringMask
    std::vector<double> queueValues;  ///< sliding-minimum queue values (strictly increasing)
    std::vector<double> average1;     ///< first moving average's buffer
    std::vector<double> average2;     ///< second moving average's buffer
    std::vector<int64_t> queueTimes;  ///< clock at which each queue entry was pushed
    int64_t queueHead = 0;            ///< oldest queue entry
    int64_t queueTail = 0;            ///< one past the newest queue entry
    double held = 1.0;                ///< held minimum after the release, before the averages
    double follower = 1.0;            ///< auto-release follower; exactly 1 without auto release
    double gain = 1.0;                ///< the gain handed out last, (0, 1]
    double sum1 = 1.0;                ///< running sum of the entries of average1 in use
    double sum2 = 1.0;                ///< running sum of the entries of average2 in use
    int32_t pos1 = 0;                 ///< next write position in average1
    int32_t pos2 = 0;                 ///< next write position in average2
};
} // namespace limit
