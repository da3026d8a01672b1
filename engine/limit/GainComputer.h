#pragma once

#include "limit/GainChannel.h"

#include <cstdint>

namespace limit
{
/** The gain computer's settings for one chunk, under the names the engine keeps them by
    (Engine::processChunk sets the engine's members once per chunk and hands them over here). */
struct GainSettings
{
    int32_t ringMask;          ///< ringSize - 1 of the channel's rings
    int32_t requestDelay;      ///< samples a request waits before the sliding minimum sees it
    int32_t holdWindow;        ///< length of the sliding-minimum window, samples
    int32_t avgLength1;        ///< length of the first moving average, samples
    int32_t avgLength2;        ///< length of the second moving average (1 = not used)
    double avgScale1;          ///< 1 / avgLength1
    double avgScale2;          ///< 1 / avgLength2
    bool autoRelease;          ///< the follower moves (auto release on); otherwise it is 1
    bool vintageRelease;       ///< the steady release (6 dB per release time) with its floor
    double releaseCoeff;       ///< one-pole release coefficient
    double vintageFactor;      ///< per-sample factor of the steady release
    double vintageFloorCoeff;  ///< coefficient of the steady release's exponential floor
    double followerFallCoeff;  ///< follower coefficient going down
    double followerRiseCoeff;  ///< follower coefficient going up
};

/** One channel's gain computer: turns the stream of gain requests (0, 1] entering the look-ahead
    into the gain for the sample leaving it. Per sample: the request is stored, the request of
    requestDelay samples ago enters the sliding minimum over the hold window, the follower
    (auto release) moves towards that minimum, the held value follows a lower minimum at once and
    rises again by the release, never above the follower or the minimum, and one or two moving
    averages turn the held value's steps into the attack ramp.

    Works on a GainChannel with the state in locals for a run of samples (the ring stores cannot
    then make the compiler read the state again on every sample); store writes it back.
    Audio thread only; no allocation, no lock. */
class GainComputer
{
public:
    explicit GainComputer (GainChannel& c) noexcept
        : channel (c),
          requests (c.requests.data()),
          queueValues (c.queueValues.data()),
          queueTimes (c.queueTimes.data()),
          average1 (c.average1.data()),
          average2 (c.average2.data()),
          queueHead (c.queueHead),
          queueTail (c.queueTail),
          held (c.held),
          follower (c.follower),
          gain (c.gain),
          sum1 (c.sum1),
          sum2 (c.sum2),
          pos1 (c.pos1),
          pos2 (c.pos2)
    {
    }

    /** The gain (<= 1) for the sample leaving the look-ahead while request enters it at clock
        sampleCount. */
    double gainFor (const GainSettings& s, int64_t sampleCount, double request) noexcept;

    /** Writes the state back into the channel. */
    void store() noexcept
    {
        channel.queueHead = queueHead;
        channel.queueTail = queueTail;
        channel.held = held;
        channel.follower = follower;
        channel.gain = gain;
        channel.sum1 = sum1;
        channel.sum2 = sum2;
        channel.pos1 = pos1;
        channel.pos2 = pos2;
    }

    /** Both channels over n samples: gainsL[i], gainsR[i] are the gains for requestsL[i],
        requestsR[i] at the clock sampleCount + i (left, then right, at each clock). The channels do
        not depend on each other, so their work overlaps in one loop.

        alike says that the two channels hold the same state, rings included (after a clear, and
        for as long as every sample brought both the same request, as at full stereo link). While
        that holds and this run's requests agree bit for bit too, the right channel would repeat the
        left's arithmetic exactly: the left runs alone, and the right takes its gains and the state
        that changed. Otherwise both run, and alike becomes false. */
    static void gainsFor (GainChannel& left, GainChannel& right, const GainSettings& s, int64_t sampleCount,
                          const double* requestsL, const double* requestsR, int n, double* gainsL,
                          double* gainsR, bool& alike) noexcept;

private:
    /** gainFor, inlined into the loop of gainsFor. */
    double step (const GainSettings& s, int64_t sampleCount, double request) noexcept;

    GainChannel& channel;
    double* const requests;
    double* const queueValues;
    int64_t* const queueTimes;
    double* const average1;
    double* const average2;
    int64_t queueHead, queueTail;
    double held, follower, gain, sum1, sum2;
    int32_t pos1, pos2;
};
} // namespace limit
