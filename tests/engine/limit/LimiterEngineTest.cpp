#include "EngineTestAccess.h"
#include "LimiterTestSupport.h"
#include "LockCounter.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace
{
using limit::Engine;
using Access = limit::EngineTestAccess;
namespace param = limit::param;
using namespace limit::test;

using Params = std::array<float, param::count>;

Params withStyle (int style)
{
    auto p = defaultParams();
    p[param::style] = (float) style;
    return p;
}

//==================================================================================================
// Latency and set-up

TEST (LimiterLatency, ReportedLatencyFollowsLookAheadTruePeakAndStage)
{
    const struct
    {
        double sr;
        float look;
        float tp;
        int style;
        int latency;
    } cases[] = {
        { 44100.0, 1.5f, 1.0f, 0, 164 },
        { 48000.0, 1.5f, 1.0f, 0, 170 },
        { 96000.0, 1.5f, 1.0f, 0, 242 },
        { 48000.0, 1.5f, 1.0f, 1, 251 },  // Punch: + 81
        { 48000.0, 1.5f, 1.0f, 2, 251 },  // Loud: + 81
        { 48000.0, 1.5f, 1.0f, 3, 170 },  // Smooth: no stage
        { 48000.0, 1.5f, 1.0f, 4, 170 },  // Vintage: no stage
        { 48000.0, 10.0f, 1.0f, 1, 659 }, // 480 + 98 + 81
        { 48000.0, 1.5f, 0.0f, 0, 72 },
        { 44100.0, 0.1f, 0.0f, 0, 4 },    // floor of 4 (4.41 rounds to 4)
        { 48000.0, 0.1f, 0.0f, 0, 5 },
        { 8000.0, 0.1f, 0.0f, 0, 4 },     // 0.8 samples, raised to the floor
        { 44100.0, 0.1f, 1.0f, 2, 183 },
        { 192000.0, 10.0f, 1.0f, 2, 2099 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sr << " Hz, look " << c.look << ", tp " << c.tp << ", style " << c.style);
        auto p = withStyle (c.style);
        p[param::look] = c.look;
        p[param::truePeak] = c.tp;

        Engine engine;
        engine.prepare (c.sr, 512, 2);
        EXPECT_EQ (engine.latencySamples(), 0);
        EXPECT_EQ (engine.latencyFor (p.data()), c.latency);
        EXPECT_EQ (engine.latencySamples(), c.latency);
        // After prepare and before the first chunk nothing is in force yet.
        EXPECT_EQ (Access::lookInForce (engine), 0);
        EXPECT_FALSE (Access::truePeakInForce (engine));
        EXPECT_FALSE (Access::preClipInForce (engine));
    }
}

TEST (LimiterLatency, RingsWindowsAndBlocksPerSampleRate)
{
    const struct { double sr; int ring, topWindow, block; } cases[] = {
        { 8000.0, 256, 85, 200 },
        { 44100.0, 1024, 175, 1103 },
        { 48000.0, 1024, 185, 1200 },
        { 96000.0, 2048, 305, 2400 },
        { 192000.0, 4096, 545, 4800 },
    };

    {
        Engine built; // the values of 48000 Hz before any prepare
        EXPECT_EQ (Access::ringSize (built), 1024);
        EXPECT_EQ (Access::topWindow (built), 185);
        EXPECT_EQ (Access::blockLength (built), 1200);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sr);
        Engine engine;
        engine.prepare (c.sr, 512, 2);
        EXPECT_EQ (Access::ringSize (engine), c.ring);
        EXPECT_EQ (Access::topWindow (engine), c.topWindow);
        EXPECT_EQ (Access::blockLength (engine), c.block);
    }
}

TEST (LimiterLatency, ResetKeepsTheSettingsThatFitTheAppliedLatency)
{
    Engine engine;
    engine.prepare (48000.0, 512, 2);

    // Applied 170 with true peak in force; true peak now off (wanted total 72): nothing moves
    // until the frame has switched to 72.
    auto p = defaultParams();
    p[param::truePeak] = 0.0f;
    Access::setParams (engine, p.data());
    Access::setInForce (engine, 72, true, false);
    Access::setAppliedLatency (engine, 170);
    Access::onReset (engine);
    EXPECT_EQ (Access::lookInForce (engine), 72);
    EXPECT_TRUE (Access::truePeakInForce (engine));
    EXPECT_FALSE (Access::preClipInForce (engine));

    Access::setAppliedLatency (engine, 72);
    Access::onReset (engine);
    EXPECT_EQ (Access::lookInForce (engine), 72);
    EXPECT_FALSE (Access::truePeakInForce (engine));

    // Applied 60 with both flags in force: 60 - 81 < 4 drops the stage, 60 - 98 < 4 true peak.
    p = withStyle (1);
    Access::setParams (engine, p.data());
    Access::setInForce (engine, 72, true, true);
    Access::setAppliedLatency (engine, 60);
    Access::onReset (engine);
    EXPECT_FALSE (Access::preClipInForce (engine));
    EXPECT_FALSE (Access::truePeakInForce (engine));
    EXPECT_EQ (Access::lookInForce (engine), 60);

    // Applied 251 with the stage and true peak in force, Transparent wanted (170): both stay.
    p = defaultParams();
    Access::setParams (engine, p.data());
    Access::setInForce (engine, 72, true, true);
    Access::setAppliedLatency (engine, 251);
    Access::onReset (engine);
    EXPECT_TRUE (Access::preClipInForce (engine));
    EXPECT_TRUE (Access::truePeakInForce (engine));
    EXPECT_EQ (Access::lookInForce (engine), 72);
    Access::setParams (engine, nullptr);
}

//==================================================================================================
// Signal path

/** The input delayed by the reported latency, compared sample by sample after a settling time. */
void expectDelayedCopy (const Stereo& in, const Stereo& out, int latency, size_t from, float tolerance)
{
    int mismatches = 0;
    for (size_t n = std::max (from, (size_t) latency); n < in.size() && mismatches < 5; ++n)
    {
        const float l = in.left[n - (size_t) latency], r = in.right[n - (size_t) latency];
        if (std::fabs (out.left[n] - l) > tolerance || std::fabs (out.right[n] - r) > tolerance)
        {
            ADD_FAILURE() << "sample " << n << ": " << out.left[n] << " / " << out.right[n]
                          << " expected " << l << " / " << r;
            ++mismatches;
        }
    }
}

TEST (LimiterSignal, BelowTheCeilingTheOutputIsTheInputDelayedByTheLatency)
{
    // -20 dBFS with GAIN 0: nothing is limited or clipped in any style; the output is the input,
    // sample-exact at the reported latency.
    for (double sr : { 44100.0, 48000.0, 96000.0 })
    {
        for (int style = 0; style < limit::styleCount; ++style)
        {
            SCOPED_TRACE (testing::Message() << sr << " Hz, " << limit::styleTable[style].name);
            auto p = withStyle (style);
            p[param::gain] = 0.0f;
            auto engine = preparedEngine (sr, p.data());
            const int latency = engine->latencySamples();

            auto in = sine (997.0, sr, 0.1, (size_t) (0.25 * sr));
            for (size_t n = 0; n < in.size(); ++n)
                in.right[n] = (float) (0.1 * std::sin (2.0 * pi * 331.0 * (double) n / sr));
            const auto out = render (*engine, in, p.data(), 256);

            EXPECT_EQ (engine->latencySamples(), latency);
            for (int n = 0; n < latency; ++n)
                ASSERT_EQ (out.left[(size_t) n], 0.0f) << n;
            expectDelayedCopy (in, out, latency, 0, 2e-8f);

            const auto report = reportOf (*engine);
            EXPECT_EQ ((double) report["gr"], 0.0);
            EXPECT_EQ ((double) report["clip"], 0.0);
            EXPECT_EQ ((int) report["safety"], 0);
        }
    }
}

TEST (LimiterSignal, BypassGivesTheDelayedInput)
{
    auto p = defaultParams();
    p[param::gain] = 18.0f;
    p[param::bypass] = 1.0f;
    auto engine = preparedEngine (48000.0, p.data());
    const auto in = pinkWithKicks (48000.0, 24000, 3);
    const auto out = render (*engine, in, p.data(), 300);
    expectDelayedCopy (in, out, 170, 0, 0.0f);
}

TEST (LimiterSignal, RequestsFollowTheKneeCurveExactly)
{
    // Hard knee: 1 up to the ceiling, 1 / peak above. Inside a knee of c dB: the curve
    // 10^(-(x^2) / (4 c) / 20), x = 20 log10 (peak) + c, formed in that order, meeting 1 at kLo and
    // 1 / peak at kHi.
    const auto curve = [] (double p, double c)
    {
        const double x = 20.0 * std::log10 (p) + c;
        return std::pow (10.0, -(x * x) / (4.0 * c) / 20.0);
    };
    const struct
    {
        double peak, knee, expected;
    } cases[] = {
        { 0.5, 0.0, 1.0 },
        { 1.0, 0.0, 1.0 },
        { 1.25, 0.0, 1.0 / 1.25 },
        { std::pow (10.0, -3.0 / 20.0), 3.0, 1.0 },
        { 1.0, 3.0, curve (1.0, 3.0) },
        { 0.8, 3.0, curve (0.8, 3.0) },
        { 1.1, 3.0, curve (1.1, 3.0) },
        { 1.3, 3.0, curve (1.3, 3.0) },
        { 1.0 / std::pow (10.0, -3.0 / 20.0), 3.0, std::pow (10.0, -3.0 / 20.0) },
        { 2.0, 3.0, 0.5 },
        { 0.9, 1.5, curve (0.9, 1.5) },
        { 1.07, 1.5, curve (1.07, 1.5) },
        { 1.15, 1.5, curve (1.15, 1.5) },
    };
    for (const auto& t : cases)
        EXPECT_EQ (Access::requestFor (t.peak, t.knee), t.expected) << t.peak << " in a knee of " << t.knee;
    EXPECT_EQ (Access::requestFor (1.0, 3.0), std::pow (10.0, -0.75 / 20.0));
}

TEST (LimiterSignal, SteadyLevelsMeetTheKneeAndTheLink)
{
    // DC in units of the ceiling (GAIN 0, CEILING 0, true peak off, so the peak is the sample):
    // once settled the output is level x request, with the knee of the style and the stereo link.
    const struct
    {
        int style;
        float link;
        float left, right;
        double outLeft, outRight;
    } cases[] = {
        { 0, 100.0f, 0.5f, 0.5f, 0.5, 0.5 },
        { 0, 100.0f, 2.0f, 2.0f, 1.0, 1.0 },
        { 0, 100.0f, 2.0f, 0.5f, 1.0, 0.25 },   // linked: the right is turned down as the left
        { 0, 0.0f, 2.0f, 0.5f, 1.0, 0.5 },      // unlinked
        { 0, 50.0f, 2.0f, 0.5f, 1.0, 0.375 },   // half way: request 0.75 on the right
        { 3, 100.0f, 1.0f, 1.0f, std::pow (10.0, -0.75 / 20.0), std::pow (10.0, -0.75 / 20.0) },
        { 3, 100.0f, (float) std::pow (10.0, -3.5 / 20.0), (float) std::pow (10.0, -3.5 / 20.0),
          std::pow (10.0, -3.5 / 20.0), std::pow (10.0, -3.5 / 20.0) },
        { 3, 100.0f, 2.0f, 2.0f, 1.0, 1.0 },
        { 4, 100.0f, 1.0f, 1.0f, std::pow (10.0, -0.375 / 20.0), std::pow (10.0, -0.375 / 20.0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << limit::styleTable[c.style].name << " link " << c.link
                                         << " " << c.left << " / " << c.right);
        auto p = withStyle (c.style);
        p[param::gain] = 0.0f;
        p[param::ceiling] = 0.0f;
        p[param::truePeak] = 0.0f;
        p[param::link] = c.link;
        auto engine = preparedEngine (48000.0, p.data());

        Stereo in (48000);
        std::fill (in.left.begin(), in.left.end(), c.left);
        std::fill (in.right.begin(), in.right.end(), c.right);
        const auto out = render (*engine, in, p.data(), 128);
        EXPECT_NEAR (out.left.back(), (float) (c.outLeft), 2e-6);
        EXPECT_NEAR (out.right.back(), (float) (c.outRight), 2e-6);
    }
}

TEST (LimiterSignal, MatchLeavesUnlimitedSignalAtItsInputLevel)
{
    auto p = defaultParams(); // GAIN 6, CEILING -1
    auto engine = preparedEngine (48000.0, p.data());
    engine->handleMessage (juce::JSON::parse (R"({"type":"set","k":"match","v":true})"));
    EXPECT_TRUE (Access::matchOutput (*engine));

    auto in = sine (440.0, 48000.0, 0.05, 12000);
    const auto out = render (*engine, in, p.data(), 128);
    expectDelayedCopy (in, out, 170, 0, 2e-8f);
}

TEST (LimiterSignal, LatencyChangeWhileRunningStaysAligned)
{
    // Switching true peak off moves the latency from 170 to 72 behind the frame's fade; after it
    // the output is again the input, aligned at the new latency. A change whose total stays the
    // same (look-ahead 98 samples longer while true peak goes off) is taken up at once.
    auto p = defaultParams();
    p[param::gain] = 0.0f;
    auto engine = preparedEngine (48000.0, p.data());
    auto in = sine (997.0, 48000.0, 0.1, 48000);
    render (*engine, Stereo (4800), p.data(), 128);

    p[param::truePeak] = 0.0f;
    const auto out = render (*engine, in, p.data(), 128);
    EXPECT_EQ (engine->latencySamples(), 72);
    EXPECT_EQ (Access::lookInForce (*engine), 72);
    EXPECT_FALSE (Access::truePeakInForce (*engine));
    expectDelayedCopy (in, out, 72, 12000, 2e-8f);

    p[param::look] = 170.0f / 48.0f;
    p[param::truePeak] = 0.0f;
    auto engine2 = preparedEngine (48000.0, defaultParams().data());
    auto p0 = defaultParams();
    p0[param::gain] = 0.0f;
    render (*engine2, Stereo (4800), p0.data(), 128);
    p[param::gain] = 0.0f;
    const auto out2 = render (*engine2, in, p.data(), 128);
    EXPECT_EQ (engine2->latencySamples(), 170);
    EXPECT_EQ (Access::lookInForce (*engine2), 170);
    expectDelayedCopy (in, out2, 170, 0, 2e-8f);
}

TEST (LimiterSignal, LatencySwitchBringsTheSoundBackWithoutAStep)
{
    // Look-ahead 1.5 -> 3 ms under a 100 Hz sine at 0.5 (below the ceiling): the frame fades out,
    // switches, waits for the new delay to fill and fades in. Whatever the host's block sizes, no
    // output step may exceed the sine's own largest step (the fades are slower than the sine).
    for (const double sr : { 44100.0, 48000.0 })
    {
        const auto in = sine (100.0, sr, 0.5, (size_t) (0.6 * sr));
        double ownStep = 0.0;
        for (size_t n = 1; n < in.size(); ++n)
            ownStep = std::max (ownStep, (double) std::fabs (in.left[n] - in.left[n - 1]));
        const int newLatency = (int) std::lround (0.003 * sr) + 98;

        const int fixedSizes[] = { 1, 128, 129, 300, 441, 0 }; // 0: random sizes
        for (const int size : fixedSizes)
        {
            auto p = defaultParams();
            p[param::gain] = 0.0f;
            auto engine = preparedEngine (sr, p.data(), 1024);
            Stereo out = in;
            Noise sizes ((uint64_t) size + 3);
            const qx::HostInfo host;
            for (size_t pos = 0; pos < out.size();)
            {
                if ((double) pos >= 0.1 * sr)
                    p[param::look] = 3.0f;
                const int wanted = size > 0 ? size : 1 + (int) (0.5 * (sizes.uniform() + 1.0) * 600.0);
                const int n = (int) std::min ((size_t) wanted, out.size() - pos);
                float* channels[2] = { out.left.data() + pos, out.right.data() + pos };
                juce::AudioBuffer<float> buffer (channels, 2, n);
                engine->process (buffer, p.data(), host);
                pos += (size_t) n;
            }
            ASSERT_EQ (engine->latencySamples(), newLatency) << sr << " Hz, blocks of " << size;

            double largestStep = 0.0;
            for (size_t n = 1; n < out.size(); ++n)
                for (const auto* channel : { &out.left, &out.right })
                    largestStep = std::max (largestStep, (double) std::fabs ((*channel)[n] - (*channel)[n - 1]));
            EXPECT_LE (largestStep, ownStep) << sr << " Hz, blocks of " << size << " (0: random)";

            // Afterwards the output is the input again, at the new latency.
            expectDelayedCopy (in, out, newLatency, (size_t) (0.3 * sr), 2e-8f);
        }
    }
}

TEST (LimiterSignal, AttackRampAndWindowsPerSetting)
{
    // After one chunk: the ramp's split, the request delay and the hold window.
    const struct
    {
        double sr;
        int style;
        float attack, tp;
        int avg1, avg2, requestDelay, holdWindow;
    } cases[] = {
        { 48000.0, 0, 100.0f, 1.0f, 37, 36, 0, 146 },          // defaults: S = L = 72
        { 44100.0, 0, 100.0f, 1.0f, 34, 33, 0, 134 },          // L = 66, 1.5 ms = 66 samples of hold
        { 48000.0, 0, 100.0f, 0.0f, 37, 36, 0, 74 },           // no 1.5 ms hold without true peak
        { 48000.0, 1, 100.0f, 1.0f, 72, 1, 0, 146 },           // Punch: one average
        { 48000.0, 0, 0.0f, 1.0f, 2, 1, 70, 76 },              // attack 0: S = 2, one average
        { 48000.0, 3, 0.0f, 1.0f, 2, 1, 70, 76 },
        { 48000.0, 3, 100.0f / 70.0f, 1.0f, 3, 1, 69, 77 },    // S = 3: still one average
        { 48000.0, 0, 200.0f / 70.0f, 1.0f, 3, 2, 68, 78 },    // S = 4: two of 3 and 2
        { 48000.0, 0, 50.0f, 1.0f, 19, 19, 35, 111 },          // S = lround(35 + 2) = 37
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sr << " Hz, " << limit::styleTable[c.style].name << ", attack " << c.attack << ", tp " << c.tp);
        auto p = withStyle (c.style);
        p[param::attack] = c.attack;
        p[param::truePeak] = c.tp;
        auto engine = preparedEngine (c.sr, p.data());
        render (*engine, sine (1000.0, c.sr, 0.5, 128), p.data(), 128);
        EXPECT_EQ (Access::avgLength1 (*engine), c.avg1);
        EXPECT_EQ (Access::avgLength2 (*engine), c.avg2);
        EXPECT_EQ (Access::requestDelay (*engine), c.requestDelay);
        EXPECT_EQ (Access::holdWindow (*engine), c.holdWindow);
        EXPECT_EQ (Access::topCount (*engine), c.tp > 0.5f ? 128 : 0);
        EXPECT_EQ (Access::sampleCount (*engine), 128);
    }
}

TEST (LimiterSignal, LeavingAPreClipStyleKeepsItsDelayUntilTheSwitch)
{
    // Loud to Transparent (true peak on): until the frame has moved from 251 to 170 samples the
    // signal passes the stage's 81-sample delay alone and stays lined up with the dry path.
    auto p = withStyle (2);
    p[param::gain] = 0.0f;
    auto engine = preparedEngine (48000.0, p.data());
    const auto in = sine (997.0, 48000.0, 0.1, 48000);
    render (*engine, Stereo (4800), p.data(), 128);

    Stereo a (12000), b (in.size() - 12000);
    std::copy (in.left.begin(), in.left.begin() + 12000, a.left.begin());
    std::copy (in.right.begin(), in.right.begin() + 12000, a.right.begin());
    std::copy (in.left.begin() + 12000, in.left.end(), b.left.begin());
    std::copy (in.right.begin() + 12000, in.right.end(), b.right.begin());
    const auto outA = render (*engine, a, p.data(), 128);
    expectDelayedCopy (a, outA, 251, 0, 2e-8f);

    p[param::style] = 0.0f;
    // The first chunk after the change: still 251 samples, now faded by the frame's gate.
    Stereo c (128);
    std::copy (b.left.begin(), b.left.begin() + 128, c.left.begin());
    std::copy (b.right.begin(), b.right.begin() + 128, c.right.begin());
    const auto outC = render (*engine, c, p.data(), 128);
    EXPECT_TRUE (Access::preClipInForce (*engine));
    for (size_t n = 0; n < 128; ++n)
    {
        const float x = in.left[12000 + n - 251];
        EXPECT_LE (std::fabs (outC.left[n]), std::fabs (x) + 1e-8f) << n;
        EXPECT_GE (outC.left[n] * x, 0.0f) << n;
    }
    EXPECT_NEAR (outC.left[0], in.left[12000 - 251], 0.01f * std::fabs (in.left[12000 - 251]) + 1e-7f);

    Stereo d (b.size() - 128);
    std::copy (b.left.begin() + 128, b.left.end(), d.left.begin());
    std::copy (b.right.begin() + 128, b.right.end(), d.right.begin());
    const auto outD = render (*engine, d, p.data(), 128);
    EXPECT_FALSE (Access::preClipInForce (*engine));
    EXPECT_EQ (engine->latencySamples(), 170);
    expectDelayedCopy (d, outD, 170, 4800, 2e-8f);
}

TEST (LimiterSignal, DriveGlidesTowardsANewGain)
{
    auto p = defaultParams();
    p[param::gain] = 6.0f;
    auto engine = preparedEngine (48000.0, p.data());
    render (*engine, Stereo (128), p.data(), 128);
    const double ceiling = std::pow (10.0, -1.0 / 20.0);
    const double from = std::pow (10.0, 6.0f / 20.0) / ceiling;
    EXPECT_EQ (Access::driveGlide (*engine), from); // first chunk: at the target at once

    p[param::gain] = 12.0f;
    const double to = std::pow (10.0, 12.0f / 20.0) / ceiling;
    const double k = 1.0 - std::exp (-128.0 / (48000.0 * 0.02));
    render (*engine, Stereo (128), p.data(), 128);
    EXPECT_NEAR (Access::driveGlide (*engine), from + (to - from) * k, 1e-12);
    render (*engine, Stereo (48000), p.data(), 128);
    EXPECT_EQ (Access::driveGlide (*engine), to);
}

TEST (LimiterSignal, OutputDoesNotDependOnHowTheBlocksAreCut)
{
    // With steady settings every glide sits at its target, so each sample goes through the same
    // chain whatever the chunk around it: blocks of one sample (one pass per sample) and of 128
    // (each chunk worked in two passes) must give the same output bit for bit, in every style,
    // with and without true peak.
    const Stereo in = pinkWithKicks (48000.0, 12000, 5);
    for (int style = 0; style < limit::styleCount; ++style)
    {
        for (const float tp : { 0.0f, 1.0f })
        {
            for (const float attack : { 100.0f, 30.0f })
            {
                auto p = withStyle (style);
                p[param::gain] = 14.0f;
                p[param::truePeak] = tp;
                p[param::attack] = attack;
                p[param::link] = 60.0f;
                auto one = preparedEngine (48000.0, p.data());
                auto whole = preparedEngine (48000.0, p.data());
                auto odd = preparedEngine (48000.0, p.data());
                const Stereo a = render (*one, in, p.data(), 1);
                const Stereo b = render (*whole, in, p.data(), 128);
                const Stereo c = render (*odd, in, p.data(), 77);
                const bool same = a.left == b.left && a.right == b.right && a.left == c.left && a.right == c.right;
                EXPECT_TRUE (same) << "style " << style << ", tp " << tp << ", attack " << attack;
            }
        }
    }
}

//==================================================================================================
// Report and messages

TEST (LimiterReport, KeysFollowTheFramesAndTakeTheMeters)
{
    auto p = defaultParams();
    p[param::gain] = 12.0f;
    p[param::style] = 2.0f; // Loud: the clip meter moves too
    auto engine = preparedEngine (48000.0, p.data());

    {
        const auto silent = reportOf (*engine);
        const auto& props = silent.getDynamicObject()->getProperties();
        const char* keys[] = { "type", "inPk", "outPk", "latency", "load", "overruns", "sr", "live", "span",
                               "gr", "clip", "inLvl", "tpk", "lufsM", "lufsS", "lufsI", "safety" };
        ASSERT_EQ (props.size(), (int) std::size (keys));
        for (int i = 0; i < props.size(); ++i)
            EXPECT_EQ (props.getName (i).toString(), keys[i]);
        EXPECT_EQ ((double) silent["gr"], 0.0);
        EXPECT_EQ ((double) silent["lufsM"], -200.0);
        EXPECT_EQ ((double) silent["lufsI"], -200.0);
        EXPECT_TRUE (silent["safety"].isInt());
    }

    const auto in = pinkWithKicks (48000.0, 48000, 11);
    render (*engine, in, p.data(), 480);

    const auto first = reportOf (*engine);
    EXPECT_GT ((double) first["gr"], 3.0);
    EXPECT_LE ((double) first["gr"], 120.0);
    EXPECT_GT ((double) first["clip"], 0.1);
    EXPECT_NEAR ((double) first["inLvl"], std::pow (10.0, 12.0 / 20.0), 1e-5); // peak 1 after +12 dB
    EXPECT_GT ((double) first["tpk"], 0.5);
    EXPECT_LE ((double) first["tpk"], std::pow (10.0, -1.0 / 20.0) * 1.02);
    EXPECT_GT ((double) first["lufsM"], -20.0);
    EXPECT_GT ((double) first["lufsI"], -20.0);

    const auto second = reportOf (*engine);
    EXPECT_EQ ((double) second["gr"], 0.0);
    EXPECT_EQ ((double) second["clip"], 0.0);
    EXPECT_EQ ((double) second["inLvl"], 0.0);
    EXPECT_EQ ((double) second["tpk"], 0.0);
    EXPECT_EQ ((double) second["lufsM"], (double) first["lufsM"]);
    EXPECT_EQ ((double) second["lufsI"], (double) first["lufsI"]);
    EXPECT_EQ ((int) second["safety"], (int) first["safety"]);

    // "resetMeter" restarts only the integrated reading, from the next chunk on.
    engine->handleMessage (juce::JSON::parse (R"({"type":"resetMeter"})"));
    render (*engine, Stereo (128), p.data(), 128);
    const auto afterReset = reportOf (*engine);
    EXPECT_EQ ((double) afterReset["lufsI"], -200.0);
    EXPECT_NE ((double) afterReset["lufsM"], -200.0);
}

TEST (LimiterReport, OptionsAndMessages)
{
    Engine engine;
    Access::setOption (engine, "match", true);
    EXPECT_TRUE (Access::matchOutput (engine));
    Access::setOption (engine, "Match", false);
    EXPECT_TRUE (Access::matchOutput (engine));
    Access::setOption (engine, "match", juce::var());
    EXPECT_FALSE (Access::matchOutput (engine));

    const juce::var ignored[] = { juce::var(), juce::var (3), juce::var ("resetMeter"),
                                  juce::JSON::parse (R"({"type":"resetmeter"})"),
                                  juce::JSON::parse (R"({"kind":"resetMeter"})"),
                                  juce::JSON::parse (R"(["resetMeter"])") };
    for (const auto& m : ignored)
    {
        Access::onEngineMessage (engine, m);
        EXPECT_FALSE (Access::resetMeterRequest (engine)) << juce::JSON::toString (m);
    }
    Access::onEngineMessage (engine, juce::JSON::parse (R"({"type":"resetMeter"})"));
    EXPECT_TRUE (Access::resetMeterRequest (engine));

    // Neither prepare nor a reset touches the options.
    Access::setOption (engine, "match", true);
    engine.prepare (44100.0, 64, 2);
    EXPECT_TRUE (Access::matchOutput (engine));
    EXPECT_TRUE (Access::resetMeterRequest (engine));
}

//==================================================================================================
// Real time

TEST (LimiterRealTime, ProcessNeitherAllocatesNorLocks)
{
    {
        // The counters themselves see what they are meant to see.
        veyra::test::AllocationCounter allocations;
        LockCounter locks;
        std::mutex m;
        m.lock();
        m.unlock();
        auto p = std::make_unique<int> (1);
        EXPECT_EQ (locks.count(), 1u);
        EXPECT_EQ (allocations.count(), 1u);
    }

    constexpr int prepared = 512;
    for (int style = 0; style < limit::styleCount; ++style)
    {
        SCOPED_TRACE (limit::styleTable[style].name);
        auto p = withStyle (style);
        p[param::gain] = 18.0f;
        auto engine = preparedEngine (48000.0, p.data(), prepared);
        const auto in = pinkWithKicks (48000.0, 24000, (uint64_t) style + 1);
        Stereo out = in;
        const qx::HostInfo host;

        veyra::test::AllocationCounter allocations;
        LockCounter locks;
        size_t pos = 0;
        int round = 0;
        for (int n : { 1, 37, 128, 129, 512, 300, prepared })
        {
            for (int rep = 0; rep < 8 && pos + (size_t) n <= out.size(); ++rep, pos += (size_t) n, ++round)
            {
                // Settings that move the latency (and so reset the engine) on the way.
                p[param::truePeak] = (round / 6) % 2 == 0 ? 1.0f : 0.0f;
                p[param::look] = (round / 9) % 2 == 0 ? 1.5f : 4.0f;
                p[param::style] = (float) ((style + round / 13) % limit::styleCount);
                float* channels[2] = { out.left.data() + pos, out.right.data() + pos };
                juce::AudioBuffer<float> buffer (channels, 2, n);
                engine->process (buffer, p.data(), host);
            }
        }
        EXPECT_EQ (allocations.count(), 0u);
        EXPECT_EQ (locks.count(), 0u);
    }
}

//==================================================================================================
// Hostile input

TEST (LimiterHostile, NonFiniteHugeAndDenormalSamplesLeaveNoTrace)
{
    // Each hostile value must act exactly like its clean counterpart (silence for NaN and
    // denormals, full drive for infinities and absurd values): the output stays finite and within
    // the ceiling, matches a run with the clean values sample for sample, and the limiter lets go
    // afterwards.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float denormal = std::numeric_limits<float>::denorm_min() * 3.0f;
    const struct { float hostile; float clean; } values[] = {
        { nan, 0.0f }, { inf, 64.0f }, { -inf, -64.0f }, { 1e30f, 64.0f }, { -1e30f, -64.0f }, { denormal, 0.0f },
    };
    const double ceiling = std::pow (10.0, -1.0 / 20.0);
    const float limitValue = std::nextafter ((float) ceiling, 2.0f);
    const size_t from = 4800;

    const size_t spacing = 9600;
    const size_t frames = from + std::size (values) * spacing + 48000;

    for (int style = 0; style < limit::styleCount; ++style)
    {
        for (int where = 0; where < 3; ++where) // left, right, both
        {
            SCOPED_TRACE (testing::Message() << limit::styleTable[style].name << ", channel " << where);
            auto p = withStyle (style);
            p[param::gain] = 0.0f;

            // A burst of each value in turn, 200 ms apart.
            auto in = sine (997.0, 48000.0, 0.1, frames);
            auto clean = in;
            for (size_t k = 0; k < std::size (values); ++k)
            {
                for (size_t n = from + k * spacing; n < from + k * spacing + 300; n += 7)
                {
                    if (where != 1)
                    {
                        in.left[n] = values[k].hostile;
                        clean.left[n] = values[k].clean;
                    }
                    if (where != 0)
                    {
                        in.right[n] = values[k].hostile;
                        clean.right[n] = values[k].clean;
                    }
                }
            }
            auto engine = preparedEngine (48000.0, p.data());
            const auto out = render (*engine, in, p.data(), 256);
            auto reference = preparedEngine (48000.0, p.data());
            const auto expected = render (*reference, clean, p.data(), 256);

            for (size_t n = 0; n < out.size(); ++n)
            {
                ASSERT_TRUE (std::isfinite (out.left[n]) && std::isfinite (out.right[n])) << n;
                ASSERT_LE (std::fabs (out.left[n]), limitValue) << n;
                ASSERT_LE (std::fabs (out.right[n]), limitValue) << n;
                ASSERT_EQ (out.left[n], expected.left[n]) << n;
                ASSERT_EQ (out.right[n], expected.right[n]) << n;
            }

            // Afterwards the limiter lets go at the pace of its auto-release follower (up to 3 s
            // for Smooth): the reduction keeps shrinking, nothing stays stuck.
            const auto tone = sine (997.0, 48000.0, 0.1, 4800);
            reportOf (*engine);
            render (*engine, tone, p.data(), 256);
            const double first = reportOf (*engine)["gr"];
            render (*engine, sine (997.0, 48000.0, 0.1, 48000), p.data(), 256);
            reportOf (*engine);
            render (*engine, tone, p.data(), 256);
            const auto report = reportOf (*engine);
            EXPECT_LT (first, 3.0);
            EXPECT_LT ((double) report["gr"], 0.75 * first + 1e-9);
            EXPECT_TRUE (std::isfinite ((double) report["lufsM"]));
            EXPECT_TRUE (std::isfinite ((double) report["tpk"]));
        }
    }
}

TEST (LimiterHostile, OutOfRangeParameterValuesStayWithinTheRings)
{
    // The host keeps values in range; a direct caller may not. Each stray value acts as the
    // nearest value in range (NaN as the default), so no delay outgrows its ring.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct { int index; float value; int latency; float ceilingDb; } cases[] = {
        { param::look, 1e6f, 480 + 98, -1.0f },
        { param::look, -5.0f, 4 + 98, -1.0f },
        { param::look, nan, 72 + 98, -1.0f },
        { param::attack, nan, 170, -1.0f },
        { param::attack, 1e9f, 170, -1.0f },
        { param::attack, -1e9f, 170, -1.0f },
        { param::release, -100.0f, 170, -1.0f },
        { param::release, 0.0f, 170, -1.0f },
        { param::release, nan, 170, -1.0f },
        { param::gain, 1e9f, 170, -1.0f },
        { param::gain, nan, 170, -1.0f },
        { param::ceiling, 50.0f, 170, 0.0f },
        { param::ceiling, -1e9f, 170, -12.0f },
        { param::ceiling, nan, 170, -1.0f },
        { param::link, 1e6f, 170, -1.0f },
        { param::style, nan, 170, -1.0f },
    };
    const auto in = pinkWithKicks (48000.0, 24000, 9);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "parameter " << c.index << " = " << c.value);
        auto p = defaultParams();
        p[(size_t) c.index] = c.value;
        auto engine = preparedEngine (48000.0, p.data());
        EXPECT_EQ (engine->latencySamples(), c.latency);
        const auto out = render (*engine, in, p.data(), 512);
        const float allowed = std::nextafter ((float) std::pow (10.0, c.ceilingDb / 20.0), 2.0f);
        for (size_t n = 0; n < out.size(); ++n)
        {
            ASSERT_TRUE (std::isfinite (out.left[n]) && std::isfinite (out.right[n])) << n;
            ASSERT_LE (std::max (std::fabs (out.left[n]), std::fabs (out.right[n])), allowed) << n;
        }
        EXPECT_GT (largestMagnitude (out), 0.05f);
    }
}

TEST (LimiterHostile, NonsenseSampleRatesNeitherHangNorBreakTheRings)
{
    const double rates[] = { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), 1e12, 1.0 };
    const auto in = pinkWithKicks (48000.0, 4096, 2);
    for (double sr : rates)
    {
        SCOPED_TRACE (sr);
        auto p = defaultParams();
        auto engine = preparedEngine (sr, p.data());
        EXPECT_GE (engine->latencySamples(), 4);
        const auto out = render (*engine, in, p.data(), 256);
        for (size_t n = 0; n < out.size(); ++n)
        {
            ASSERT_TRUE (std::isfinite (out.left[n]) && std::isfinite (out.right[n])) << n;
        }
        EXPECT_LE (Access::ringSize (*engine), 131072);
    }
}

TEST (LimiterHostile, AnyRateSequenceReportsFiniteValuesAndLeavesNoTrace)
{
    // Each sequence of prepares, then 48000 Hz. After every prepare the engine must give what a
    // fresh engine prepared at the rate it works at gives, bit for bit: a rate that is no positive
    // number works at 48000 Hz, any other is clamped into 8000..768000 Hz.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Step
    {
        double given, worksAt;
    };
    const std::vector<Step> sequences[] = {
        { { 1.0, 8000.0 } },
        { { 1e-300, 8000.0 } },
        { { 5e-324, 8000.0 } },
        { { 7999.0, 8000.0 } },
        { { 8000.0, 8000.0 } },
        { { 768000.0, 768000.0 } },
        { { 1e7, 768000.0 } },
        { { 1e300, 768000.0 } },
        { { inf, 768000.0 } },
        { { 0.0, 48000.0 } },
        { { -48000.0, 48000.0 } },
        { { -inf, 48000.0 } },
        { { nan, 48000.0 } },
        { { 1.0, 8000.0 }, { 1e7, 768000.0 }, { 1e-300, 8000.0 }, { 44100.0, 44100.0 }, { nan, 48000.0 } },
    };

    auto p = defaultParams();
    p[param::gain] = 12.0f;
    p[param::style] = 1.0f; // Punch: the pre-clip stage and its rate-derived constants run too
    const auto loud = pinkWithKicks (48000.0, 9600, 5); // 20 blocks of 480

    // The report's values, each checked finite; "load" (a timing) is left out.
    using Values = std::vector<std::pair<juce::String, double>>;
    const auto reportValues = [] (Engine& engine)
    {
        const auto r = reportOf (engine);
        Values values;
        for (const auto& property : r.getDynamicObject()->getProperties())
        {
            if (property.value.isString())
                continue;
            const double v = (double) property.value;
            EXPECT_TRUE (std::isfinite (v)) << property.name.toString() << " = " << v;
            if (property.name.toString() != "load")
                values.emplace_back (property.name.toString(), v);
        }
        return values;
    };

    // A prepare, the report straight after it, then the output and a report after each block.
    struct Run
    {
        std::vector<Values> reports;
        Stereo out;
    };
    const auto run = [&] (Engine& engine, double sr)
    {
        Run r;
        engine.prepare (sr, 480, 2);
        engine.latencyFor (p.data());
        r.reports.push_back (reportValues (engine));
        r.out = loud;
        for (size_t start = 0; start < loud.size(); start += 480)
        {
            float* channels[2] = { r.out.left.data() + start, r.out.right.data() + start };
            juce::AudioBuffer<float> buffer (channels, 2, 480);
            engine.process (buffer, p.data(), qx::HostInfo());
            r.reports.push_back (reportValues (engine));
        }
        return r;
    };

    std::map<double, Run> fresh;
    const auto freshAt = [&] (double sr) -> const Run&
    {
        if (fresh.count (sr) == 0)
        {
            Engine engine;
            fresh[sr] = run (engine, sr);
            EXPECT_GT (largestMagnitude (fresh[sr].out), 0.1f) << sr;
        }
        return fresh[sr];
    };

    for (auto steps : sequences)
    {
        steps.push_back ({ 48000.0, 48000.0 });
        testing::Message trace;
        for (const auto& s : steps)
            trace << s.given << " Hz; ";
        SCOPED_TRACE (trace);

        Engine engine;
        for (const auto& s : steps)
        {
            SCOPED_TRACE (testing::Message() << "prepared at " << s.given << " Hz");
            const Run got = run (engine, s.given);
            const Run& expected = freshAt (s.worksAt);
            EXPECT_EQ (got.reports, expected.reports);
            EXPECT_TRUE (got.out.left == expected.out.left && got.out.right == expected.out.right);
        }
    }
}

TEST (LimiterHostile, RunAwayStateResetsTheEngineOnce)
{
    auto p = defaultParams();
    p[param::gain] = 0.0f;
    auto engine = preparedEngine (48000.0, p.data());
    const auto in = sine (997.0, 48000.0, 0.1, 9600);
    render (*engine, Stereo (1024), p.data(), 128);

    for (double bad : { std::numeric_limits<double>::quiet_NaN(), 2e12, -std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE (bad);
        Access::spoilState (*engine, bad);
        const auto out = render (*engine, in, p.data(), 128);
        for (size_t n = 0; n < out.size(); ++n)
            ASSERT_TRUE (std::isfinite (out.left[n])) << n;
        // The reset clears the look-ahead, so after the latency the signal runs on as before.
        EXPECT_EQ (Access::channel (*engine, 0).follower, 1.0);
        EXPECT_EQ (Access::driveGlide (*engine), 1.0 / std::pow (10.0, -1.0 / 20.0));
        for (size_t n = 128 + 170; n < out.size(); ++n)
            ASSERT_NEAR (out.left[n], in.left[n - 170], 2e-8) << n;
    }
}
} // namespace
