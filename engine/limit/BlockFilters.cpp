#include "limit/BlockFilters.h"

#include "limit/Lanes.h"

#include <algorithm>

// The AVX2 kernels keep their wide vectors inside functions compiled for AVX2: no ABI question.
#pragma GCC diagnostic ignored "-Wpsabi"

#if defined(__GNUC__) && defined(__x86_64__)
#define VEYRA_AVX2_LANES 1
#else
#define VEYRA_AVX2_LANES 0
#endif

namespace limit
{
namespace
{
/** Tap k of the first stage for a product with V: the table with the tap in both lanes for
    Lanes (an aligned operand), the plain tap otherwise (broadcast by the multiplication). */
template <typename V>
__attribute__ ((always_inline)) inline auto stage1Tap (const TruePeakTables& t, int k) noexcept
{
    if constexpr (sizeof (V) == sizeof (Lanes))
        return t.stage1Lanes[k];
    else
        return t.stage1[k];
}

template <typename V>
__attribute__ ((always_inline)) inline void stage1Lanes (const TruePeakTables& t, const double* newest, int count,
                                                         double* out) noexcept
{
    constexpr int w = widthOf<V>;
    int i = 0;

    // Two vectors of outputs at a time, each output with its own four partial sums.
    for (; i + 2 * w <= count; i += 2 * w)
    {
        const double* const a = newest + i;
        const double* const b = a + w;
        V a0 {}, a1 {}, a2 {}, a3 {}, b0 {}, b1 {}, b2 {}, b3 {};
        for (int k = 0; k < 128; k += 4)
        {
            a0 += stage1Tap<V> (t, k) * loadLanes<V> (a - k);
            b0 += stage1Tap<V> (t, k) * loadLanes<V> (b - k);
            a1 += stage1Tap<V> (t, k + 1) * loadLanes<V> (a - k - 1);
            b1 += stage1Tap<V> (t, k + 1) * loadLanes<V> (b - k - 1);
            a2 += stage1Tap<V> (t, k + 2) * loadLanes<V> (a - k - 2);
            b2 += stage1Tap<V> (t, k + 2) * loadLanes<V> (b - k - 2);
            a3 += stage1Tap<V> (t, k + 3) * loadLanes<V> (a - k - 3);
            b3 += stage1Tap<V> (t, k + 3) * loadLanes<V> (b - k - 3);
        }
        storeLanes<V> (out + i, (a0 + a1) + (a2 + a3));
        storeLanes<V> (out + i + w, (b0 + b1) + (b2 + b3));
    }

    for (; i + w <= count; i += w)
    {
        const double* const a = newest + i;
        V a0 {}, a1 {}, a2 {}, a3 {};
        for (int k = 0; k < 128; k += 4)
        {
            a0 += stage1Tap<V> (t, k) * loadLanes<V> (a - k);
            a1 += stage1Tap<V> (t, k + 1) * loadLanes<V> (a - k - 1);
            a2 += stage1Tap<V> (t, k + 2) * loadLanes<V> (a - k - 2);
            a3 += stage1Tap<V> (t, k + 3) * loadLanes<V> (a - k - 3);
        }
        storeLanes<V> (out + i, (a0 + a1) + (a2 + a3));
    }

    for (; i < count; ++i)
        out[i] = stage1At (t.stage1, newest + i);
}

/** Vectors of outputs the short filters form side by side: their sums are chains of dependent
    additions, so several chains in flight keep the adders busy. */
constexpr int chains = 4;

template <typename V, int N>
__attribute__ ((always_inline)) inline void firLanes (const double* taps, const double* newest, int count,
                                                      double* out) noexcept
{
    constexpr int w = widthOf<V>;
    int i = 0;
    for (; i + chains * w <= count; i += chains * w)
    {
        V acc[chains] {};
        for (int k = 0; k < N; ++k)
            for (int c = 0; c < chains; ++c)
                acc[c] += taps[k] * loadLanes<V> (newest + i + c * w - k);
        for (int c = 0; c < chains; ++c)
            storeLanes<V> (out + i + c * w, acc[c]);
    }
    for (; i + w <= count; i += w)
    {
        V acc {};
        for (int k = 0; k < N; ++k)
            acc += taps[k] * loadLanes<V> (newest + i - k);
        storeLanes<V> (out + i, acc);
    }
    for (; i < count; ++i)
    {
        double acc = 0.0;
        for (int k = 0; k < N; ++k)
            acc += taps[k] * newest[i - k];
        out[i] = acc;
    }
}

template <typename V>
__attribute__ ((always_inline)) inline void topBandLanes (const double* h, const double* newest, int count,
                                                          double* out) noexcept
{
    constexpr int w = widthOf<V>;
    int i = 0;
    for (; i + chains * w <= count; i += chains * w)
    {
        const double* const top = newest + i;
        V acc[chains];
        for (int c = 0; c < chains; ++c)
            acc[c] = h[32] * loadLanes<V> (top + c * w - 32);
        for (int j = 0; j < 32; ++j)
            for (int c = 0; c < chains; ++c)
                acc[c] += h[j] * (loadLanes<V> (top + c * w - j) + loadLanes<V> (top + c * w - 64 + j));
        for (int c = 0; c < chains; ++c)
            storeLanes<V> (out + i + c * w, acc[c]);
    }
    for (; i + w <= count; i += w)
    {
        const double* const top = newest + i;
        V acc = h[32] * loadLanes<V> (top - 32);
        for (int j = 0; j < 32; ++j)
            acc += h[j] * (loadLanes<V> (top - j) + loadLanes<V> (top - 64 + j));
        storeLanes<V> (out + i, acc);
    }
    for (; i < count; ++i)
    {
        const double* const top = newest + i;
        double acc = h[32] * top[-32];
        for (int j = 0; j < 32; ++j)
            acc += h[j] * (top[-j] + top[-64 + j]);
        out[i] = acc;
    }
}

template <typename V>
__attribute__ ((always_inline)) inline void crestLanes (const double* magnitudes, int n, double* readings) noexcept
{
    constexpr int w = widthOf<V>;
    for (int i = 0; i < n; ++i)
    {
        // Each point against its two neighbours, without a branch: the top of the parabola where
        // the point stands over both and the curve bends down, the point itself otherwise.
        V m {};
        for (int r = 0; r < 8; r += w)
        {
            const double* const p = magnitudes + 8 * i + r;
            const V older = loadLanes<V> (p);
            const V last = loadLanes<V> (p + 1);
            const V cur = loadLanes<V> (p + 2);
            const V d = older - 2.0 * last + cur;
            const V parabola = last - (older - cur) * (older - cur) / (8.0 * d);
            const V crest = (last >= older) & (last >= cur) & (d < -1e-300) ? parabola : last;
            m = crest > m ? crest : m; // a NaN crest is passed over, as std::max (m, crest) does
        }

        double best = 0.0;
        for (int lane = 0; lane < w; ++lane)
            best = std::max (best, m[lane]);
        readings[i] = std::max (magnitudes[8 * i + 9], best);
    }
}

#if VEYRA_AVX2_LANES
// AVX2 without FMA: the same multiplications and additions as the plain path, four lanes wide.
__attribute__ ((target ("avx2"))) void stage1Wide (const TruePeakTables& t, const double* newest, int count, double* out) noexcept
{
    stage1Lanes<WideLanes> (t, newest, count, out);
}

__attribute__ ((target ("avx2"))) void stage2Wide (const double* taps, const double* newest, int count, double* out) noexcept
{
    firLanes<WideLanes, 8> (taps, newest, count, out);
}

__attribute__ ((target ("avx2"))) void stage3Wide (const double* taps, const double* newest, int count, double* out) noexcept
{
    firLanes<WideLanes, 6> (taps, newest, count, out);
}

__attribute__ ((target ("avx2"))) void topBandWide (const double* h, const double* newest, int count, double* out) noexcept
{
    topBandLanes<WideLanes> (h, newest, count, out);
}

__attribute__ ((target ("avx2"))) void crestWide (const double* magnitudes, int n, double* readings) noexcept
{
    crestLanes<WideLanes> (magnitudes, n, readings);
}

bool cpuHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}
#else
bool cpuHasAvx2() noexcept
{
    return false;
}
#endif
} // namespace

bool blockFiltersUseAvx2 = cpuHasAvx2();

void stage1Filter (const TruePeakTables& t, const double* newest, int count, double* out) noexcept
{
#if VEYRA_AVX2_LANES
    if (blockFiltersUseAvx2)
        return stage1Wide (t, newest, count, out);
#endif
    stage1Lanes<Lanes> (t, newest, count, out);
}

void stage2Filter (const double* taps, const double* newest, int count, double* out) noexcept
{
#if VEYRA_AVX2_LANES
    if (blockFiltersUseAvx2)
        return stage2Wide (taps, newest, count, out);
#endif
    firLanes<Lanes, 8> (taps, newest, count, out);
}

void stage3Filter (const double* taps, const double* newest, int count, double* out) noexcept
{
#if VEYRA_AVX2_LANES
    if (blockFiltersUseAvx2)
        return stage3Wide (taps, newest, count, out);
#endif
    firLanes<Lanes, 6> (taps, newest, count, out);
}

void topBandFilter (const double* h, const double* newest, int count, double* out) noexcept
{
#if VEYRA_AVX2_LANES
    if (blockFiltersUseAvx2)
        return topBandWide (h, newest, count, out);
#endif
    topBandLanes<Lanes> (h, newest, count, out);
}

void crestReadings (const double* magnitudes, int n, double* readings) noexcept
{
#if VEYRA_AVX2_LANES
    if (blockFiltersUseAvx2)
        return crestWide (magnitudes, n, readings);
#endif
    crestLanes<Lanes> (magnitudes, n, readings);
}
} // namespace limit
