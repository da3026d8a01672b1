// The limiter's pre-clip stage: a soft clipper (Loud) or a linked transient clipper (Punch) run at
// four times the sample rate on the part it takes off only, with first-order ADAA and an 8-tap
// correction, followed by a fixed delay that lines the untouched signal up with the cut.

#include "limit/LimiterEngine.h"

#include "limit/Clippers.h"

#include <algorithm>
#include <cmath>

namespace limit
{
void Engine::preClipStep (int mode, double& a, double& b, const PunchConstants& punch, double& clipMin) noexcept
{
    preClipBlock (mode, &a, &b, 1, punch, clipMin);
}

void Engine::preClipBlock (int mode, double* a, double* b, int n, const PunchConstants& punch, double& clipMin) noexcept
{
    constexpr int mask = preClipRingSize - 1;
    constexpr int stretch = HalfBandOversampler::maxStretch;
    jassert (n >= 1 && n <= stretch);
    double cutL[stretch] {}, cutR[stretch] {};

    if (mode == 1)
    {
        for (int i = 0; i < n; ++i)
        {
            for (const double x : { std::fabs (a[i]), std::fabs (b[i]) })
            {
                if (x > 0.5)
                {
                    const double shaped = softClip (x);
                    if (shaped < clipMin * x)
                        clipMin = shaped / x;
                }
            }
        }

        double points[4][stretch], processed[4][stretch];
        const double* const inputs[2] = { a, b };
        double* const cuts[2] = { cutL, cutR };
        for (int c = 0; c < 2; ++c)
        {
            clipOversamplers[c].up (inputs[c], n, points);
            AdaaState& soft = softAdaa[c];
            for (int i = 0; i < n; ++i)
                for (int k = 0; k < 4; ++k)
                    processed[k][i] = soft.flat (softCut, softCutAD, points[k][i]);
            clipOversamplers[c].down (processed, n, cuts[c]);
        }
    }
    else if (mode == 2)
    {
        double levelFrom[stretch], levelTo[stretch];
        for (int i = 0; i < n; ++i)
        {
            const int pos = (preClipPos + i) & mask;
            const double am = std::max (std::fabs (a[i]), std::fabs (b[i]));

            // Peak follower with hold, and its smoothed envelope: lasting level raises the clip
            // level, so only short hits are shaved.
            if (am >= punchPeak)
            {
                punchPeak = am;
                punchHold = punch.holdSamples;
            }
            else if (punchHold > 0)
            {
                --punchHold;
            }
            else
            {
                punchPeak -= punchPeak * punch.peakDecay;
            }
            punchEnvelope += (punchPeak - punchEnvelope)
                             * (punchPeak > punchEnvelope ? punch.envelopeAttack : punch.envelopeRelease);

            const double level = std::max (punchEnvelope, 1.0);
            if (am > level)
            {
                const double lim = std::max (am * transientGain, level);
                clipMin = std::min (clipMin, lim / am);
            }

            // The 4x points of this sample belong to the sample of 40 steps ago; its level glides in.
            preClipLevel[pos] = level;
            levelFrom[i] = clipLevelPrev;
            levelTo[i] = preClipLevel[(pos - 40) & mask];
            clipLevelPrev = levelTo[i];
        }

        // The right channel's points reach the linked clip through the third oversampler (its way
        // down would only carry zeros); the right channel's own way up only keeps its history.
        double pointsL[4][stretch], pointsR[4][stretch];
        clipOversamplers[2].up (b, n, pointsR);
        clipOversamplers[0].up (a, n, pointsL);
        clipOversamplers[1].up (b, n, nullptr);

        double processedL[4][stretch], processedR[4][stretch];
        for (int i = 0; i < n; ++i)
        {
            for (int k = 0; k < 4; ++k)
            {
                linkRight4x[k] = pointsR[k][i];
                processedL[k][i] = adaaClipStep (pointsL[k][i], k, levelFrom[i], levelTo[i]);
                processedR[k][i] = linkCut4x[k];
            }
        }
        clipOversamplers[0].down (processedL, n, cutL);
        clipOversamplers[1].down (processedR, n, cutR);
    }

    // The inputs wait out the stage's delay; what the clipper takes off is added to them (mode 3:
    // the delay alone).
    for (int i = 0; i < n; ++i)
    {
        const int pos = (preClipPos + i) & mask;
        const int q = (pos - preClipDelay) & mask;
        preClipLeft[pos] = a[i];
        preClipRight[pos] = b[i];
        a[i] = mode == 3 ? preClipLeft[q] : preClipLeft[q] + cutL[i];
        b[i] = mode == 3 ? preClipRight[q] : preClipRight[q] + cutR[i];
    }

    preClipPos = (preClipPos + n) & mask;
}

double Engine::adaaClipStep (double value, int phase, double levelFrom, double levelTo) noexcept
{
    const double T = levelFrom + (levelTo - levelFrom) * (phase + 1) / 4.0;
    // At the clip level's floor (1) the division leaves the values as they are.
    const double nl = T == 1.0 ? value : value / T;
    const double nr = T == 1.0 ? linkRight4x[phase] : linkRight4x[phase] / T;

    const double ol = hardAdaa[0].flat (hardCut, hardCutAD, nl);
    const double orr = hardAdaa[1].flat (hardCut, hardCutAD, nr);

    // The corrected outputs belong to the points of four phases ago.
    const double l4 = linkLeftDelay[linkPos];
    const double r4 = linkRightDelay[linkPos];
    const double t4 = linkLevelDelay[linkPos];
    linkLeftDelay[linkPos] = nl;
    linkRightDelay[linkPos] = nr;
    linkLevelDelay[linkPos] = T;
    linkPos = (linkPos + 1) & 3;

    // The louder channel is cut by its own curve; the other is turned down by the same fraction.
    double dl = ol;
    double dr = orr;
    // (A zero cut gives the ratio 0 whatever the zero's sign, so it needs no division.)
    if (std::fabs (l4) > std::fabs (r4))
    {
        double ratio = std::fabs (l4) > 1e-12 && ol != 0.0 ? ol / l4 : 0.0;
        ratio = std::min (0.0, std::max (-0.369, ratio));
        dr = r4 * ratio;
    }
    else if (std::fabs (r4) > std::fabs (l4))
    {
        double ratio = std::fabs (r4) > 1e-12 && orr != 0.0 ? orr / r4 : 0.0;
        ratio = std::min (0.0, std::max (-0.369, ratio));
        dl = l4 * ratio;
    }

    linkCut4x[phase] = dr * t4;
    return dl * t4;
}
} // namespace limit
