#include "limit/BlockFilters.h"
#include "limit/HalfBandOversampler.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
using limit::HalfBandOversampler;

constexpr double pi = 3.14159265358979323846;

double identity (double v, int) { return v; }

// Response of a stored half-band kernel at f cycles per sample of the rate it runs at.
double halfBandResponse (const std::vector<double>& k, double f)
{
    double h = 0.5;
    for (size_t i = 0; i < k.size(); ++i)
        h += 2.0 * k[i] * std::cos (2.0 * pi * f * (2.0 * static_cast<double> (i) + 1.0));
    return h;
}

double toDb (double x) { return 20.0 * std::log10 (std::fabs (x)); }

TEST (HalfBandOversampler, KernelDesignsAddUpToAQuarterAndSeparateTheBands)
{
    struct Case { int m; double beta; size_t entries; double passEdge, stopEdge, minStopDb; };
    // Edges in cycles per sample of the filter's own rate (the half-band point is 0.25).
    const Case cases[] = {
        { 71, 10.5, 36, 0.225, 0.275, 100.0 },
        { 15, 13.0, 8, 0.05, 0.45, 110.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.m);
        const auto k = limit::designHalfBandKaiser (c.m, c.beta);
        ASSERT_EQ (k.size(), c.entries);

        double sum = 0.0;
        for (double v : k)
            sum += v;
        EXPECT_NEAR (sum, 0.25, 1e-15);

        // Half-band symmetry: H(f) + H(0.5 - f) = 1.
        EXPECT_NEAR (halfBandResponse (k, 0.1) + halfBandResponse (k, 0.4), 1.0, 1e-14);

        for (double f = 0.0; f <= c.passEdge; f += 0.001)
            EXPECT_LT (std::fabs (toDb (halfBandResponse (k, f))), 0.0001) << "f " << f;
        for (double f = c.stopEdge; f <= 0.5; f += 0.001)
            EXPECT_LT (toDb (halfBandResponse (k, f)), -c.minStopDb) << "f " << f;
    }
}

TEST (HalfBandOversampler, ImpulseComesOutEightySamplesLate)
{
    HalfBandOversampler os;
    std::vector<double> out;
    for (int n = 0; n < 200; ++n)
        out.push_back (os.step (n == 0 ? 1.0 : 0.0, identity));

    size_t peakAt = 0;
    for (size_t n = 1; n < out.size(); ++n)
        if (std::fabs (out[n]) > std::fabs (out[peakAt]))
            peakAt = n;

    EXPECT_EQ (peakAt, 80u);
    EXPECT_NEAR (out[80], 0.984, 0.001);
    // Symmetric (linear-phase) response around sample 80; nothing before the filters' reach.
    for (int d = 1; d <= 79; ++d)
        EXPECT_NEAR (out[80 - d], out[80 + d], 1e-15) << d;
    for (size_t n = 161; n < out.size(); ++n)
        EXPECT_EQ (out[n], 0.0) << n;
}

TEST (HalfBandOversampler, ConstantPassesUnchanged)
{
    for (double c : { 1.0, -0.37, 12.5 })
    {
        HalfBandOversampler os;
        for (int n = 0; n < 400; ++n)
        {
            const double y = os.step (c, identity);
            if (n >= 161)
            {
                ASSERT_NEAR (y, c, 1e-14 * std::fabs (c)) << n;
            }
        }
    }
}

TEST (HalfBandOversampler, InnerSeesFourPhasesInOrderFortySamplesAfterInput)
{
    HalfBandOversampler os;
    std::vector<int> phases;
    std::vector<double> seen;
    for (int n = 0; n < 60; ++n)
        os.step (n == 0 ? 1.0 : 0.0, [&] (double v, int phase) {
            phases.push_back (phase);
            seen.push_back (v);
            return v;
        });

    ASSERT_EQ (phases.size(), 240u);
    for (size_t i = 0; i < phases.size(); ++i)
        ASSERT_EQ (phases[i], static_cast<int> (i % 4));

    // The base sample itself reaches the inner function as phase 0 of step 40.
    EXPECT_EQ (seen[40 * 4], 1.0);
    for (size_t i = 0; i < seen.size(); ++i)
        if (i != 160)
        {
            EXPECT_LT (std::fabs (seen[i]), 0.99) << i;
        }
}

TEST (HalfBandOversampler, PassbandRoundTripIsFlatAndDelayed)
{
    // Largest difference from the input 80 samples earlier, for a unit sine.
    struct Case { double cyclesPerSample; double maxErr; };
    const Case cases[] = { { 1000.0 / 48000.0, 1e-5 }, { 15000.0 / 48000.0, 1e-5 }, { 20000.0 / 48000.0, 1e-5 } };

    for (const auto& c : cases)
    {
        HalfBandOversampler os;
        double maxErr = 0.0;
        for (int n = 0; n < 4000; ++n)
        {
            const double y = os.step (std::sin (2.0 * pi * c.cyclesPerSample * n), identity);
            if (n >= 1000)
                maxErr = std::max (maxErr, std::fabs (y - std::sin (2.0 * pi * c.cyclesPerSample * (n - 80))));
        }
        EXPECT_LT (maxErr, c.maxErr) << c.cyclesPerSample;
    }
}

TEST (HalfBandOversampler, ResetStartsAfresh)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> input (300);
    for (auto& v : input)
        v = dist (rng);

    HalfBandOversampler used;
    for (int n = 0; n < 1000; ++n)
        used.step (dist (rng), identity);
    used.reset();

    HalfBandOversampler fresh;
    for (double v : input)
        ASSERT_EQ (used.step (v, identity), fresh.step (v, identity));
}

TEST (HalfBandOversampler, ConstantStaysCleanOverALongRun)
{
    HalfBandOversampler os;
    for (int n = 0; n < 70000; ++n)
        os.step (0.25, identity);
    EXPECT_NEAR (os.step (0.25, identity), 0.25, 1e-14);
}

TEST (HalfBandOversampler, StretchesGiveWhatStepsGive)
{
    // Up, the inner function over the 4x points in time order, down: over stretches of any length
    // the same bits as sample by sample, on the two-lane path and (where the CPU has it) the wide one.
    const bool wideBefore = limit::blockFiltersUseAvx2;
    for (const bool wide : { false, wideBefore })
    {
        SCOPED_TRACE (wide ? "wide path" : "two-lane path");
        limit::blockFiltersUseAvx2 = wide;
        std::mt19937 rng (11);
        std::uniform_real_distribution<double> dist (-1.5, 1.5);
        std::uniform_int_distribution<int> length (1, HalfBandOversampler::maxStretch);
        auto inner = [] (double v, int phase) { return std::tanh (v) * (1.0 + 0.01 * phase); };

        HalfBandOversampler byStep, byStretch;
        for (int done = 0; done < 5000;)
        {
            const int n = length (rng);
            double x[HalfBandOversampler::maxStretch], viaStep[HalfBandOversampler::maxStretch],
                viaStretch[HalfBandOversampler::maxStretch];
            for (int i = 0; i < n; ++i)
            {
                x[i] = dist (rng);
                viaStep[i] = byStep.step (x[i], inner);
            }

            double points[4][HalfBandOversampler::maxStretch], processed[4][HalfBandOversampler::maxStretch];
            byStretch.up (x, n, points);
            for (int i = 0; i < n; ++i)
                for (int k = 0; k < 4; ++k)
                    processed[k][i] = inner (points[k][i], k);
            byStretch.down (processed, n, viaStretch);

            for (int i = 0; i < n; ++i)
                ASSERT_EQ (viaStretch[i], viaStep[i]) << done + i;
            done += n;
        }
    }
    limit::blockFiltersUseAvx2 = wideBefore;
}

TEST (HalfBandOversampler, KernelsAreSharedAndBuiltOnceAcrossThreads)
{
    std::vector<const double*> k1 (8), k2 (8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&, t] {
            HalfBandOversampler os;
            k1[static_cast<size_t> (t)] = os.kernel1x;
            k2[static_cast<size_t> (t)] = os.kernel2x;
        });
    for (auto& th : threads)
        th.join();

    HalfBandOversampler here;
    for (int t = 0; t < 8; ++t)
    {
        EXPECT_EQ (k1[static_cast<size_t> (t)], here.kernel1x);
        EXPECT_EQ (k2[static_cast<size_t> (t)], here.kernel2x);
    }

    const auto designed = limit::designHalfBandKaiser (71, 10.5);
    for (int i = 0; i < HalfBandOversampler::kernel1xSize; ++i)
        EXPECT_EQ (here.kernel1x[i], designed[static_cast<size_t> (i)]);
}

TEST (HalfBandOversampler, StepAllocatesNothing)
{
    HalfBandOversampler os;
    double acc = 0.0;
    veyra::test::AllocationCounter counter;
    for (int n = 0; n < 10000; ++n)
        acc += os.step (std::sin (0.01 * n), [&] (double v, int phase) { return v * 0.5 + phase * 1e-9; });
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_TRUE (std::isfinite (acc));
}
} // namespace
