#include "limit/TruePeakMeter.h"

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

TruePeakTables buildTables() noexcept
{
    TruePeakTables t {};
    designTruePeakHalfBand (255, 6.0, t.stage1);
    designTruePeakHalfBand (15, 6.0, t.stage2);
    designTruePeakHalfBand (11, 6.0, t.stage3);
    designTopBand (t.topBand);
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

    // Four partial sums: the 128 products do not wait on one another.
    double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
    for (int k = 0; k < 128; k += 4)
    {
        p0 += t.stage1[k] * top[-k];
        p1 += t.stage1[k + 1] * top[-k - 1];
        p2 += t.stage1[k + 2] * top[-k - 2];
        p3 += t.stage1[k + 3] * top[-k - 3];
    }
    const double e0 = (p0 + p1) + (p2 + p3);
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

double topBandOf (const double* newest) noexcept
{
    const double* const h = truePeakTables().topBand;
    double hi = h[32] * newest[-32];
    for (int j = 0; j < 32; ++j)
        hi += h[j] * (newest[-j] + newest[-64 + j]);
    return hi;
}
} // namespace limit
