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

    // Each ring is written twice, at its position and one ring length further, so that every
    // filter's window lies in one unbroken stretch and the filter loops need no masks.
    double inRing[2 * 128];     ///< base-rate inputs, at basePos & 127 (and + 128)
    double downRing2x[2 * 256]; ///< processed 2x points on the way down, at (2 basePos + h) & 255 (and + 256)
    double upRing2x[2 * 64];    ///< 2x points on the way up, at midPos & 63 (and + 64)
    double outRing4x[2 * 128];  ///< processed 4x points, at (2 midPos + k) & 127 (and + 128)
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

    // in[0] is the newest base sample; in[-71] .. in[0] lie in one stretch.
    const int inAt = (p & 127) + 128;
    inRing[inAt - 128] = x;
    inRing[inAt] = x;
    const double* const in = inRing + inAt;

    // 1x to 2x: the base sample 36 back and the point half way after it.
    double o = 0.0;
    for (int t = 0; t < kernel1xSize; ++t)
        o += k1[t] * (in[-36 - t] + in[-35 + t]);

    const double up[2] = { in[-36], 2.0 * o };

    for (int h = 0; h < 2; ++h)
    {
        const int upAt = (j & 63) + 64;
        upRing2x[upAt - 64] = up[h];
        upRing2x[upAt] = up[h];
        const double* const u = upRing2x + upAt;

        // 2x to 4x.
        double o2 = 0.0;
        for (int t = 0; t < kernel2xSize; ++t)
            o2 += k2[t] * (u[-8 - t] + u[-7 + t]);

        const int outAt = ((2 * j) & 127) + 128;
        const double v0 = inner (u[-8], 2 * h);
        outRing4x[outAt - 128] = v0;
        outRing4x[outAt] = v0;
        const double v1 = inner (2.0 * o2, 2 * h + 1);
        outRing4x[outAt - 127] = v1;
        outRing4x[outAt + 1] = v1;

        // 4x back to 2x, centred on the point 2 (j - 8), 16 points before outAt.
        const double* const c2 = outRing4x + outAt - 16;
        double y2 = 0.5 * c2[0];
        for (int t = 0; t < kernel2xSize; ++t)
            y2 += k2[t] * (c2[-2 * t - 1] + c2[2 * t + 1]);

        const int downAt = ((2 * p + h) & 255) + 256;
        downRing2x[downAt - 256] = y2;
        downRing2x[downAt] = y2;
        ++j;
    }

    // 2x back to 1x, centred on the point 2 (p - 36), 72 points before 2p.
    const double* const c = downRing2x + ((2 * p) & 255) + 256 - 72;
    double y = 0.5 * c[0];
    for (int t = 0; t < kernel1xSize; ++t)
        y += k1[t] * (c[-2 * t - 1] + c[2 * t + 1]);

    basePos = (p + 1) & 65535;
    midPos = j & 65535;
    return y;
}
} // namespace limit
