#pragma once

#include <cstdint>
#include <vector>

namespace limit
{
/** Designs the odd-offset taps of a Kaiser-windowed half-band low-pass of M + 1 points.

    Returns (M + 1) / 2 entries: entry i is the tap at offsets +-(2i + 1). The centre tap (0.5) and
    the other even-offset taps (0) are not stored. The entries add up to 0.25, so the whole filter
    has unity gain at DC. M must be odd. Allocates; call only while setting up. */
std::vector<double> designHalfBandKaiser (int M, double beta);

/** Runs a function at four times the sample rate: two half-band stages up (143 and 31 taps),
    the inner function on each 4x point, the same two stages down.

    With an inner function that returns its value the step passes a constant unchanged and delays
    everything by exactly 80 samples (36 + 4 + 4 + 36); the inner function sees a base-rate sample
    40 samples after it entered.

    The filter kernels are built once per process, on the first construction (thread-safe one-time
    initialisation), and shared read-only by every instance.

    Audio thread: reset and step; neither allocates nor locks. */
class HalfBandOversampler
{
public:
    /** Takes the shared kernels (building them on the first call anywhere) and clears the state. */
    HalfBandOversampler();

    /** Zeroes the four rings and both positions; the kernel pointers stay. */
    void reset() noexcept;

    /** Takes the next base-rate sample x and returns the processed sample 80 samples late.

        inner (double value, int phase) is called four times per step, phases 0, 1, 2, 3 in time
        order, and returns the processed 4x point. */
    template <typename Inner>
    double step (double x, Inner&& inner) noexcept;

    static constexpr int kernel1xSize = 36;
    static constexpr int kernel2xSize = 8;

    const double* kernel1x; ///< 36 entries: 1x to 2x and back (143 taps)
    const double* kernel2x; ///< 8 entries: 2x to 4x and back (31 taps)

    double inRing[128];     ///< base-rate inputs, at basePos & 127
    double downRing2x[256]; ///< processed 2x points on the way down, at (2 basePos + h) & 255
    double upRing2x[64];    ///< 2x points on the way up, at midPos & 63
    double outRing4x[128];  ///< processed 4x points, at (2 midPos + k) & 127
    int32_t basePos = 0;    ///< base-rate position, 0..65535
    int32_t midPos = 0;     ///< 2x position, 0..65535
};

template <typename Inner>
double HalfBandOversampler::step (double x, Inner&& inner) noexcept
{
    const int p = basePos;
    int j = midPos;
    const double* const k1 = kernel1x;
    const double* const k2 = kernel2x;

    inRing[p & 127] = x;

    // 1x to 2x: the base sample 36 back and the point half way after it.
    double o = 0.0;
    for (int t = 0; t < kernel1xSize; ++t)
        o += k1[t] * (inRing[(p - 36 - t) & 127] + inRing[(p - 35 + t) & 127]);

    const double up[2] = { inRing[(p - 36) & 127], 2.0 * o };

    for (int h = 0; h < 2; ++h)
    {
        upRing2x[j & 63] = up[h];

        // 2x to 4x.
        double o2 = 0.0;
        for (int t = 0; t < kernel2xSize; ++t)
            o2 += k2[t] * (upRing2x[(j - 8 - t) & 63] + upRing2x[(j - 7 + t) & 63]);

        outRing4x[(2 * j) & 127] = inner (upRing2x[(j - 8) & 63], 2 * h);
        outRing4x[(2 * j + 1) & 127] = inner (2.0 * o2, 2 * h + 1);

        // 4x back to 2x.
        const int c2 = 2 * (j - 8);
        double y2 = 0.5 * outRing4x[c2 & 127];
        for (int t = 0; t < kernel2xSize; ++t)
            y2 += k2[t] * (outRing4x[(c2 - 2 * t - 1) & 127] + outRing4x[(c2 + 2 * t + 1) & 127]);

        downRing2x[(2 * p + h) & 255] = y2;
        ++j;
    }

    // 2x back to 1x.
    const int c = 2 * (p - 36);
    double y = 0.5 * downRing2x[c & 255];
    for (int t = 0; t < kernel1xSize; ++t)
        y += k1[t] * (downRing2x[(c - 2 * t - 1) & 255] + downRing2x[(c + 2 * t + 1) & 255]);

    basePos = (p + 1) & 65535;
    midPos = j & 65535;
    return y;
}
} // namespace limit
