#include "limit/TruePeakMeter.h"

#include "limit/BlockFilters.h"
#include "limit/KaiserWindow.h"

#include <algorithm>
#include <cmath>

namespace limit
{
namespace
{
constexpr double pi = 3.14159265358979323846;

void designTopBand (double* out) noexcept
{
    // Cut-off 0.0421 cycles per sample, as 2 fc and 2 pi fc.
    const double twoFc = 0.08420000000000001;
    const double twoPiFc = 0.2645221014322606;
    const double i0Beta = besselI0 (5.65);

    double sum = 0.0;
    for (int k = 0; k < 65; ++k)
    {
        const double x = k - 32.0;
        const double r = x / 33.0;
        const double w = besselI0 (5.65 * std::sqrt (std::fmax (0.0, 1.0 - r * r))) / i0Beta;
        out[k] = (k == 32) ? twoFc * w : std::sin (twoPiFc * x) / (pi * x) * w;
        sum += out[k];
    }

    // Normalise the low-pass, then mirror it to half the sample rate.
    for (int k = 0; k < 65; ++k)
    {
        out[k] /= sum;
        if ((k & 1) != 0)
            out[k] = -out[k];
    }
}

/** Samples measureBlock takes through its stages at a time. */
constexpr int maxStretch = 128;

TruePeakTables buildTables() noexcept
{
    TruePeakTables t {};
    designTruePeakHalfBand (255, 6.0, t.stage1);
    designTruePeakHalfBand (15, 6.0, t.stage2);
    designTruePeakHalfBand (11, 6.0, t.stage3);
    designTopBand (t.topBand);
    for (int k = 0; k < 128; ++k)
        t.stage1Lanes[k] = t.stage1[k] - Lanes {}; // the tap in every lane (x - 0 is x exactly)
    return t;
}
} // namespace

void designTruePeakHalfBand (int N, double beta, double* out) noexcept
{
    const int c = (N - 1) / 2;
    const int count = (N + 1) / 2;
    const double i0Beta = besselI0 (beta);

    double sum = 0.0;
    for (int k = 0; k < count; ++k)
    {
        const double x = static_cast<double> (2 * k - c);
        const double r = x / c;
        out[k] = std::sin (pi * x / 2.0) / (pi * x)
                 * besselI0 (beta * std::sqrt (std::fmax (0.0, 1.0 - r * r))) / i0Beta;
        sum += out[k];
    }

    for (int k = 0; k < count; ++k)
        out[k] /= sum;
}

const TruePeakTables& truePeakTables() noexcept
{
    // Built once per process, on first use; a second caller during the build waits for it.
    static const TruePeakTables tables = buildTables();
    return tables;
}

void TruePeakMeter::reset() noexcept
{
    for (auto& v : samples)
        v = 0.0;
    for (auto& v : points2x)
        v = 0.0;
    for (auto& v : points4x)
        v = 0.0;
    olderPoint = 0.0;
    lastPoint = 0.0;
    samplePos = 0;
    pos2x = 0;
    pos4x = 0;
}

double TruePeakMeter::measure (double x) noexcept
{
    const TruePeakTables& t = truePeakTables();

    samples[samplePos] = x;
    samples[samplePos + 256] = x;
    const double* const top = samples + samplePos + 256;

    const double e0 = stage1At (t.stage1, top);
    const double e1 = top[-63];
    samplePos = (samplePos + 1) & 255;

    double m = 0.0;
    const double points2[2] = { e0, e1 };
    for (const double p : points2)
    {
        points2x[pos2x & 31] = p;
        double s2 = 0.0;
        for (int k = 0; k < 8; ++k)
            s2 += t.stage2[k] * points2x[(pos2x - k) & 31];
        const double f1 = points2x[(pos2x - 3) & 31];
        ++pos2x;

        const double points4[2] = { s2, f1 };
        for (const double q : points4)
        {
            points4x[pos4x & 31] = q;
            double s3 = 0.0;
            for (int k = 0; k < 6; ++k)
                s3 += t.stage3[k] * points4x[(pos4x - k) & 31];
            const double g1 = points4x[(pos4x - 2) & 31];
            ++pos4x;

            const double points8[2] = { s3, g1 };
            for (const double v : points8)
            {
                const double cur = std::fabs (v);
                double crest = lastPoint;
                if (lastPoint >= olderPoint && lastPoint >= cur)
                {
                    const double d = olderPoint - 2.0 * lastPoint + cur;
                    if (d < -1e-300)
                        crest = lastPoint - (olderPoint - cur) * (olderPoint - cur) / (8.0 * d);
                }
                m = std::max (m, crest);
                olderPoint = lastPoint;
                lastPoint = cur;
            }
        }
    }

    pos2x &= 0xffff;
    pos4x &= 0xffff;
    // std::max keeps a non-finite lastPoint visible to the caller's range check.
    return std::max (lastPoint, m);
}

namespace
{
/** measureBlock for 1..maxStretch samples: stage 1 for the whole stretch, then stage 2 from its
    two 2x points per sample, then stage 3 with the crest test, each in polyphase form (no 2x or 4x
    stream is put together). Each value is formed exactly as measure forms it. */
void measureStretch (TruePeakMeter& meter, const TruePeakTables& t, const double* x, int n,
                     double* readings) noexcept
{
    // The 2x points of each sample after those of the samples before (3 of e0, 4 of e1) and the
    // 4x points half way after them (1 each), from the rings.
    constexpr int history0 = 3, history1 = 4;
    double e0[history0 + maxStretch], e1[history1 + maxStretch];
    double a[1 + maxStretch], b[1 + maxStretch];
    for (int m = 1; m <= history1; ++m)
    {
        if (m <= history0)
            e0[history0 - m] = meter.points2x[(meter.pos2x - 2 * m) & 31];
        e1[history1 - m] = meter.points2x[(meter.pos2x - 2 * m + 1) & 31];
    }
    a[0] = meter.points4x[(meter.pos4x - 4) & 31];
    b[0] = meter.points4x[(meter.pos4x - 2) & 31];

    // Stage 1, in at most two pieces: up to the end of the sample ring, then from its start. The
    // first piece is filtered before the second is written, as the second overwrites the upper
    // copies of the samples the first still reads.
    for (int done = 0; done < n;)
    {
        const int p = meter.samplePos;
        const int m = std::min (n - done, 256 - p);
        for (int i = 0; i < m; ++i)
        {
            meter.samples[p + i] = x[done + i];
            meter.samples[p + i + 256] = x[done + i];
        }
        const double* const top = meter.samples + p + 256;
        stage1Filter (t, top, m, e0 + history0 + done);
        std::copy_n (top - 63, m, e1 + history1 + done);
        meter.samplePos = (p + m) & 255;
        done += m;
    }

    const double* const e0Now = e0 + history0;
    const double* const e1Now = e1 + history1;
    stage2Polyphase (t.stage2, e0Now, e1Now, n, a + 1, b + 1);
    stage3Crest (t.stage3, e0Now, e1Now, a + 1, b + 1, n, meter.olderPoint, meter.lastPoint, readings);

    // The rings keep their newest points, as measure leaves them: the 2x stream e0, e1 of each
    // sample, the 4x stream a, e1 two back, b, e0 one back.
    for (int i = std::max (0, n - 16); i < n; ++i)
    {
        meter.points2x[(meter.pos2x + 2 * i) & 31] = e0Now[i];
        meter.points2x[(meter.pos2x + 2 * i + 1) & 31] = e1Now[i];
    }
    for (int i = std::max (0, n - 8); i < n; ++i)
    {
        meter.points4x[(meter.pos4x + 4 * i) & 31] = a[1 + i];
        meter.points4x[(meter.pos4x + 4 * i + 1) & 31] = e1Now[i - 2];
        meter.points4x[(meter.pos4x + 4 * i + 2) & 31] = b[1 + i];
        meter.points4x[(meter.pos4x + 4 * i + 3) & 31] = e0Now[i - 1];
    }
    meter.pos2x = (meter.pos2x + 2 * n) & 0xffff;
    meter.pos4x = (meter.pos4x + 4 * n) & 0xffff;
}
} // namespace

void TruePeakMeter::measureBlock (const double* x, int n, double* readings) noexcept
{
    const TruePeakTables& t = truePeakTables();
    for (int done = 0; done < n;)
    {
        const int m = std::min (n - done, maxStretch);
        measureStretch (*this, t, x + done, m, readings + done);
        done += m;
    }
}

double topBandOf (const double* newest) noexcept
{
    const double* const h = truePeakTables().topBand;
    double hi = h[32] * newest[-32];
    for (int j = 0; j < 32; ++j)
        hi += h[j] * (newest[-j] + newest[-64 + j]);
    return hi;
}

void topBandBlock (const double* newest, int count, double* hi) noexcept
{
    topBandFilter (truePeakTables().topBand, newest, count, hi);
}
} // namespace limit
