#include "limit/AdaaState.h"
#include "limit/Clippers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace limit;

constexpr double pi = 3.14159265358979323846;

TEST (Clippers, CurveValues)
{
    struct Case { const char* what; double (*f) (double); double x; double expected; double tol; };
    const Case cases[] = {
        { "softClip below the corner", softClip, 0.3, 0.3, 0.0 },
        { "softClip at 1", softClip, 1.0, 0.9542051579496711, 1e-15 },
        { "softClip at 0.8", softClip, 0.8, 0.7893614637784709, 1e-15 },
        { "softClip towards 1.4", softClip, 50.0, 1.4, 1e-15 },
        { "softCut inside", softCut, 0.5, 0.0, 0.0 },
        { "softCut -2", softCut, -2.0, 0.6620013521991801, 1e-15 },
        { "softCut 2", softCut, 2.0, -0.6620013521991801, 1e-15 },
        { "softCutAD inside", softCutAD, -0.5, 0.0, 0.0 },
        { "softCutAD far out stays finite", softCutAD, 1e6, 0.0, -1.0 },
        { "hardCut inside", hardCut, 1.0, 0.0, 0.0 },
        { "hardCut flat part", hardCut, 1.2, -0.2, 1e-15 },
        { "hardCut 2", hardCut, 2.0, -0.738, 1e-15 },
        { "hardCut -2", hardCut, -2.0, 0.738, 1e-15 },
        { "hardCutAD inside", hardCutAD, 0.9, 0.0, 0.0 },
        { "hardCutAD at the knee", hardCutAD, transientKnee, -0.1709873644078652, 1e-15 },
        { "hardCutAD just past the knee", hardCutAD, std::nextafter (transientKnee, 2.0), -0.1709873644078652, 1e-15 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const double y = c.f (c.x);
        if (c.tol < 0.0)
        {
            EXPECT_TRUE (std::isfinite (y));
        }
        else
            EXPECT_NEAR (y, c.expected, c.tol);
    }
}

TEST (Clippers, CurvesMatchSoftClipAndTransientShape)
{
    for (double a = 0.0; a <= 4.0; a += 0.01)
    {
        EXPECT_NEAR (a + softCut (a), softClip (a), 1e-15) << a;
        EXPECT_NEAR (-a + softCut (-a), -softClip (a), 1e-15) << a;

        // Transient curve at clip level 1: identity, flat at 1, then 0.631 a.
        const double shaped = a + hardCut (a);
        const double expected = a <= 1.0 ? a : std::max (1.0, transientGain * a);
        EXPECT_NEAR (shaped, expected, 1e-15) << a;
    }
}

TEST (Clippers, AntiderivativesDifferentiateToTheCuts)
{
    const double h = 1e-6;
    for (double v = -5.0; v <= 5.0; v += 0.0173)
    {
        const double dSoft = (softCutAD (v + h) - softCutAD (v - h)) / (2.0 * h);
        const double dHard = (hardCutAD (v + h) - hardCutAD (v - h)) / (2.0 * h);
        EXPECT_NEAR (dSoft, softCut (v), 1e-6) << v;
        EXPECT_NEAR (dHard, hardCut (v), 1e-6) << v;
    }

    // Continuous at the corners.
    EXPECT_NEAR (softCutAD (0.5 + 1e-9), 0.0, 1e-15);
    EXPECT_NEAR (hardCutAD (1.0 + 1e-9), 0.0, 1e-15);
    EXPECT_NEAR (hardCutAD (transientKnee - 1e-12), hardCutAD (transientKnee + 1e-12), 1e-11);
}

TEST (AdaaState, StepIsTheMeanOfTheCurveAndFallsBackToTheMidpoint)
{
    AdaaState s;
    EXPECT_FALSE (s.primed);
    // From the cleared state (last input 0) to 2: mean of softCut over [0, 2].
    const double first = s.step (softCut, softCutAD, 2.0);
    EXPECT_TRUE (s.primed);
    EXPECT_NEAR (first, (softCutAD (2.0) - softCutAD (0.0)) / 2.0, 1e-15);

    // The same input again: the quotient would be 0/0, so the curve at the midpoint.
    EXPECT_EQ (s.step (softCut, softCutAD, 2.0), softCut (2.0));
    // Closer than 1e-5 also takes the midpoint.
    EXPECT_EQ (s.step (softCut, softCutAD, 2.0 + 5e-6), softCut (2.0 + 2.5e-6));
}

TEST (AdaaState, FlatSettlesOnAConstantAndIsFourPointsLate)
{
    for (double c : { 0.3, 1.7, -2.4 })
    {
        AdaaState s;
        double y = 0.0;
        for (int n = 0; n < 20; ++n)
            y = s.flat (hardCut, hardCutAD, c);
        EXPECT_NEAR (y, hardCut (c), 1e-14) << c;
    }

    // With the identity curve (F = x^2 / 2) a ramp comes out exactly 4 points late.
    auto f = [] (double x) { return x; };
    auto F = [] (double x) { return x * x / 2.0; };
    AdaaState s;
    for (int n = 0; n < 40; ++n)
    {
        const double y = s.flat (f, F, 0.01 * n);
        if (n >= 8)
        {
            ASSERT_NEAR (y, 0.01 * (n - 4), 1e-12) << n;
        }
    }
}

TEST (AdaaState, CorrectedOutputIsFlatTo20kHzAt4x44k1)
{
    const double rate = 4.0 * 44100.0;
    auto f = [] (double x) { return x; };
    auto F = [] (double x) { return x * x / 2.0; };

    for (double hz : { 1000.0, 10000.0, 20000.0 })
    {
        // Least-squares fit of a sin and cos pair at the input 4 points earlier.
        AdaaState s;
        const double w = 2.0 * pi * hz / rate;
        double ss = 0.0, cc = 0.0, sc = 0.0, ys = 0.0, yc = 0.0;
        for (int n = 0; n < 20000; ++n)
        {
            const double y = s.flat (f, F, std::sin (w * n));
            if (n < 100)
                continue;
            const double sn = std::sin (w * (n - 4)), cn = std::cos (w * (n - 4));
            ss += sn * sn; cc += cn * cn; sc += sn * cn; ys += y * sn; yc += y * cn;
        }
        const double det = ss * cc - sc * sc;
        const double a = (ys * cc - yc * sc) / det;
        const double b = (yc * ss - ys * sc) / det;
        EXPECT_LT (std::fabs (20.0 * std::log10 (std::sqrt (a * a + b * b))), 0.001) << hz;
        EXPECT_LT (std::fabs (b), 1e-9) << hz; // no phase error beyond the 4 points
    }
}

TEST (AdaaState, ClearReturnsToTheBuiltState)
{
    AdaaState s;
    for (int n = 0; n < 13; ++n)
        s.flat (softCut, softCutAD, 0.2 * n);
    s.clear();
    AdaaState fresh;
    EXPECT_EQ (s.lastInput, 0.0);
    EXPECT_EQ (s.lastIntegral, 0.0);
    EXPECT_EQ (s.slopePos, 0);
    EXPECT_FALSE (s.primed);
    for (int n = 0; n < 20; ++n)
        ASSERT_EQ (s.flat (softCut, softCutAD, 0.3 * n), fresh.flat (softCut, softCutAD, 0.3 * n));
}
} // namespace
