#pragma once

#include "limit/Lanes.h"

#include <cstdint>

namespace limit
{
/** The coefficients every true-peak meter of the process shares. Built once, never freed,
    read-only once built. */
struct TruePeakTables
{
    double stage1[128]; ///< 1x to 2x: designTruePeakHalfBand (255, 6.0)
    double stage2[8];   ///< 2x to 4x: designTruePeakHalfBand (15, 6.0)
    double stage3[6];   ///< 4x to 8x: designTruePeakHalfBand (11, 6.0)
    double topBand[65]; ///< the top-band filter: passes 0.485 fs and up in full, 0.43 fs up in part
    Lanes stage1Lanes[128]; ///< stage1, each tap in every lane (for the block filter)
};

/** Writes the (N + 1) / 2 taps of a Kaiser-windowed half-band interpolator of N points, N of the
    form 4m + 3. The taps, applied to the (N + 1) / 2 samples around a gap (newest first), give the
    point half way between the two middle samples; they add up to 1. */
void designTruePeakHalfBand (int N, double beta, double* out) noexcept;

/** The process's shared tables; the first call builds them (thread-safe one-time initialisation,
    no allocation). Any thread. */
const TruePeakTables& truePeakTables() noexcept;

/** The true peak of one channel by 8x oversampling (three half-band stages) with a parabolic
    crest between the 8x points.

    A plain record; one per measured channel. measure returns, for input sample n, the largest
    magnitude on the wave between samples n - 66 and n - 65: the meter is 65 samples late.
    Audio thread only; no allocation, no lock. */
struct TruePeakMeter
{
    double samples[512];  ///< the last 256 inputs, each at samplePos and samplePos + 256
    double points2x[32];  ///< ring of the 2x points, at pos2x & 31
    double points4x[32];  ///< ring of the 4x points, at pos4x & 31
    double olderPoint;    ///< magnitude of the 8x point before lastPoint
    double lastPoint;     ///< magnitude of the newest 8x point
    int32_t samplePos;    ///< next write position in samples, 0..255
    int32_t pos2x;        ///< write counter of points2x, 0..65535
    int32_t pos4x;        ///< write counter of points4x, 0..65535

    TruePeakMeter() noexcept { reset(); }

    /** Zeroes every member. */
    void reset() noexcept;

    /** Takes the next sample and returns the largest magnitude among the 8 points of one input
        sample's stretch (at least |sample n - 65|). */
    double measure (double x) noexcept;

    /** measure for n samples in a row (any n >= 0): readings[i] = measure (x[i]), bit for bit,
        but each stage runs over a stretch of samples at a time. x and readings may not overlap. */
    void measureBlock (const double* x, int n, double* readings) noexcept;
};

/** The top band of the signal ending at newest: the sum over k = 0..64 of topBand[k] * newest[-k].
    newest[-64] .. newest[0] must be readable (s(n - 64) .. s(n)). */
double topBandOf (const double* newest) noexcept;

/** topBandOf for count windows in a row: hi[i] = topBandOf (newest + i), bit for bit.
    newest[-64] .. newest[count - 1] must be readable. */
void topBandBlock (const double* newest, int count, double* hi) noexcept;
} // namespace limit
