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

    The work can be split over a stretch of samples: up turns n base-rate samples into their 4x
    points (phase by phase), the caller runs the inner function over them in time order, and down
    turns the processed points back into n base-rate samples. Neither half depends on the other
    within a stretch (the way down reads only points of earlier samples and the sample's own
    earlier phases), so up, inner, down over a stretch gives exactly what step gives sample by
    sample. Each filter keeps the history it reads as its own stream: the inputs, the 2x points
    half way between them, and on the way down the processed 4x points of each phase and the 2x
    points of each of the two phases.

    The filter kernels are built once per process, on the first construction (thread-safe one-time
    initialisation), and shared read-only by every instance.

    Audio thread: reset, step, up and down; none allocates or locks. */
class HalfBandOversampler
{
public:
    /** Samples up and down take at a time (at most). */
    static constexpr int maxStretch = 128;

    /** Takes the shared kernels (building them on the first call anywhere) and clears the state. */
    HalfBandOversampler();

    /** Zeroes the state; the kernel pointers stay. */
    void reset() noexcept;

    /** Takes the next base-rate sample x and returns the processed sample 80 samples late.

        inner (double value, int phase) is called four times per step, phases 0, 1, 2, 3 in time
        order, and returns the processed 4x point. */
    template <typename Inner>
    double step (double x, Inner&& inner) noexcept;

    /** The way up for n samples (1..maxStretch): points[k][i] is the 4x point of phase k of x[i].
        With points null only the state moves on (for an instance whose points nobody reads). */
    void up (const double* x, int n, double (*points)[maxStretch]) noexcept;

    /** The way down for n samples (1..maxStretch): processed[k][i] is the inner function's result
        for phase k of sample i; y[i] gets the base-rate output. */
    void down (const double (*processed)[maxStretch], int n, double* y) noexcept;

    static constexpr int kernel1xSize = 36;
    static constexpr int kernel2xSize = 8;

    const double* kernel1x; ///< 36 entries: 1x to 2x and back (143 taps)
    const double* kernel2x; ///< 8 entries: 2x to 4x and back (31 taps)

    // Histories, oldest first: what the filters read from before a stretch.
    static constexpr int inputHistory = 71;  ///< inputs the 143-tap stage reads back
    static constexpr int midHistory = 8;     ///< samples of 2x points the 31-tap stages read back
    static constexpr int downHistory = 72;   ///< samples of 2x points the way back to 1x reads back

    double inputs[inputHistory];        ///< the last base-rate inputs
    double upMid[midHistory];           ///< the 2x points half way after each of the last inputs
    double processedEven[2][4];         ///< processed 4x points of phases 0 and 2, last 4 samples
    double processedOdd[2][midHistory]; ///< processed 4x points of phases 1 and 3, last 8 samples
    double downEven[downHistory / 2];   ///< 2x points on the way down at each sample, last 36
    double downOdd[downHistory];        ///< 2x points on the way down half way after, last 72
};

template <typename Inner>
double HalfBandOversampler::step (double x, Inner&& inner) noexcept
{
    double points[4][maxStretch];
    up (&x, 1, points);
    double processed[4][maxStretch];
    for (int k = 0; k < 4; ++k)
        processed[k][0] = inner (points[k][0], k);
    double y;
    down (processed, 1, &y);
    return y;
}
} // namespace limit
