// Loudness as the whole limiter engine reports it: the EBU cases through the engine with bypass
// on (its output is then its input, delayed), read from the report's "lufsM", "lufsS", "lufsI".

#include "limit/LimiterEngine.h"
#include "limit/LimiterParams.h"
#include "LoudnessTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace veyra::test;

namespace
{
struct ReportReadings
{
    std::vector<double> t, m, s, i;
};

struct EngineRun
{
    std::unique_ptr<limit::Engine> engine = std::make_unique<limit::Engine>();
    std::vector<float> params;
    double rate;
    int channels;

    EngineRun (double sr, int numChannels, bool bypass = true) : rate (sr), channels (numChannels)
    {
        for (const auto& spec : limit::makeLimiterParams())
            params.push_back (spec.defaultValue);
        params[limit::param::bypass] = bypass ? 1.0f : 0.0f;
        qx::Engine& e = *engine;
        e.prepare (rate, 512, channels);
        e.latencyFor (params.data());
    }

    juce::var report()
    {
        juce::DynamicObject::Ptr obj = new juce::DynamicObject();
        static_cast<qx::Engine&> (*engine).report (*obj);
        return juce::var (obj.get());
    }

    /** Runs sig in blocks of 512 and reads the report after every block. */
    ReportReadings run (const StereoSignal& sig)
    {
        ReportReadings r;
        std::vector<float> l (512), rr (512);
        float* ptrs[2] = { l.data(), rr.data() };
        const qx::HostInfo host;
        for (std::size_t pos = 0; pos < sig.size(); pos += 512)
        {
            const int n = (int) std::min<std::size_t> (512, sig.size() - pos);
            std::copy_n (sig.left.begin() + (std::ptrdiff_t) pos, n, l.begin());
            std::copy_n (sig.right.begin() + (std::ptrdiff_t) pos, n, rr.begin());
            juce::AudioBuffer<float> buffer (ptrs, channels, n);
            static_cast<qx::Engine&> (*engine).process (buffer, params.data(), host);

            const auto rep = report();
            r.t.push_back ((double) (pos + (std::size_t) n) / rate);
            r.m.push_back ((double) rep["lufsM"]);
            r.s.push_back ((double) rep["lufsS"]);
            r.i.push_back ((double) rep["lufsI"]);
        }
        return r;
    }
};
} // namespace

TEST (LoudnessThroughEngine, EbuCasesWithBypass)
{
    const struct { const char* name; std::vector<Segment> segments; } integrated[] = {
        { "case 1", { { -23.0, 20.0 } } },
        { "case 3", { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } } },
        { "case 4", { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } } },
        { "case 5", { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } } },
    };
    for (const auto& c : integrated)
    {
        EngineRun run (48000.0, 2);
        const auto r = run.run (makeSequence (48000.0, c.segments));
        EXPECT_NEAR (r.i.back(), -23.0, 0.1) << c.name;
    }

    EngineRun run9 (48000.0, 2), run12 (48000.0, 2);
    const auto r9 = run9.run (makeSequence (48000.0, repeated ({ { -20.0, 1.34 }, { -30.0, 1.66 } }, 5)));
    const auto r12 = run12.run (makeSequence (48000.0, repeated ({ { -20.0, 0.18 }, { -30.0, 0.22 } }, 25)));
    // The engine's output lags by its latency (170 samples), well inside the margin taken here.
    for (std::size_t k = 0; k < r9.t.size(); ++k)
        if (r9.t[k] >= 3.1)
        {
            ASSERT_NEAR (r9.s[k], -23.0, 0.1) << "case 9 at " << r9.t[k];
        }
    for (std::size_t k = 0; k < r12.t.size(); ++k)
        if (r12.t[k] >= 1.1)
        {
            ASSERT_NEAR (r12.m[k], -23.0, 0.1) << "case 12 at " << r12.t[k];
        }

    EngineRun run13 (48000.0, 2);
    const auto r13 = run13.run (makeBursts (48000.0, -23.0, 0.4, 0.6, 20, 0.00125));
    EXPECT_NEAR (*std::max_element (r13.m.begin(), r13.m.end()), -23.0, 0.1);
}

TEST (LoudnessThroughEngine, SilenceMonoAndResetMeter)
{
    StereoSignal silence;
    appendSine (silence, -400.0, samplesFor (2.0, 48000.0));
    EngineRun quiet (48000.0, 2);
    const auto rs = quiet.run (silence);
    EXPECT_EQ (rs.m.back(), -200.0);
    EXPECT_EQ (rs.s.back(), -200.0);
    EXPECT_EQ (rs.i.back(), -200.0);

    // A mono engine measures its one channel as two equal ones: 3.01 LU above that channel alone.
    StereoSignal leftOnly;
    appendSine (leftOnly, -20.0, samplesFor (1.0, 48000.0), 997.0, false);
    EngineRun mono (48000.0, 1), stereo (48000.0, 2);
    const auto rm = mono.run (leftOnly);
    const auto rst = stereo.run (leftOnly);
    EXPECT_NEAR (rm.m.back() - rst.m.back(), 3.01, 0.02);

    // "resetMeter": the integrated reading restarts at the next chunk, the others run on.
    StereoSignal tone;
    appendSine (tone, -20.0, samplesFor (2.0, 48000.0), 997.0);
    EngineRun run (48000.0, 2);
    const auto before = run.run (tone);
    ASSERT_NEAR (before.i.back(), -20.0, 0.1);
    juce::DynamicObject::Ptr msg = new juce::DynamicObject();
    msg->setProperty ("type", "resetMeter");
    static_cast<qx::Engine&> (*run.engine).handleMessage (juce::var (msg.get()));

    StereoSignal more;
    appendSine (more, -20.0, samplesFor (0.5, 48000.0), 997.0);
    const auto after = run.run (more);
    EXPECT_EQ (after.i.front(), -200.0);
    EXPECT_NEAR (after.m.front(), -20.0, 0.1);
    EXPECT_NEAR (after.s.front(), before.s.back(), 0.1);
    EXPECT_NEAR (after.i.back(), -20.0, 0.1); // 16 blocks (0.4 s) later it is back
}
