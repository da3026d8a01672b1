#pragma once

#include <cmath>
#include <cstdint>

namespace limit
{
/** State of one first-order antiderivative anti-aliasing (ADAA) filter with its 8-tap correction.

    step gives the mean of a curve f over the straight line from the previous input to this one
    (half a point late); flat follows it with a short correction that restores the top of the band,
    so the result is flat within 0.001 dB to 20 kHz at 4 x 44.1 kHz and exactly 4 points late.
    f and F are callables double -> double, F an antiderivative of f.

    A plain record (the engine clears it field by field). Audio thread only. */
struct AdaaState
{
    double lastInput = 0.0;      ///< the previous input of the curve
    double lastIntegral = 0.0;   ///< F(lastInput) once primed
    double slopes[8] = {};       ///< the last 8 outputs of step, for the correction
    int32_t slopePos = 0;        ///< next write position in slopes, 0..7
    bool primed = false;         ///< lastIntegral holds F(lastInput); false after a clear

    /** Clears to the state after construction. */
    void clear() noexcept
    {
        lastInput = 0.0;
        lastIntegral = 0.0;
        for (auto& s : slopes)
            s = 0.0;
        slopePos = 0;
        primed = false;
    }

    /** ADAA of f at x: (F(x) - F(last)) / (x - last), or f at the middle when the two inputs are
        closer than 1e-5 (where the quotient loses its meaning). */
    template <typename Curve, typename Integral>
    double step (Curve&& f, Integral&& F, double x) noexcept
    {
        if (! primed)
        {
            lastIntegral = F (lastInput);
            primed = true;
        }

        const double d = x - lastInput;
        const double fx = F (x);
        const double y = (d > 1e-5 || d < -1e-5) ? quotient (fx - lastIntegral, d)
                                                 : f ((lastInput + x) / 2.0);
        lastInput = x;
        lastIntegral = fx;
        return y;
    }

    /** num / d for a finite d other than 0. Where the curve is flat on both inputs (the common
        case: no clipping) num is a zero, and the quotient a zero with the sign the division
        gives, without dividing. */
    static double quotient (double num, double d) noexcept
    {
        if (num == 0.0)
            return std::signbit (num) != std::signbit (d) ? -0.0 : 0.0;
        return num / d;
    }

    /** step followed by the 8-tap correction; passes a constant unchanged, 4 points late. */
    template <typename Curve, typename Integral>
    double flat (Curve&& f, Integral&& F, double x) noexcept
    {
        const int i = slopePos;
        slopes[i] = step (f, F, x);

        const double y = 1.0000022593760896
                         * (0.7368669226425726 * (slopes[(i - 4) & 7] + slopes[(i - 3) & 7])
                            - 0.30801216332569653 * (slopes[(i - 5) & 7] + slopes[(i - 2) & 7])
                            + 0.08130957840902053 * (slopes[(i - 6) & 7] + slopes[(i - 1) & 7])
                            - 0.010165467411389073 * (slopes[(i - 7) & 7] + slopes[i]));
        slopePos = (i + 1) & 7;
        return y;
    }
};
} // namespace limit
