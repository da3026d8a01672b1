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
    constexpr int mask = preClipRingSize - 1;
    const int pos = preClipPos;
    const int q = (pos - preClipDelay) & mask;
    preClipLeft[pos] = a;
    preClipRight[pos] = b;

    if (mode == 1)
    {
        for (const double x : { std::fabs (a), std::fabs (b) })
        {
            if (x > 0.5)
            {
                const double shaped = softClip (x);
                if (shaped < clipMin * x)
                    clipMin = shaped / x;
            }
        }

        AdaaState& softL = softAdaa[0];
        AdaaState& softR = softAdaa[1];
        const double cutL = clipOversamplers[0].step (a, [&softL] (double v, int) noexcept {
            return softL.flat (softCut, softCutAD, v);
        });
        const double cutR = clipOversamplers[1].step (b, [&softR] (double v, int) noexcept {
            return softR.flat (softCut, softCutAD, v);
        });
        a = preClipLeft[q] + cutL;
        b = preClipRight[q] + cutR;
    }
    else if (mode == 2)
    {
        const double am = std::max (std::fabs (a), std::fabs (b));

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

        // The oversampler's inner function sees the sample of 40 steps ago; its level glides in.
        preClipLevel[pos] = level;
        const double levelFrom = clipLevelPrev;
        const double levelTo = preClipLevel[(pos - 40) & mask];
        clipLevelPrev = levelTo;

        clipOversamplers[2].step (b, [this] (double v, int phase) noexcept {
            linkRight4x[phase] = v;
            return 0.0;
        });
        const double cutL = clipOversamplers[0].step (a, [this, levelFrom, levelTo] (double v, int phase) noexcept {
            return adaaClipStep (v, phase, levelFrom, levelTo);
        });
        const double cutR = clipOversamplers[1].step (b, [this] (double, int phase) noexcept {
            return linkCut4x[phase];
        });
        a = preClipLeft[q] + cutL;
        b = preClipRight[q] + cutR;
    }
    else
    {
        a = preClipLeft[q];
        b = preClipRight[q];
    }

    preClipPos = (pos + 1) & mask;
}

double Engine::adaaClipStep (double value, int phase, double levelFrom, double levelTo) noexcept
{
    const double T = levelFrom + (levelTo - levelFrom) * (phase + 1) / 4.0;
    const double nl = value / T;
    const double nr = linkRight4x[phase] / T;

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
    if (std::fabs (l4) > std::fabs (r4))
    {
        double ratio = std::fabs (l4) > 1e-12 ? ol / l4 : 0.0;
        ratio = std::min (0.0, std::max (-0.369, ratio));
        dr = r4 * ratio;
    }
    else if (std::fabs (r4) > std::fabs (l4))
    {
        double ratio = std::fabs (r4) > 1e-12 ? orr / r4 : 0.0;
        ratio = std::min (0.0, std::max (-0.369, ratio));
        dl = l4 * ratio;
    }

    linkCut4x[phase] = dr * t4;
    return dl * t4;
}
} // namespace limit
