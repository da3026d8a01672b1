#pragma once

#include "limit/TruePeakMeter.h"

namespace limit
{
/** The filters of the true-peak measure over a stretch of outputs at a time. Each output lies in
    its own lane and is formed exactly as the plain one-output sum below forms it, so the results
    are bit for bit those of measure and topBandOf. On a CPU with AVX2 the lanes are twice as
    wide (checked once at start-up); the results are the same. Any thread; no allocation. */

/** The first stage's point for the window ending at top (top[-127] .. top[0]): four partial sums
    over every fourth tap, so the 128 products do not wait on one another. */
inline double stage1At (const double* taps, const double* top) noexcept
{
    double p0 = taps[0] * top[0], p1 = taps[1] * top[-1], p2 = taps[2] * top[-2], p3 = taps[3] * top[-3];
    for (int k = 4; k < 128; k += 4)
    {
        p0 += taps[k] * top[-k];
        p1 += taps[k + 1] * top[-k - 1];
        p2 += taps[k + 2] * top[-k - 2];
        p3 += taps[k + 3] * top[-k - 3];
    }
    return (p0 + p1) + (p2 + p3);
}

/** out[i] = stage1At (t.stage1, newest + i) for i = 0 .. count - 1. */
void stage1Filter (const TruePeakTables& t, const double* newest, int count, double* out) noexcept;

/** Stage 2 (8 taps) and stage 3 (6 taps): out[i] = the sum over k of taps[k] * newest[i - k],
    starting from 0 and added in the order of k. */
void stage2Filter (const double* taps, const double* newest, int count, double* out) noexcept;
void stage3Filter (const double* taps, const double* newest, int count, double* out) noexcept;

/** out[i] = topBandOf (newest + i): topBand[32] * s(-32), then the 32 folded pairs in order. */
void topBandFilter (const double* topBand, const double* newest, int count, double* out) noexcept;

/** Stage 2 in polyphase form, straight from the two 2x points of each sample (e0[i] the point half
    way after the sample, e1[i] the sample itself, both as stage 1 hands them on): a[i] is the 4x
    point stage 2 forms when e0[i] enters, b[i] the one when e1[i] enters, for i = 0 .. n - 1.
    e0[-3] .. and e1[-4] .. must be readable. */
void stage2Polyphase (const double* taps, const double* e0, const double* e1, int n, double* a, double* b) noexcept;

/** Stage 3 and the crest test in polyphase form, for n samples (1..128): the 4x stream of sample i
    is a[i], e1[i - 2], b[i], e0[i - 1]; its 8x points are stage 3's sums after each of these and the
    4x points themselves, two back (b[i - 1], e0[i - 2], a[i], e1[i - 2]). readings[i] as measure
    gives it; olderPoint and lastPoint (the magnitudes of the two points before the stretch) are
    moved on past it. a[-1], b[-1], e0[-3] and e1[-4] must be readable. */
void stage3Crest (const double* taps, const double* e0, const double* e1, const double* a, const double* b, int n,
                  double& olderPoint, double& lastPoint, double* readings) noexcept;

/** The crest test over 8x point magnitudes, one reading per input sample, as measure forms it.
    rows[r * stride + 1 + i] is the magnitude of point r (0..7) of sample i; rows[6 * stride] and
    rows[7 * stride] are the two points before the stretch. readings[i] = the largest crest of the
    sample's 8 points, each against its two neighbours (a NaN crest passed over), or its last point
    if that is larger (a NaN kept). */
void crestReadings (const double* rows, int stride, int n, double* readings) noexcept;

/** Whether the filters (these and the pre-clip oversampler's) take their AVX2 path: true on a CPU
    that has it. Tests and the benchmark tools switch it off to compare the two paths; nothing else
    writes it. */
extern bool blockFiltersUseAvx2;
} // namespace limit
