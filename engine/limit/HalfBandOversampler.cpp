#include "limit/HalfBandOversampler.h"

#include "limit/BlockFilters.h"
#include "limit/KaiserWindow.h"
#include "limit/Lanes.h"

#include <algorithm>
#include <cmath>

#if VEYRA_AVX2_LANES
// The AVX2 kernels keep their wide vectors inside functions compiled for AVX2: no ABI question.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace limit
{
std::vector<double> designHalfBandKaiser (int M, double beta)
{
    const double pi = 3.14159265358979323846;
    const int count = (M + 1) / 2;
    const double n = static_cast<double> (M + 1);
    const double i0Beta = besselI0 (beta);

    std::vector<double> taps (static_cast<size_t> (count));
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double d = 2.0 * i + 1.0;
        const double r = d / n;
        taps[static_cast<size_t> (i)] = std::sin (pi * d / 2.0) / (pi * d)
                                        * besselI0 (beta * std::sqrt (1.0 - r * r)) / i0Beta;
        sum += taps[static_cast<size_t> (i)];
    }

    const double scale = 0.25 / sum;
    for (auto& t : taps)
        t *= scale;
    return taps;
}

namespace
{
// The four filters over a stretch, one output per lane: every lane forms its output exactly as the
// one-sample sums do (the same products, added in the same order from the same start), so the
// results are bit for bit the same whatever the width. The buffers hold each stream's history
// followed by the stretch; T is the lane type (double for the last outputs).

/** 1x to 2x: up[i] = 2 x the point half way after input i - 36. x[0] is the oldest of the 71
    inputs of history. */
template <typename T>
VEYRA_ALWAYS_INLINE void upMidAt (const double* k1, const double* x, int i, double* up) noexcept
{
    T o {};
    for (int t = 0; t < HalfBandOversampler::kernel1xSize; ++t)
        o += k1[t] * (loadLanes<T> (x + 35 + i - t) + loadLanes<T> (x + 36 + i + t));
    storeLanes<T> (up + i, 2.0 * o);
}

/** 2x to 4x: the four points of sample i. The 2x stream alternates input (x, 36 samples back) and
    half-way point (mid, with 8 samples of history). */
template <typename T>
VEYRA_ALWAYS_INLINE void pointsAt (const double* k2, const double* x, const double* mid, int i,
                                   double (*points)[HalfBandOversampler::maxStretch]) noexcept
{
    T a {}, b {};
    for (int s = 0; s < 4; ++s)
    {
        a += k2[2 * s] * (loadLanes<T> (x + 31 + i - s) + loadLanes<T> (mid + 4 + i + s));
        a += k2[2 * s + 1] * (loadLanes<T> (mid + 3 + i - s) + loadLanes<T> (x + 32 + i + s));
    }
    for (int s = 0; s < 4; ++s)
    {
        b += k2[2 * s] * (loadLanes<T> (mid + 4 + i - s) + loadLanes<T> (x + 32 + i + s));
        b += k2[2 * s + 1] * (loadLanes<T> (x + 31 + i - s) + loadLanes<T> (mid + 5 + i + s));
    }
    storeLanes<T> (points[0] + i, loadLanes<T> (x + 31 + i));
    storeLanes<T> (points[1] + i, 2.0 * a);
    storeLanes<T> (points[2] + i, loadLanes<T> (mid + 4 + i));
    storeLanes<T> (points[3] + i, 2.0 * b);
}

/** 4x back to 2x for sample i: the point at the sample (even) and half way after it (odd).
    w0, w2 have 4 samples of history, w1, w3 eight. */
template <typename T>
VEYRA_ALWAYS_INLINE void downMidAt (const double* k2, const double* w0, const double* w1, const double* w2,
                                    const double* w3, int i, double* even, double* odd) noexcept
{
    T e = 0.5 * loadLanes<T> (w0 + i);
    for (int s = 0; s < 4; ++s)
    {
        e += k2[2 * s] * (loadLanes<T> (w3 + 3 + i - s) + loadLanes<T> (w1 + 4 + i + s));
        e += k2[2 * s + 1] * (loadLanes<T> (w1 + 3 + i - s) + loadLanes<T> (w3 + 4 + i + s));
    }
    T o = 0.5 * loadLanes<T> (w2 + i);
    for (int s = 0; s < 4; ++s)
    {
        o += k2[2 * s] * (loadLanes<T> (w1 + 4 + i - s) + loadLanes<T> (w3 + 4 + i + s));
        o += k2[2 * s + 1] * (loadLanes<T> (w3 + 3 + i - s) + loadLanes<T> (w1 + 5 + i + s));
    }
    storeLanes<T> (even + i, e);
    storeLanes<T> (odd + i, o);
}

/** 2x back to 1x for sample i: even has 36 samples of history, odd 72. */
template <typename T>
VEYRA_ALWAYS_INLINE void downBaseAt (const double* k1, const double* even, const double* odd, int i, double* y) noexcept
{
    T v = 0.5 * loadLanes<T> (even + i);
    for (int t = 0; t < HalfBandOversampler::kernel1xSize; ++t)
        v += k1[t] * (loadLanes<T> (odd + 35 + i - t) + loadLanes<T> (odd + 36 + i + t));
    storeLanes<T> (y + i, v);
}

template <typename V>
VEYRA_ALWAYS_INLINE void upLanes (const double* k1, const double* k2, const double* x, double* mid, int from, int n,
                                  double (*points)[HalfBandOversampler::maxStretch]) noexcept
{
    constexpr int w = widthOf<V>;
    double* const up = mid + HalfBandOversampler::midHistory;
    int i = from;
    for (; i + w <= n; i += w)
        upMidAt<V> (k1, x, i, up);
    for (; i < n; ++i)
        upMidAt<double> (k1, x, i, up);

    if (points == nullptr)
        return;
    i = 0;
    for (; i + w <= n; i += w)
        pointsAt<V> (k2, x, mid, i, points);
    for (; i < n; ++i)
        pointsAt<double> (k2, x, mid, i, points);
}

template <typename V>
VEYRA_ALWAYS_INLINE void downLanes (const double* k1, const double* k2, const double* const* p, double* even,
                                    double* odd, int n, double* y) noexcept
{
    constexpr int w = widthOf<V>;
    double* const evenNew = even + HalfBandOversampler::downHistory / 2;
    double* const oddNew = odd + HalfBandOversampler::downHistory;
    int i = 0;
    for (; i + w <= n; i += w)
        downMidAt<V> (k2, p[0], p[1], p[2], p[3], i, evenNew, oddNew);
    for (; i < n; ++i)
        downMidAt<double> (k2, p[0], p[1], p[2], p[3], i, evenNew, oddNew);

    i = 0;
    for (; i + w <= n; i += w)
        downBaseAt<V> (k1, even, odd, i, y);
    for (; i < n; ++i)
        downBaseAt<double> (k1, even, odd, i, y);
}

#if VEYRA_AVX2_LANES
__attribute__ ((target ("avx2"))) void upWide (const double* k1, const double* k2, const double* x, double* mid,
                                               int from, int n, double (*points)[HalfBandOversampler::maxStretch]) noexcept
{
    upLanes<WideLanes> (k1, k2, x, mid, from, n, points);
}

__attribute__ ((target ("avx2"))) void downWide (const double* k1, const double* k2, const double* const* p,
                                                 double* even, double* odd, int n, double* y) noexcept
{
    downLanes<WideLanes> (k1, k2, p, even, odd, n, y);
}
#endif

/** The last count entries of a stream (history followed by n new entries) become its history. */
inline void keepHistory (double* history, const double* stream, int count, int n) noexcept
{
    std::copy_n (stream + n, count, history);
}
} // namespace

HalfBandOversampler::HalfBandOversampler()
{
    // Built once per process on the first construction, shared by every oversampler.
    static const std::vector<double> halfBandKernel71 = designHalfBandKaiser (71, 10.5);
    static const std::vector<double> halfBandKernel15 = designHalfBandKaiser (15, 13.0);

    kernel1x = halfBandKernel71.data();
    kernel2x = halfBandKernel15.data();
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    std::fill (std::begin (inputs), std::end (inputs), 0.0);
    std::fill (std::begin (upMid), std::end (upMid), 0.0);
    for (auto& phase : processedEven)
        std::fill (std::begin (phase), std::end (phase), 0.0);
    for (auto& phase : processedOdd)
        std::fill (std::begin (phase), std::end (phase), 0.0);
    std::fill (std::begin (downEven), std::end (downEven), 0.0);
    std::fill (std::begin (downOdd), std::end (downOdd), 0.0);
}

void HalfBandOversampler::up (const double* x, int n, double (*points)[maxStretch]) noexcept
{
    double in[inputHistory + maxStretch];
    std::copy_n (inputs, inputHistory, in);
    std::copy_n (x, n, in + inputHistory);

    double mid[midHistory + maxStretch];
    std::copy_n (upMid, midHistory, mid);

    // Without points only the newest half-way points are needed again (as history).
    const int from = points != nullptr ? 0 : std::max (0, n - midHistory);
#if VEYRA_AVX2_LANES
    if (blockFiltersUseAvx2)
        upWide (kernel1x, kernel2x, in, mid, from, n, points);
    else
#endif
        upLanes<Lanes> (kernel1x, kernel2x, in, mid, from, n, points);

    keepHistory (inputs, in, inputHistory, n);
    keepHistory (upMid, mid, midHistory, n);
}

void HalfBandOversampler::down (const double (*processed)[maxStretch], int n, double* y) noexcept
{
    double w0[4 + maxStretch], w2[4 + maxStretch];
    double w1[midHistory + maxStretch], w3[midHistory + maxStretch];
    std::copy_n (processedEven[0], 4, w0);
    std::copy_n (processedEven[1], 4, w2);
    std::copy_n (processedOdd[0], midHistory, w1);
    std::copy_n (processedOdd[1], midHistory, w3);
    std::copy_n (processed[0], n, w0 + 4);
    std::copy_n (processed[1], n, w1 + midHistory);
    std::copy_n (processed[2], n, w2 + 4);
    std::copy_n (processed[3], n, w3 + midHistory);
    const double* const w[4] = { w0, w1, w2, w3 };

    double even[downHistory / 2 + maxStretch], odd[downHistory + maxStretch];
    std::copy_n (downEven, downHistory / 2, even);
    std::copy_n (downOdd, downHistory, odd);

#if VEYRA_AVX2_LANES
    if (blockFiltersUseAvx2)
        downWide (kernel1x, kernel2x, w, even, odd, n, y);
    else
#endif
        downLanes<Lanes> (kernel1x, kernel2x, w, even, odd, n, y);

    keepHistory (processedEven[0], w0, 4, n);
    keepHistory (processedEven[1], w2, 4, n);
    keepHistory (processedOdd[0], w1, midHistory, n);
    keepHistory (processedOdd[1], w3, midHistory, n);
    keepHistory (downEven, even, downHistory / 2, n);
    keepHistory (downOdd, odd, downHistory, n);
}
} // namespace limit
