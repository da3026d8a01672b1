#include "limit/GainComputer.h"

#include "limit/Lanes.h"

#include <algorithm>
#include <cstring>

namespace limit
{
namespace
{
/** One moving average of length samples over ring: value replaces the oldest entry and sum
    follows; the running sum is summed afresh, in index order, once per turn so rounding cannot
    build up. */
inline void pushAverage (double* ring, int32_t& pos, double& sum, int32_t length, double value) noexcept
{
    const double x = ring[pos];
    ring[pos] = value;
    if (++pos < length)
    {
        sum = (sum + value) - x;
        return;
    }

    double rebuilt = 0.0;
    for (int k = 0; k < length; ++k)
        rebuilt += ring[k];
    sum = rebuilt;
    pos = 0;
}
} // namespace

VEYRA_ALWAYS_INLINE double GainComputer::step (const GainSettings& s, int64_t sampleCount, double request) noexcept
{
    const int64_t t = sampleCount;
    const int64_t M = s.ringMask;

    // The request, and the one requestDelay samples older.
    requests[t & M] = request;
    const double d = requests[(t - s.requestDelay) & M];

    // Sliding minimum over the hold window: an equal older value is dropped too, so a repeated
    // request restarts its hold.
    int64_t tail = queueTail;
    while (tail > queueHead && queueValues[(tail - 1) & M] >= d)
        --tail;
    queueValues[tail & M] = d;
    queueTimes[tail & M] = t;
    queueTail = tail + 1;

    while (queueTimes[queueHead & M] <= t - s.holdWindow)
        ++queueHead;

    const double m = queueValues[queueHead & M];

    // Follower: down with what is asked for, back up slower still.
    if (s.autoRelease)
    {
        if (follower > m)
        {
            follower += (m - follower) * s.followerFallCoeff;
        }
        else
        {
            follower += (1.0 - follower) * s.followerRiseCoeff;
            if (follower > 0.999999999)
                follower = 1.0;
        }
    }
    else
    {
        follower = 1.0;
    }

    // Held value: follows a lower minimum at once, rises by the release towards the follower,
    // never above the window's minimum.
    double e = held;
    if (e >= m)
    {
        e = m;
    }
    else if (follower > e)
    {
        if (s.vintageRelease)
        {
            const double floorValue = e + (follower - e) * s.vintageFloorCoeff;
            const double steady = e * s.vintageFactor;
            e = std::min (follower, std::max (floorValue, steady));
        }
        else
        {
            e = e + (follower - e) * s.releaseCoeff;
            if (follower - e < 1e-9)
                e = follower;
        }
        e = std::min (e, m);
    }
    held = e;

    // The averages: the attack ramp.
    pushAverage (average1, pos1, sum1, s.avgLength1, e);
    double g = sum1 * s.avgScale1;

    if (s.avgLength2 > 1)
    {
        pushAverage (average2, pos2, sum2, s.avgLength2, g);
        g = sum2 * s.avgScale2;
    }

    g = std::min (1.0, g);
    gain = g;
    return g;
}

double GainComputer::gainFor (const GainSettings& s, int64_t sampleCount, double request) noexcept
{
    return step (s, sampleCount, request);
}

namespace
{
bool sameBits (double a, double b) noexcept
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

/** Whether the channels' scalar state agrees bit for bit. */
bool sameScalars (const GainChannel& a, const GainChannel& b) noexcept
{
    return a.queueHead == b.queueHead && a.queueTail == b.queueTail && a.pos1 == b.pos1 && a.pos2 == b.pos2
           && sameBits (a.held, b.held) && sameBits (a.follower, b.follower) && sameBits (a.gain, b.gain)
           && sameBits (a.sum1, b.sum1) && sameBits (a.sum2, b.sum2);
}

/** Copies into to what a run of n samples from clock t0 changed in from (which was equal to it). */
void copyRun (const GainChannel& from, GainChannel& to, const GainSettings& s, int64_t t0, int n) noexcept
{
    const int64_t M = s.ringMask;
    for (int i = 0; i < n; ++i)
        to.requests[(size_t) ((t0 + i) & M)] = from.requests[(size_t) ((t0 + i) & M)];
    for (int64_t q = from.queueHead; q < from.queueTail; ++q)
    {
        to.queueValues[(size_t) (q & M)] = from.queueValues[(size_t) (q & M)];
        to.queueTimes[(size_t) (q & M)] = from.queueTimes[(size_t) (q & M)];
    }
    std::copy_n (from.average1.begin(), s.avgLength1, to.average1.begin());
    std::copy_n (from.average2.begin(), s.avgLength2, to.average2.begin());
    to.queueHead = from.queueHead;
    to.queueTail = from.queueTail;
    to.held = from.held;
    to.follower = from.follower;
    to.gain = from.gain;
    to.sum1 = from.sum1;
    to.sum2 = from.sum2;
    to.pos1 = from.pos1;
    to.pos2 = from.pos2;
}
} // namespace

void GainComputer::gainsFor (GainChannel& left, GainChannel& right, const GainSettings& settings,
                             int64_t sampleCount, const double* requestsL, const double* requestsR, int n,
                             double* gainsL, double* gainsR, bool& alike) noexcept
{
    // A copy the ring stores cannot alias, so the settings stay in registers.
    const GainSettings s = settings;

    alike = alike && sameScalars (left, right)
            && std::memcmp (requestsL, requestsR, (size_t) n * sizeof (double)) == 0;

    if (alike)
    {
        GainComputer l (left);
        for (int i = 0; i < n; ++i)
            gainsL[i] = l.step (s, sampleCount + i, requestsL[i]);
        l.store();
        std::copy_n (gainsL, n, gainsR);
        copyRun (left, right, s, sampleCount, n);
        return;
    }

    GainComputer l (left);
    GainComputer r (right);
    for (int i = 0; i < n; ++i)
    {
        gainsL[i] = l.step (s, sampleCount + i, requestsL[i]);
        gainsR[i] = r.step (s, sampleCount + i, requestsR[i]);
    }
    l.store();
    r.store();
}
} // namespace limit
