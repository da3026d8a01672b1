// The limiter's pre-clip stage, driven sample by sample on a prepared engine, and once through the
// whole engine to show that the stage's delay is the one the engine reports.

#include "limit/Clippers.h"
#include "limit/LimiterEngine.h"
#include "limit/LimiterParams.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace limit
{
struct EngineTestAccess
{
    Engine& e;

    void step (int mode, double& a, double& b, const Engine::PunchConstants& p, double& clipMin)
    {
        e.preClipStep (mode, a, b, p, clipMin);
    }
    void clearClip() { e.clearClip(); }
    AdaaState& soft (int i) { return e.softAdaa[i]; }
    AdaaState& hard (int i) { return e.hardAdaa[i]; }
    double punchEnvelope() const { return e.punchEnvelope; }
    int preClipPos() const { return e.preClipPos; }
};
} // namespace limit

namespace
{
using limit::AdaaState;
using limit::Engine;
using limit::EngineTestAccess;

constexpr double pi = 3.14159265358979323846;
constexpr double rate = 48000.0;
constexpr int stageDelay = 81;

Engine::PunchConstants punchAt (double sr)
{
    Engine::PunchConstants p;
    p.holdSamples = static_cast<int32_t> (std::lround (0.01 * sr));
    p.peakDecay = 1.0 - std::exp (-1.0 / (sr * 0.03));
    p.envelopeAttack = 1.0 - std::exp (-1.0 / (sr * 0.002));
    p.envelopeRelease = 1.0 - std::exp (-1.0 / (sr * 0.06));
    return p;
}

struct Stage : ::testing::Test
{
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    EngineTestAccess access { *engine };
    Engine::PunchConstants punch = punchAt (rate);

    void SetUp() override { static_cast<qx::Engine&> (*engine).prepare (rate, 512, 2); }

    struct Run
    {
        std::vector<double> left, right;
        double clipMin = 1.0;
    };

    Run run (int mode, const std::vector<double>& left, const std::vector<double>& right)
    {
        Run r;
        for (size_t n = 0; n < left.size(); ++n)
        {
            double a = left[n], b = right[n];
            access.step (mode, a, b, punch, r.clipMin);
            r.left.push_back (a);
            r.right.push_back (b);
        }
        return r;
    }
};

std::vector<double> sine (double hz, double amplitude, int count, double phase = 0.0)
{
    std::vector<double> s (static_cast<size_t> (count));
    for (int n = 0; n < count; ++n)
        s[static_cast<size_t> (n)] = amplitude * std::sin (2.0 * pi * hz / rate * n + phase);
    return s;
}

void expectExactDelay (const std::vector<double>& out, const std::vector<double>& in, const char* what)
{
    for (size_t n = 0; n < out.size(); ++n)
    {
        const double expected = n >= stageDelay ? in[n - stageDelay] : 0.0;
        ASSERT_EQ (out[n], expected) << what << " at " << n;
    }
}

TEST_F (Stage, QuietSignalsPassAsAnExactDelay)
{
    // 4x points inside half the ceiling (soft) and inside the ceiling (transient): nothing is cut.
    struct Case { int mode; double amplitude; const char* what; };
    const Case cases[] = {
        { 1, 0.45, "soft" },
        { 2, 0.95, "transient" },
        { 3, 30.0, "delay only" },
    };
    for (const auto& c : cases)
    {
        access.clearClip();
        const auto l = sine (1000.0, c.amplitude, 3000);
        const auto r = sine (1700.0, c.amplitude * 0.7, 3000, 1.0);
        const auto out = run (c.mode, l, r);
        expectExactDelay (out.left, l, c.what);
        expectExactDelay (out.right, r, c.what);
        EXPECT_EQ (out.clipMin, 1.0) << c.what;
    }
}

TEST_F (Stage, SoftClipperSettlesOnTheCurve)
{
    const std::vector<double> in (2000, 0.8);
    const auto out = run (1, in, std::vector<double> (2000, -0.8));
    EXPECT_NEAR (out.left.back(), limit::softClip (0.8), 1e-12);
    EXPECT_NEAR (out.left.back(), 0.7893614637784709, 1e-12);
    EXPECT_NEAR (out.right.back(), -0.7893614637784709, 1e-12);
    EXPECT_NEAR (out.clipMin, 0.98670, 1e-5);
    EXPECT_NEAR (-20.0 * std::log10 (out.clipMin), 0.116, 0.001);
}

TEST_F (Stage, SoftClipperKeepsLoudSinesUnderItsCeiling)
{
    // Driven 6 dB over the ceiling, the soft curve's output stays well under 1.4 and above 1.
    const auto l = sine (997.0, 2.0, 9600);
    const auto out = run (1, l, l);
    double peak = 0.0;
    for (size_t n = 2000; n < out.left.size(); ++n)
        peak = std::max (peak, std::fabs (out.left[n]));
    EXPECT_GT (peak, 1.0);
    EXPECT_LT (peak, 1.4);
    EXPECT_NEAR (out.clipMin, limit::softClip (2.0) / 2.0, 1e-3);
}

TEST_F (Stage, TransientClipperShavesTheOnsetOfABurstOnly)
{
    // Silence, then a lasting level of 2 (6 dB over the ceiling) in both channels.
    std::vector<double> in (4000, 0.0);
    std::fill (in.begin() + 100, in.end(), 2.0);
    const auto out = run (2, in, in);

    EXPECT_NEAR (out.clipMin, limit::transientGain, 1e-12);
    EXPECT_NEAR (-20.0 * std::log10 (out.clipMin), 3.9994, 0.0001);

    // The onset is cut, the cut shrinks as the envelope rises towards 2 (2 ms time constant).
    const size_t onset = 100 + stageDelay;
    EXPECT_LT (out.left[onset + 40], 1.8);
    EXPECT_GT (out.left[onset + 40], 0.631 * 2.0 - 0.1);
    EXPECT_NEAR (out.left.back(), 2.0, 1e-3);
    EXPECT_GT (access.punchEnvelope(), 1.99);
    for (size_t n = 0; n < out.left.size(); ++n)
        ASSERT_EQ (out.left[n], out.right[n]) << "equal channels are cut alike, at " << n;
}

TEST_F (Stage, LinkedClipTurnsTheQuieterChannelDownByTheSameFraction)
{
    // A short 3 kHz hit at 2.0 on the left, the same shape at half size on the right: the right
    // is turned down by the left's ratio, so it stays half of the left.
    std::vector<double> l (1500, 0.0), r (1500, 0.0);
    for (int n = 200; n < 440; ++n)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (n - 200) / 240.0);
        l[static_cast<size_t> (n)] = 2.0 * w * std::sin (2.0 * pi * 3000.0 / rate * n);
        r[static_cast<size_t> (n)] = 0.5 * l[static_cast<size_t> (n)];
    }
    const auto out = run (2, l, r);
    EXPECT_LT (out.clipMin, 0.9);

    double largestCut = 0.0, worst = 0.0;
    for (size_t n = stageDelay; n < out.left.size(); ++n)
    {
        largestCut = std::max (largestCut, std::fabs (out.left[n] - l[n - stageDelay]));
        worst = std::max (worst, std::fabs (out.right[n] - 0.5 * out.left[n]));
    }
    EXPECT_GT (largestCut, 0.2);
    EXPECT_LT (worst, 0.01 * largestCut);

    // Swapped sides: the same, mirrored (prepare clears the follower too).
    static_cast<qx::Engine&> (*engine).prepare (rate, 512, 2);
    const auto swapped = run (2, r, l);
    for (size_t n = 0; n < out.left.size(); ++n)
        ASSERT_NEAR (swapped.right[n], out.left[n], 1e-12) << n;
}

TEST_F (Stage, SwitchingBetweenSoftAndTransientClearsNothing)
{
    const auto l = sine (500.0, 1.5, 1200);
    const std::vector<double> first (l.begin(), l.begin() + 600), second (l.begin() + 600, l.end());
    const auto before = run (1, first, first);
    const AdaaState softBefore = access.soft (0);
    const int posBefore = access.preClipPos();

    const auto after = run (2, second, second);
    EXPECT_EQ (access.preClipPos(), (posBefore + 600) & 255);
    // The soft states stopped advancing; the transient states took over.
    EXPECT_EQ (access.soft (0).lastInput, softBefore.lastInput);
    EXPECT_EQ (access.soft (0).slopePos, softBefore.slopePos);
    EXPECT_TRUE (access.hard (0).primed);
    // No restart: the output runs on across the switch without a jump.
    double jump = std::fabs (after.left[0] - before.left.back());
    for (size_t n = 1; n < after.left.size(); ++n)
        jump = std::max (jump, std::fabs (after.left[n] - after.left[n - 1]));
    EXPECT_LT (jump, 0.25);
}

TEST_F (Stage, StepAllocatesNothing)
{
    const auto l = sine (2000.0, 3.0, 4096);
    double clipMin = 1.0, acc = 0.0;
    veyra::test::AllocationCounter counter;
    for (int mode = 1; mode <= 3; ++mode)
    {
        for (const double x : l)
        {
            double a = x, b = -0.5 * x;
            access.step (mode, a, b, punch, clipMin);
            acc += a + b;
        }
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_TRUE (std::isfinite (acc));
}

// ---- through the whole engine ----

struct EngineOutput
{
    std::vector<float> left, right;
    int latency = 0;
};

EngineOutput runEngine (int style, const std::vector<float>& l, const std::vector<float>& r, float gainDb)
{
    auto engine = std::make_unique<Engine>();
    qx::Engine& e = *engine;
    std::vector<float> params;
    for (const auto& spec : limit::makeLimiterParams())
        params.push_back (spec.defaultValue);
    params[limit::param::style] = static_cast<float> (style);
    params[limit::param::gain] = gainDb;
    params[limit::param::ceiling] = 0.0f;

    e.prepare (rate, 256, 2);
    EngineOutput out;
    out.latency = e.latencyFor (params.data());

    std::vector<float> bl (256), br (256);
    float* ptrs[2] = { bl.data(), br.data() };
    const qx::HostInfo host;
    for (size_t pos = 0; pos < l.size(); pos += 256)
    {
        const int n = static_cast<int> (std::min<size_t> (256, l.size() - pos));
        std::copy_n (l.begin() + static_cast<std::ptrdiff_t> (pos), n, bl.begin());
        std::copy_n (r.begin() + static_cast<std::ptrdiff_t> (pos), n, br.begin());
        juce::AudioBuffer<float> buffer (ptrs, 2, n);
        e.process (buffer, params.data(), host);
        out.left.insert (out.left.end(), bl.begin(), bl.begin() + n);
        out.right.insert (out.right.end(), br.begin(), br.begin() + n);
    }
    EXPECT_EQ (e.latencySamples(), out.latency);
    return out;
}

TEST (PreClipThroughEngine, QuietSignalLeavesAtTheReportedLatency)
{
    // Punch (1) and Loud (2) add the stage's 81 samples to 72 + 98 at 48 kHz.
    for (const int style : { 1, 2 })
    {
        std::vector<float> l (6000), r (6000);
        for (size_t n = 0; n < l.size(); ++n)
        {
            l[n] = static_cast<float> (0.4 * std::sin (2.0 * pi * 1000.0 / rate * n));
            r[n] = static_cast<float> (0.3 * std::sin (2.0 * pi * 440.0 / rate * n));
        }
        const auto out = runEngine (style, l, r, 0.0f);
        EXPECT_EQ (out.latency, 72 + 98 + stageDelay) << style;
        for (size_t n = 0; n < out.left.size(); ++n)
        {
            const size_t d = static_cast<size_t> (out.latency);
            const float el = n >= d ? l[n - d] : 0.0f;
            const float er = n >= d ? r[n - d] : 0.0f;
            ASSERT_NEAR (out.left[n], el, 1e-6f) << "style " << style << " at " << n;
            ASSERT_NEAR (out.right[n], er, 1e-6f) << "style " << style << " at " << n;
        }
    }
}
} // namespace
