#include "limit/BlockFilters.h"

#include "limit/Lanes.h"

#include <algorithm>
#include <cmath>

#if VEYRA_AVX2_LANES
// The AVX2 kernels keep their wide vectors inside functions compiled for AVX2: no ABI question.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace limit
{
namespace
{
/** Tap k of the first stage for a product with V: the table with the tap in both lanes for
    Lanes (an aligned operand), the plain tap otherwise (broadcast by the multiplication). */
template <typename V>
VEYRA_ALWAYS_INLINE auto stage1Tap (const TruePeakTables& t, int k) noexcept
{
    if constexpr (sizeof (V) == sizeof (Lanes))
        return t.stage1Lanes[k];
    else
        return t.stage1[k];
}

template <typename V>
VEYRA_ALWAYS_INLINE void stage1Lanes (const TruePeakTables& t, const double* newest, int count,
                                                         double* out) noexcept
{
    constexpr int w = widthOf<V>;
    int i = 0;

    // Two vectors of outputs at a time, each output with its own four partial sums.
    for (; i + 2 * w <= count; i += 2 * w)
    {
        const double* const a = newest + i;
        const double* const b = a + w;
        // Each partial sum starts at its first product (no addition to 0).
        V a0 = stage1Tap<V> (t, 0) * loadLanes<V> (a), b0 = stage1Tap<V> (t, 0) * loadLanes<V> (b);
        V a1 = stage1Tap<V> (t, 1) * loadLanes<V> (a - 1), b1 = stage1Tap<V> (t, 1) * loadLanes<V> (b - 1);
        V a2 = stage1Tap<V> (t, 2) * loadLanes<V> (a - 2), b2 = stage1Tap<V> (t, 2) * loadLanes<V> (b - 2);
        V a3 = stage1Tap<V> (t, 3) * loadLanes<V> (a - 3), b3 = stage1Tap<V> (t, 3) * loadLanes<V> (b - 3);
        for (int k = 4; k < 128; k += 4)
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
        V a0 = stage1Tap<V> (t, 0) * loadLanes<V> (a), a1 = stage1Tap<V> (t, 1) * loadLanes<V> (a - 1);
        V a2 = stage1Tap<V> (t, 2) * loadLanes<V> (a - 2), a3 = stage1Tap<V> (t, 3) * loadLanes<V> (a - 3);
        for (int k = 4; k < 128; k += 4)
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
VEYRA_ALWAYS_INLINE void firLanes (const double* taps, const double* newest, int count,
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
VEYRA_ALWAYS_INLINE void topBandLanes (const double* h, const double* newest, int count,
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

/** The crest of the point last between older and cur, as measure forms it: the top of the
    parabola through the three where last stands over both and the curve bends down, else last. */
inline double crestOf (double older, double last, double cur) noexcept
{
    if (last >= older && last >= cur)
    {
        const double d = older - 2.0 * last + cur;
        if (d < -1e-300)
            return last - (older - cur) * (older - cur) / (8.0 * d);
    }
    return last;
}

/** The reading of one sample per lane from its ten point magnitudes in time order: p[0], p[1]
    the previous sample's points 6 and 7, p[2 + r] this sample's point r. The crest of each of the
    eight points against its neighbours, as measure runs them. */
template <typename V>
VEYRA_ALWAYS_INLINE V crestOfTen (const V* p) noexcept
{
    V m {};
    for (int r = 0; r < 8; r += 2)
    {
        // Points r and r + 1 (middles p[r + 1] and p[r + 2]). Only on a flat top of two equal
        // points can both stand over their neighbours; otherwise one division serves the pair.
        const V o0 = p[r], l0 = p[r + 1], c0 = p[r + 2];
        const V o1 = l0, l1 = c0, c1 = p[r + 3];
        const V d0 = o0 - 2.0 * l0 + c0;
        const V d1 = o1 - 2.0 * l1 + c1;
        const auto top0 = (l0 >= o0) & (l0 >= c0) & (d0 < -1e-300);
        const auto top1 = (l1 >= o1) & (l1 >= c1) & (d1 < -1e-300);

        V q0, q1;
        if (anyLane (top0 & top1))
        {
            q0 = ((o0 - c0) * (o0 - c0)) / (8.0 * d0);
            q1 = ((o1 - c1) * (o1 - c1)) / (8.0 * d1);
        }
        else
        {
            // The point that is a top (if any) picked first, so its square and denominator are
            // formed once.
            const V gap = top0 ? o0 - c0 : o1 - c1;
            q0 = q1 = (gap * gap) / (8.0 * (top0 ? d0 : d1));
        }

        const V crest0 = top0 ? l0 - q0 : l0;
        const V crest1 = top1 ? l1 - q1 : l1;
        m = m < crest0 ? crest0 : m; // std::max (m, crest): a NaN crest is passed over
        m = m < crest1 ? crest1 : m;
    }

    const V last = p[9];
    return last < m ? m : last; // std::max (last, m): a NaN last kept
}

/** The same for one sample in plain doubles. */
template <>
VEYRA_ALWAYS_INLINE double crestOfTen<double> (const double* p) noexcept
{
    double m = 0.0;
    for (int r = 0; r < 8; ++r)
        m = std::max (m, crestOf (p[r], p[r + 1], p[r + 2]));
    return std::max (p[9], m);
}

template <typename V>
VEYRA_ALWAYS_INLINE V magnitude (V v) noexcept
{
#if VEYRA_LANES
    if constexpr (sizeof (V) != sizeof (double))
    {
        V r;
        for (int lane = 0; lane < widthOf<V>; ++lane)
            r[lane] = std::fabs (v[lane]);
        return r;
    }
    else
#endif
        return std::fabs (v);
}

template <typename V>
VEYRA_ALWAYS_INLINE void crestLanes (const double* rows, int stride, int n, double* readings) noexcept
{
    constexpr int w = widthOf<V>;
    int i = 0;
    for (; i + w <= n; i += w)
    {
        V p[10];
        p[0] = loadLanes<V> (rows + 6 * stride + i);
        p[1] = loadLanes<V> (rows + 7 * stride + i);
        for (int r = 0; r < 8; ++r)
            p[2 + r] = loadLanes<V> (rows + r * stride + 1 + i);
        storeLanes<V> (readings + i, crestOfTen (p));
    }
    for (; i < n; ++i)
    {
        double p[10];
        p[0] = rows[6 * stride + i];
        p[1] = rows[7 * stride + i];
        for (int r = 0; r < 8; ++r)
            p[2 + r] = rows[r * stride + 1 + i];
        readings[i] = crestOfTen (p);
    }
}

/** Stage 2 from the two 2x points of each sample (e0 the half-way point, e1 the sample): a[i] is
    the 4x point after e0[i], b[i] the one after e1[i]; each the 8-tap sum over the 2x stream
    e0[i], e1[i - 1], e0[i - 1], ... (or e1[i], e0[i], e1[i - 1], ...), in tap order. */
template <typename T>
VEYRA_ALWAYS_INLINE void stage2At (const double* h, const double* e0, const double* e1, int i, double* a, double* b) noexcept
{
    T x {}, y {};
    for (int s = 0; s < 4; ++s)
    {
        x += h[2 * s] * loadLanes<T> (e0 + i - s);
        x += h[2 * s + 1] * loadLanes<T> (e1 + i - 1 - s);
        y += h[2 * s] * loadLanes<T> (e1 + i - s);
        y += h[2 * s + 1] * loadLanes<T> (e0 + i - s);
    }
    storeLanes<T> (a + i, x);
    storeLanes<T> (b + i, y);
}

template <typename V>
VEYRA_ALWAYS_INLINE void stage2Lanes (const double* h, const double* e0, const double* e1, int n, double* a,
                                      double* b) noexcept
{
    constexpr int w = widthOf<V>;
    int i = 0;
    for (; i + w <= n; i += w)
        stage2At<V> (h, e0, e1, i, a, b);
    for (; i < n; ++i)
        stage2At<double> (h, e0, e1, i, a, b);
}

/** Stage 3 for sample i: the magnitudes of its four 6-tap sums (8x points 0, 2, 4, 6) over the 4x
    stream a[i], e1[i - 2], b[i], e0[i - 1] of each sample, in tap order. */
template <typename T>
VEYRA_ALWAYS_INLINE void stage3At (const double* h, const double* e0, const double* e1, const double* a,
                                   const double* b, int i, double* const* m) noexcept
{
    const T a0 = loadLanes<T> (a + i), a1 = loadLanes<T> (a + i - 1);
    const T b0 = loadLanes<T> (b + i), b1 = loadLanes<T> (b + i - 1);
    const T e01 = loadLanes<T> (e0 + i - 1), e02 = loadLanes<T> (e0 + i - 2), e03 = loadLanes<T> (e0 + i - 3);
    const T e12 = loadLanes<T> (e1 + i - 2), e13 = loadLanes<T> (e1 + i - 3);
    const T q[9] = { e01, b0, e12, a0, e02, b1, e13, a1, e03 }; // the 4x stream, newest first
    for (int r = 0; r < 4; ++r)
    {
        // Point 2r ends the window at q[3 - r].
        T v {};
        for (int k = 0; k < 6; ++k)
            v += h[k] * q[3 - r + k];
        storeLanes<T> (m[r] + i, magnitude (v));
    }
}

template <typename V>
VEYRA_ALWAYS_INLINE void stage3CrestLanes (const double* h, const double* e0, const double* e1, const double* a,
                                           const double* b, int n, double& older, double& last,
                                           double* readings) noexcept
{
    constexpr int w = widthOf<V>;
    constexpr int maxN = 128;
    double m0[maxN], m2[maxN], m4[maxN], m6[1 + maxN];
    m6[0] = older;
    double* const m[4] = { m0, m2, m4, m6 + 1 };

    int i = 0;
    for (; i + w <= n; i += w)
        stage3At<V> (h, e0, e1, a, b, i, m);
    for (; i < n; ++i)
        stage3At<double> (h, e0, e1, a, b, i, m);

    // The points of sample i in time order: m0, |b[i - 1]|, m2, |e0[i - 2]|, m4, |a[i]|, m6,
    // |e1[i - 2]|, after the previous sample's m6 and |e1[i - 3]|.
    i = 0;
    for (; i + w <= n; i += w)
    {
        const V p[10] = { loadLanes<V> (m6 + i), magnitude (loadLanes<V> (e1 + i - 3)), loadLanes<V> (m0 + i),
                          magnitude (loadLanes<V> (b + i - 1)), loadLanes<V> (m2 + i),
                          magnitude (loadLanes<V> (e0 + i - 2)), loadLanes<V> (m4 + i),
                          magnitude (loadLanes<V> (a + i)), loadLanes<V> (m6 + 1 + i),
                          magnitude (loadLanes<V> (e1 + i - 2)) };
        storeLanes<V> (readings + i, crestOfTen (p));
    }
    for (; i < n; ++i)
    {
        const double p[10] = { m6[i], std::fabs (e1[i - 3]), m0[i], std::fabs (b[i - 1]), m2[i],
                               std::fabs (e0[i - 2]), m4[i], std::fabs (a[i]), m6[1 + i], std::fabs (e1[i - 2]) };
        readings[i] = crestOfTen (p);
    }

    older = m6[n];
    last = std::fabs (e1[n - 3]);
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

__attribute__ ((target ("avx2"))) void crestWide (const double* rows, int stride, int n, double* readings) noexcept
{
    crestLanes<WideLanes> (rows, stride, n, readings);
}

__attribute__ ((target ("avx2"))) void stage2PolyWide (const double* h, const double* e0, const double* e1, int n,
                                                       double* a, double* b) noexcept
{
    stage2Lanes<WideLanes> (h, e0, e1, n, a, b);
}

__attribute__ ((target ("avx2"))) void stage3CrestWide (const double* h, const double* e0, const double* e1,
                                                        const double* a, const double* b, int n, double& older,
                                                        double& last, double* readings) noexcept
{
    stage3CrestLanes<WideLanes> (h, e0, e1, a, b, n, older, last, readings);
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

void stage2Polyphase (const double* taps, const double* e0, const double* e1, int n, double* a, double* b) noexcept
{
#if VEYRA_AVX2_LANES
    if (blockFiltersUseAvx2)
        return stage2PolyWide (taps, e0, e1, n, a, b);
#endif
    stage2Lanes<Lanes> (taps, e0, e1, n, a, b);
}

void stage3Crest (const double* taps, const double* e0, const double* e1, const double* a, const double* b, int n,
                  double& olderPoint, double& lastPoint, double* readings) noexcept
{
#if VEYRA_AVX2_LANES
    if (blockFiltersUseAvx2)
        return stage3CrestWide (taps, e0, e1, a, b, n, olderPoint, lastPoint, readings);
#endif
    stage3CrestLanes<Lanes> (taps, e0, e1, a, b, n, olderPoint, lastPoint, readings);
}

void crestReadings (const double* rows, int stride, int n, double* readings) noexcept
{
#if VEYRA_AVX2_LANES
    if (blockFiltersUseAvx2)
        return crestWide (rows, stride, n, readings);
#endif
    crestLanes<Lanes> (rows, stride, n, readings);
}
} // namespace limit
