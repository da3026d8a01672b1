#include "EngineTestAccess.h"
#include "LimiterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using limit::Engine;
using Access = limit::EngineTestAccess;
using GainSetup = limit::EngineTestAccess::GainSetup;

constexpr double sr = 48000.0;

std::unique_ptr<Engine> gainEngine (const GainSetup& setup)
{
    auto engine = std::make_unique<Engine>();
    engine->prepare (sr, 512, 2);
    Access::setUpGain (*engine, setup);
    return engine;
}

/** Gains for requests, one call per request. */
std::vector<double> gainsFor (Engine& engine, const std::vector<double>& requests)
{
    std::vector<double> gains;
    gains.reserve (requests.size());
    for (double r : requests)
        gains.push_back (Access::stepGain (engine, r));
    return gains;
}

TEST (GainComputer, ConstantRequestOfOneStaysExactlyOne)
{
    GainSetup s;
    s.requestDelay = 30;
    s.holdWindow = 146;
    s.avgLength1 = 37;
    s.avgLength2 = 36;
    s.autoRelease = true;
    s.releaseCoeff = 1.0 - std::exp (-1.0 / (sr * 0.03));
    s.followerFallCoeff = 1.0 - std::exp (-1.0 / (0.06 * sr));
    s.followerRiseCoeff = 1.0 - std::exp (-1.0 / (1.2 * sr));
    auto engine = gainEngine (s);

    for (int t = 0; t < 20000; ++t)
        ASSERT_EQ (Access::stepGain (*engine, 1.0), 1.0) << t;
    const auto& c = Access::channel (*engine, 0);
    EXPECT_EQ (c.follower, 1.0);
    EXPECT_EQ (c.held, 1.0);
    EXPECT_EQ (c.sum1, 37.0);
    EXPECT_EQ (c.sum2, 36.0);
}

TEST (GainComputer, SingleRequestTiming)
{
    // One average of S samples and a request delay q: the gain starts down q samples after the
    // request, reaches it S - 1 samples later, holds until the window lets go, then releases.
    const int S = 8, q = 5, hold = S + 2, t0 = 100;
    const double r = 0.5;
    GainSetup s;
    s.requestDelay = q;
    s.holdWindow = hold;
    s.avgLength1 = S;
    s.releaseCoeff = 0.01;
    auto engine = gainEngine (s);

    std::vector<double> requests (300, 1.0);
    requests[t0] = r;
    const auto g = gainsFor (*engine, requests);

    for (int t = 0; t < t0 + q; ++t)
        EXPECT_EQ (g[(size_t) t], 1.0) << t;
    EXPECT_EQ (g[t0 + q], 1.0 - (1.0 - r) / S);
    for (int t = t0 + q; t < t0 + q + S - 1; ++t)
        EXPECT_GT (g[(size_t) t], r) << t;
    for (int t = t0 + q + S - 1; t < t0 + q + hold; ++t)
        EXPECT_EQ (g[(size_t) t], r) << t;
    // First release step: the held value moves 1 % of the way up, the average shows 1/S of it.
    EXPECT_DOUBLE_EQ (g[t0 + q + hold], r + (1.0 - r) * 0.01 / S);
    for (size_t t = t0 + q + hold + 1; t < g.size(); ++t)
        EXPECT_GE (g[t], g[t - 1]) << t;
}

TEST (GainComputer, TwoAveragesMakeAnSShapedRampOfTheSameLength)
{
    const int S = 8, S1 = (S + 2) / 2, S2 = S - S1 + 1, q = 5, t0 = 100;
    const double r = 0.5;
    GainSetup s;
    s.requestDelay = q;
    s.holdWindow = S + 2;
    s.avgLength1 = S1;
    s.avgLength2 = S2;
    s.releaseCoeff = 0.01;
    auto engine = gainEngine (s);

    std::vector<double> requests (200, 1.0);
    requests[t0] = r;
    const auto g = gainsFor (*engine, requests);

    EXPECT_EQ (g[t0 + q - 1], 1.0);
    EXPECT_LT (g[t0 + q], 1.0);
    EXPECT_GT (g[t0 + q + S - 2], r + 1e-3);
    EXPECT_NEAR (g[t0 + q + S - 1], r, 1e-15);

    // S-shaped: the steps grow towards the middle of the ramp and shrink again.
    const double first = 1.0 - g[t0 + q];
    const double middle = g[t0 + q + S / 2 - 1] - g[t0 + q + S / 2];
    const double last = g[t0 + q + S - 2] - g[t0 + q + S - 1];
    EXPECT_LT (first, middle);
    EXPECT_LT (last, middle);
    EXPECT_LT (first, (1.0 - r) / S); // gentler start than the straight ramp
}

TEST (GainComputer, EqualRequestRestartsTheHold)
{
    const int hold = 10, t0 = 50;
    const double r = 0.25;
    GainSetup s;
    s.holdWindow = hold;
    s.releaseCoeff = 0.1;
    auto engine = gainEngine (s);

    std::vector<double> requests (100, 1.0);
    requests[t0] = r;
    requests[t0 + 3] = r;
    const auto g = gainsFor (*engine, requests);

    for (int t = t0; t < t0 + 3 + hold; ++t)
        EXPECT_EQ (g[(size_t) t], r) << t;
    EXPECT_GT (g[t0 + 3 + hold], r);
}

TEST (GainComputer, VintageReleaseRate)
{
    // Follower at 1 (auto release off): above about 0.266 the gain rises by a steady 6 dB per T';
    // deeper down the exponential floor is the larger step. T' = 0.1 s.
    const double Tf = 0.1;
    GainSetup s;
    s.holdWindow = 3;
    s.vintageRelease = true;
    s.vintageFactor = std::pow (10.0, 6.0 / (sr * Tf) / 20.0);
    s.vintageFloorCoeff = 1.0 - std::exp (-1.0 / (sr * Tf * 4.0));

    const struct { double r; bool steady; } cases[] = { { 0.5, true }, { 0.3, true }, { 0.2, false }, { 0.05, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.r);
        auto engine = gainEngine (s);
        Access::stepGain (*engine, c.r);
        Access::stepGain (*engine, 1.0);
        EXPECT_EQ (Access::stepGain (*engine, 1.0), c.r); // still held (window of 3)
        const double g = Access::stepGain (*engine, 1.0);
        const double steady = c.r * s.vintageFactor;
        const double floorValue = c.r + (1.0 - c.r) * s.vintageFloorCoeff;
        EXPECT_EQ (g, c.steady ? steady : floorValue);
        EXPECT_EQ (c.steady, steady > floorValue);
    }

    // From 0.5 the gain rises by 6 dB in sr x T' samples (it stays on the steady law all the way).
    auto engine = gainEngine (s);
    Access::stepGain (*engine, 0.5);
    Access::stepGain (*engine, 1.0);
    Access::stepGain (*engine, 1.0);
    double g = 0.5;
    const int perTf = (int) (sr * Tf);
    std::vector<double> trace;
    for (int t = 0; t < perTf; ++t)
    {
        g = Access::stepGain (*engine, 1.0);
        trace.push_back (g);
        ASSERT_LE (g, 1.0);
    }
    EXPECT_NEAR (20.0 * std::log10 (trace[(size_t) perTf / 2 - 1] / 0.5), 3.0, 1e-9);
    EXPECT_NEAR (20.0 * std::log10 (trace.back() / 0.5), 6.0, 1e-9);
    // And it never passes the follower.
    for (int t = 0; t < 2000; ++t)
        ASSERT_LE (Access::stepGain (*engine, 1.0), 1.0);
    EXPECT_EQ (Access::channel (*engine, 0).gain, 1.0);
}

TEST (GainComputer, ReleasesReachExactlyOne)
{
    for (bool autoRelease : { false, true })
    {
        SCOPED_TRACE (autoRelease);
        GainSetup s;
        s.holdWindow = 5;
        s.avgLength1 = 3;
        s.avgLength2 = 2;
        s.autoRelease = autoRelease;
        s.releaseCoeff = 1.0 - std::exp (-1.0 / (sr * 0.01));
        s.followerFallCoeff = 1.0 - std::exp (-1.0 / (0.01 * sr));
        s.followerRiseCoeff = 1.0 - std::exp (-1.0 / (0.4 * sr));
        auto engine = gainEngine (s);

        for (int t = 0; t < 4800; ++t)
            Access::stepGain (*engine, 0.1);
        const auto& c = Access::channel (*engine, 0);
        if (autoRelease)
        {
            EXPECT_LT (c.follower, 0.2);
        }
        else
        {
            EXPECT_EQ (c.follower, 1.0);
        }

        double g = 0.0;
        for (int t = 0; t < 48000 * 20; ++t)
        {
            g = Access::stepGain (*engine, 1.0);
            if (! autoRelease)
            {
                ASSERT_EQ (c.follower, 1.0);
            }
        }
        EXPECT_EQ (c.follower, 1.0);
        EXPECT_EQ (c.held, 1.0);
        EXPECT_EQ (g, 1.0);
    }
}

TEST (GainComputer, NeverAboveOneNorAboveTheRequestOfTheLeavingSample)
{
    // For random settings and requests, the gain for the sample leaving the look-ahead (entered
    // L = q + S samples earlier) is at most that sample's request: the ramp arrives in time.
    limit::test::Noise noise (7);
    for (int run = 0; run < 40; ++run)
    {
        const int S = 1 + (int) ((noise.uniform() + 1.0) * 100.0);
        const bool two = run % 2 == 0 && S > 3;
        const int S1 = two ? (S + 2) / 2 : S;
        const int S2 = two ? S - S1 + 1 : 1;
        const int q = (int) ((noise.uniform() + 1.0) * 150.0);
        const double T = 0.001 + (noise.uniform() + 1.0) * 0.5;
        GainSetup s;
        s.requestDelay = q;
        s.holdWindow = S + 2 + (run % 3 == 0 ? 72 : 0);
        s.avgLength1 = S1;
        s.avgLength2 = S2;
        s.autoRelease = run % 4 < 2;
        s.vintageRelease = run % 5 == 0;
        const double Tf = s.autoRelease ? std::max (0.2 * T, 0.0005) : T;
        s.releaseCoeff = 1.0 - std::exp (-1.0 / (sr * Tf));
        s.vintageFactor = std::pow (10.0, 6.0 / (sr * Tf) / 20.0);
        s.vintageFloorCoeff = 1.0 - std::exp (-1.0 / (sr * Tf * 4.0));
        s.followerFallCoeff = 1.0 - std::exp (-1.0 / (std::min (std::max (0.4 * T, 0.01), 0.1) * sr));
        s.followerRiseCoeff = 1.0 - std::exp (-1.0 / (std::min (std::max (8.0 * T, 0.4), 8.0) * sr));
        auto engine = gainEngine (s);
        SCOPED_TRACE (testing::Message() << "run " << run << " S " << S << " q " << q);

        const int L = q + S;
        std::vector<double> requests;
        for (int t = 0; t < 20000; ++t)
        {
            double r = 1.0;
            const double u = noise.uniform();
            if (u > 0.97)
                r = 0.01 + (noise.uniform() + 1.0) * 0.495;
            else if (u > 0.9)
                r = 1.0 - 1e-12 * (noise.uniform() + 1.0);
            requests.push_back (r);
            const double g = Access::stepGain (*engine, r);
            ASSERT_LE (g, 1.0) << t;
            ASSERT_GT (g, 0.0) << t;
            if (t >= L)
            {
                ASSERT_LE (g, requests[(size_t) (t - L)] * (1.0 + 1e-12)) << t;
            }
        }
        if (S2 == 1)
        {
            const auto& c = Access::channel (*engine, 0);
            EXPECT_EQ (c.sum2, 1.0);
            EXPECT_EQ (c.pos2, 0);
        }
    }
}
} // namespace

namespace
{
limit::GainChannel clearedChannel (int ringSize, int length1, int length2)
{
    limit::GainChannel c;
    c.requests.assign ((size_t) ringSize, 1.0);
    c.queueValues.assign ((size_t) ringSize, 0.0);
    c.queueTimes.assign ((size_t) ringSize, 0);
    c.average1.assign ((size_t) ringSize, 1.0);
    c.average2.assign ((size_t) ringSize, 1.0);
    c.sum1 = length1;
    c.sum2 = length2;
    return c;
}

bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }
} // namespace

TEST (GainComputer, ChannelsAlikeTakeTheLeftChannelsResultsBitForBit)
{
    // Both channels alike and given the same requests (full link): the right channel takes the
    // left's results. Against both channels run in full: the same gains and the same state, also
    // after the requests part and the channels run on their own.
    const int ringSize = 1024, length1 = 37, length2 = 36;
    const limit::GainSettings s { ringSize - 1, 4, 146, length1, length2, 1.0 / length1, 1.0 / length2,
                                  true, false, 1.0 - std::exp (-1.0 / (sr * 0.03)), 1.0, 0.0,
                                  1.0 - std::exp (-1.0 / (0.06 * sr)), 1.0 - std::exp (-1.0 / (1.2 * sr)) };

    limit::GainChannel fastL = clearedChannel (ringSize, length1, length2), fastR = fastL;
    limit::GainChannel fullL = fastL, fullR = fastL;
    bool alike = true;

    std::mt19937 rng (5);
    std::uniform_int_distribution<int> length (1, 128);
    std::uniform_real_distribution<double> level (0.2, 1.0);
    int64_t clock = 0;
    for (int chunk = 0; chunk < 400; ++chunk)
    {
        const int n = length (rng);
        const bool split = chunk >= 300; // from here on the requests differ between the channels
        double reqL[128], reqR[128];
        for (int i = 0; i < n; ++i)
        {
            reqL[i] = (rng() % 16 == 0) ? level (rng) : 1.0;
            reqR[i] = split && (rng() % 4 == 0) ? level (rng) : reqL[i];
        }

        double gFastL[128], gFastR[128], gFullL[128], gFullR[128];
        limit::GainComputer::gainsFor (fastL, fastR, s, clock, reqL, reqR, n, gFastL, gFastR, alike);
        bool never = false;
        limit::GainComputer::gainsFor (fullL, fullR, s, clock, reqL, reqR, n, gFullL, gFullR, never);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_TRUE (sameBits (gFastL[i], gFullL[i])) << chunk << " " << i;
            ASSERT_TRUE (sameBits (gFastR[i], gFullR[i])) << chunk << " " << i;
        }
        clock += n;
        if (! split)
        {
            ASSERT_TRUE (alike) << chunk;
        }

        for (const auto* pair : { &fastR, &fastL })
        {
            const auto& fast = *pair;
            const auto& full = pair == &fastR ? fullR : fullL;
            ASSERT_EQ (fast.queueHead, full.queueHead);
            ASSERT_EQ (fast.queueTail, full.queueTail);
            ASSERT_EQ (fast.pos1, full.pos1);
            ASSERT_EQ (fast.pos2, full.pos2);
            ASSERT_TRUE (sameBits (fast.held, full.held) && sameBits (fast.follower, full.follower)
                         && sameBits (fast.gain, full.gain) && sameBits (fast.sum1, full.sum1)
                         && sameBits (fast.sum2, full.sum2)) << chunk;
            for (int64_t q = full.queueHead; q < full.queueTail; ++q)
                ASSERT_TRUE (sameBits (fast.queueValues[(size_t) (q & (ringSize - 1))],
                                       full.queueValues[(size_t) (q & (ringSize - 1))])) << chunk;
            for (int k = 0; k < ringSize; ++k)
                ASSERT_TRUE (sameBits (fast.requests[(size_t) k], full.requests[(size_t) k])) << chunk;
            for (int k = 0; k < length1; ++k)
                ASSERT_TRUE (sameBits (fast.average1[(size_t) k], full.average1[(size_t) k])) << chunk;
            for (int k = 0; k < length2; ++k)
                ASSERT_TRUE (sameBits (fast.average2[(size_t) k], full.average2[(size_t) k])) << chunk;
        }
    }
    EXPECT_FALSE (alike);
}
