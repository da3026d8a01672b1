// The limiter engine against its independent reference (ReferenceLimiter), over the five styles,
// true peak on and off, three sample rates, several attack values, auto release on and off,
// partial link, random block sizes and live changes, latency changes among them.
//
// Tolerance: the engine's 32-bit output may differ from the reference's exact (double) output by
// half a float step (the rounding itself) plus 1e-9. That leaves room for summing filters in
// another order (relative changes near 1e-12) while any change of the arithmetic shows. The
// report's values are compared within a float step or two.

#include "LimiterTestSupport.h"
#include "ReferenceLimiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace limit::test;
namespace param = limit::param;

/** A parameter value that changes at a time into the signal (taken by the first block starting
    at or after it). */
struct Change
{
    double seconds;
    int index;
    float value;
};

enum class Content
{
    programme, ///< loud music, a tone near half the sample rate, quiet hits, a swell, silence
    gateSteps  ///< a tone at -73 LUFS (under the absolute gate), then a loud one, then one about
               ///< 13 dB down: blocks either side of the relative gate
};

struct Case
{
    const char* name;
    double sampleRate;
    int style;
    bool truePeak;
    float attack;
    bool autoRelease;
    float link;
    float gain;
    std::vector<Change> changes;
    Content content = Content::programme;
    double seconds = 0.8;
    bool match = false;
    double resetMeterAt = -1.0; ///< seconds; a "resetMeter" message to the first block from then on
};

Stereo programme (double sr, double seconds, uint64_t seed)
{
    const auto frames = (size_t) (seconds * sr);
    const Stereo music = pinkWithKicks (sr, frames, seed);
    Noise noise (seed + 7);
    Stereo s (frames);

    for (size_t n = 0; n < frames; ++n)
    {
        const double f = (double) n / (double) frames; // where in the programme, 0..1
        const double t = (double) n / sr;
        double l = 0.0, r = 0.0;

        if (f < 0.35)
        {
            l = 0.9 * music.left[n];
            r = 0.9 * music.right[n];
        }
        else if (f < 0.5)
        {
            const double w = 2.0 * pi * 0.47 * (double) n;
            l = 0.7 * std::sin (w) + 0.2 * std::sin (2.0 * pi * 1000.0 * t);
            r = 0.5 * std::cos (w);
        }
        else if (f < 0.7)
        {
            const double hitPhase = std::fmod (t, 0.05);
            const double hit = hitPhase < 0.003 ? 0.95 * std::sin (2.0 * pi * 2000.0 * hitPhase) : 0.0;
            l = 0.05 * music.left[n] + hit;
            r = 0.05 * music.right[n] + 0.6 * hit + 0.01 * noise.uniform();
        }
        else if (f < 0.85)
        {
            const double swell = 1.3 * (f - 0.7) / 0.15;
            l = swell * std::sin (2.0 * pi * 200.0 * t);
            r = swell * std::sin (2.0 * pi * 200.0 * t + 0.4);
        }
        else if (f > 0.95)
        {
            l = 0.8 * music.left[n];
            r = -0.8 * music.right[n];
        }

        s.left[n] = (float) l;
        s.right[n] = (float) r;
    }
    return s;
}

Stereo gateSteps (double sr, double seconds)
{
    const auto frames = (size_t) (seconds * sr);
    Stereo s (frames);
    for (size_t n = 0; n < frames; ++n)
    {
        const double f = (double) n / (double) frames;
        const double loud = 0.5, quieter = 0.5 * std::pow (10.0, -13.3 / 20.0);
        const double level = f < 0.2 ? 2.7e-4 : (f < 0.55 ? loud : (f < 0.65 ? loud * std::pow (quieter / loud, (f - 0.55) / 0.1) : quieter));
        const double v = level * std::sin (2.0 * pi * 997.0 * (double) n / sr);
        s.left[n] = (float) v;
        s.right[n] = (float) (0.8 * v);
    }
    return s;
}

/** Half a float step at |x|: the most that rounding x to a float can move it. */
double halfFloatStep (double x)
{
    const float f = (float) std::fabs (x);
    return 0.5 * ((double) std::nextafter (f, std::numeric_limits<float>::infinity()) - (double) f);
}

struct Outcome
{
    double largestExcess = 0.0;   ///< largest |engine - reference| beyond the float rounding
    double largestFloatDiff = 0.0; ///< largest |engine - reference rounded to float|
    int reports = 0;
};

double largestExcessSeen = 0.0;
double largestFloatDiffSeen = 0.0;

void expectReportsAgree (const juce::var& e, const ReferenceLimiter::Report& r, const std::string& where)
{
    auto near = [&] (const char* key, double expected, double tolerance)
    {
        const double value = e.getProperty (key, {});
        EXPECT_NEAR (value, expected, tolerance) << key << " " << where;
    };
    const double floatStep = 2.5e-7;
    near ("inPk", r.inPk, floatStep * (1.0 + r.inPk));
    near ("outPk", r.outPk, floatStep * (1.0 + r.outPk));
    EXPECT_EQ ((int) e.getProperty ("latency", {}), r.latency) << where;
    near ("gr", r.gr, 1e-5);
    near ("clip", r.clip, 1e-5);
    near ("inLvl", r.inLvl, floatStep * (1.0 + r.inLvl));
    near ("tpk", r.tpk, floatStep * (1.0 + r.tpk));
    near ("lufsM", r.lufsM, 1e-4);
    near ("lufsS", r.lufsS, 1e-4);
    near ("lufsI", r.lufsI, 1e-4);
    EXPECT_EQ ((int) e.getProperty ("safety", {}), r.safety) << where;
}

Outcome runCase (const Case& c, uint64_t seed)
{
    const double sr = c.sampleRate;
    auto values = defaultParams();
    values[param::style] = (float) c.style;
    values[param::truePeak] = c.truePeak ? 1.0f : 0.0f;
    values[param::attack] = c.attack;
    values[param::autoRelease] = c.autoRelease ? 1.0f : 0.0f;
    values[param::link] = c.link;
    values[param::gain] = c.gain;

    const Stereo input = c.content == Content::gateSteps ? gateSteps (sr, c.seconds) : programme (sr, c.seconds, seed);

    limit::Engine engine;
    engine.prepare (sr, 1024, 2);
    ReferenceLimiter reference;
    reference.prepare (sr);
    EXPECT_EQ (engine.latencyFor (values.data()), reference.latencyFor (values.data())) << c.name;

    if (c.match)
    {
        auto* message = new juce::DynamicObject();
        const juce::var holder (message);
        message->setProperty ("type", "set");
        message->setProperty ("k", "match");
        message->setProperty ("v", true);
        engine.handleMessage (holder);
        reference.setMatchOutput (true);
    }

    Stereo engineOut = input, referenceOut = input;
    std::vector<double> exactL (input.size()), exactR (input.size());
    Noise sizes (seed * 31 + 5);
    const qx::HostInfo host;
    size_t nextChange = 0, nextReport = 0;
    bool resetSent = false;
    const size_t reportEvery = (size_t) (0.05 * sr);
    Outcome outcome;

    for (size_t pos = 0; pos < input.size();)
    {
        while (nextChange < c.changes.size() && (double) pos >= c.changes[nextChange].seconds * sr)
        {
            values[(size_t) c.changes[nextChange].index] = c.changes[nextChange].value;
            ++nextChange;
        }

        if (c.resetMeterAt >= 0.0 && ! resetSent && (double) pos >= c.resetMeterAt * sr)
        {
            auto* message = new juce::DynamicObject();
            const juce::var holder (message);
            message->setProperty ("type", "resetMeter");
            engine.handleMessage (holder);
            reference.requestResetMeter();
            resetSent = true;
        }

        // Mostly host-sized blocks, now and then a very short one.
        const double u = 0.5 * (sizes.uniform() + 1.0);
        const int wanted = u < 0.15 ? 1 + (int) (u * 40.0) : 1 + (int) (u * 700.0);
        const int n = (int) std::min ((size_t) wanted, input.size() - pos);

        float* e[2] = { engineOut.left.data() + pos, engineOut.right.data() + pos };
        juce::AudioBuffer<float> buffer (e, 2, n);
        engine.process (buffer, values.data(), host);
        reference.process (referenceOut.left.data() + pos, referenceOut.right.data() + pos, n, values.data(),
                           exactL.data() + pos, exactR.data() + pos);
        pos += (size_t) n;

        if (pos >= nextReport)
        {
            expectReportsAgree (reportOf (engine), reference.takeReport(), std::string (c.name) + " at sample " + std::to_string (pos));
            nextReport += reportEvery;
            ++outcome.reports;
        }
    }

    int failures = 0;
    for (size_t n = 0; n < input.size(); ++n)
    {
        const double pairs[2][3] = { { engineOut.left[n], exactL[n], referenceOut.left[n] },
                                     { engineOut.right[n], exactR[n], referenceOut.right[n] } };
        for (const auto& pr : pairs)
        {
            const double excess = std::fabs (pr[0] - pr[1]) - halfFloatStep (pr[1]);
            outcome.largestExcess = std::max (outcome.largestExcess, excess);
            outcome.largestFloatDiff = std::max (outcome.largestFloatDiff, std::fabs (pr[0] - pr[2]));
            if (! (excess <= 1e-9) && failures++ < 5)
                ADD_FAILURE() << c.name << ": sample " << n << " engine " << pr[0] << " reference " << pr[1];
        }
    }

    largestExcessSeen = std::max (largestExcessSeen, outcome.largestExcess);
    largestFloatDiffSeen = std::max (largestFloatDiffSeen, outcome.largestFloatDiff);
    std::printf ("[ reference ] %-44s largest difference %.3g (beyond float rounding %.3g), %d reports\n", c.name,
                 outcome.largestFloatDiff, std::max (0.0, outcome.largestExcess), outcome.reports);
    return outcome;
}

// Look-ahead 1.5 ms -> 3 ms and back moves the latency; so do true peak and the pre-clip styles.
const Case cases[] = {
    { "Transparent 48k tp, look and gain move", 48000.0, 0, true, 100.0f, true, 100.0f, 6.0f,
      { { 0.25, param::look, 3.0f }, { 0.45, param::gain, 12.0f }, { 0.6, param::look, 1.5f } } },
    { "Transparent 44.1k, true peak comes on", 44100.0, 0, false, 50.0f, false, 60.0f, 9.0f,
      { { 0.3, param::truePeak, 1.0f }, { 0.55, param::attack, 20.0f }, { 0.7, param::release, 40.0f } } },
    { "Punch 48k tp, to Loud and back", 48000.0, 1, true, 100.0f, true, 100.0f, 9.0f,
      { { 0.4, param::style, 2.0f }, { 0.55, param::ceiling, -3.0f }, { 0.65, param::style, 1.0f } } },
    { "Punch 48k tp, look and true peak swap", 48000.0, 1, true, 60.0f, true, 70.0f, 10.0f,
      { { 0.2, param::look, 170.0f / 48.0f }, { 0.2, param::truePeak, 0.0f }, { 0.55, param::look, 1.5f },
        { 0.55, param::truePeak, 1.0f } } },
    { "Punch 96k, from Transparent", 96000.0, 0, false, 30.0f, false, 40.0f, 12.0f,
      { { 0.1, param::style, 1.0f }, { 0.6, param::link, 100.0f } } },
    { "Loud 44.1k tp, to Transparent", 44100.0, 2, true, 70.0f, false, 100.0f, 10.0f,
      { { 0.45, param::style, 0.0f }, { 0.6, param::autoRelease, 1.0f } } },
    { "Loud 96k, attack 0, no link, release 1 ms", 96000.0, 2, false, 0.0f, true, 0.0f, 8.0f,
      { { 0.45, param::release, 1.0f } } },
    { "Smooth 48k tp, look and true peak swap", 48000.0, 3, true, 100.0f, false, 80.0f, 8.0f,
      { { 0.3, param::look, 170.0f / 48.0f }, { 0.3, param::truePeak, 0.0f }, { 0.5, param::release, 300.0f } } },
    { "Smooth 44.1k, attack 10", 44100.0, 3, false, 10.0f, true, 100.0f, 12.0f,
      { { 0.3, param::release, 1000.0f }, { 0.5, param::attack, 3.0f }, { 0.65, param::attack, 0.0f } } },
    { "Vintage 48k tp, deep", 48000.0, 4, true, 100.0f, false, 100.0f, 20.0f,
      { { 0.4, param::release, 100.0f } } },
    { "Vintage 96k, deeper, auto", 96000.0, 4, false, 60.0f, true, 50.0f, 24.0f,
      { { 0.5, param::look, 0.1f } } },
    { "Transparent 48k, match, output, bypass", 48000.0, 0, true, 80.0f, true, 100.0f, 10.0f,
      { { 0.2, param::out, -6.0f }, { 0.4, param::bypass, 1.0f }, { 0.5, param::bypass, 0.0f } },
      Content::programme, 0.8, true },
    { "Loudness at both gates, then restarted", 48000.0, 0, true, 100.0f, true, 100.0f, 0.0f,
      { { 0.0, param::ceiling, 0.0f } }, Content::gateSteps, 3.5, false, 2.9 },
};

TEST (LimiterReference, EngineAgreesWithTheReference)
{
    uint64_t seed = 1;
    for (const auto& c : cases)
        runCase (c, seed++);

    std::printf ("[ reference ] largest difference over all cases: %.3g; beyond float rounding: %.3g\n",
                 largestFloatDiffSeen, std::max (0.0, largestExcessSeen));
}
} // namespace
