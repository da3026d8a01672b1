#pragma once

#include <cmath>

namespace limit
{
/** The clipper curves of the pre-clip stage, as what they take off the signal ("cut") and the
    antiderivative of that cut. Inputs are in units of the ceiling (or of the clip level for the
    transient curve). Pure functions; any thread. */

/** The soft curve for a >= 0: straight up to 0.5, then bending towards 1.4. */
inline double softClip (double a) noexcept
{
    return a <= 0.5 ? a : 0.5 + 0.9 * std::tanh ((a - 0.5) / 0.9);
}

/** What the soft curve takes off v: 0 up to |v| = 0.5, otherwise softClip(|v|) - |v| with the
    sign of v (so the cut points back towards zero). */
inline double softCut (double v) noexcept
{
    const double a = std::fabs (v);
    if (a <= 0.5)
        return 0.0;
    const double u = a - 0.5;
    const double d = 0.9 * std::tanh (u / 0.9) - u;
    return v < 0.0 ? -d : d;
}

/** Antiderivative of softCut (even in v, 0 at the corner). The log form stays finite for any u. */
inline double softCutAD (double v) noexcept
{
    const double a = std::fabs (v);
    if (a <= 0.5)
        return 0.0;
    const double u = a - 0.5;
    const double t = u / 0.9;
    return 0.81 * (t + std::log (1.0 + std::exp (-2.0 * t)) - 0.6931471805599453) - u * u / 2.0;
}

/** Gain of the transient curve's steep part: 0.631 (3.9994 dB), chosen as written rather than
    10^(-4/20). */
constexpr double transientGain = 0.631;

/** Where the transient curve leaves its flat part: 1 / 0.631. */
constexpr double transientKnee = 1.5847860538827259;

/** What the transient curve (clip level 1) takes off v: 0 up to |v| = 1; the curve is flat at 1
    up to 1 / 0.631 and 0.631 |v| above; the cut carries the sign of v. */
inline double hardCut (double v) noexcept
{
    const double a = std::fabs (v);
    if (a <= 1.0)
        return 0.0;
    const double d = (transientGain * a > 1.0) ? -0.369 * a : 1.0 - a;
    return v < 0.0 ? -d : d;
}

/** Antiderivative of hardCut (even in v, 0 up to |v| = 1, continuous at 1 / 0.631). */
inline double hardCutAD (double v) noexcept
{
    const double a = std::fabs (v);
    if (a <= 1.0)
        return 0.0;
    if (a <= transientKnee)
        return -(a - 1.0) * (a - 1.0) / 2.0;
    // (1 / 0.631 - 1)^2 / 2 and (1 / 0.631)^2
    return -0.1709873644078652 - (a * a - 2.511546836581182) * 0.369 / 2.0;
}
} // namespace limit
