#pragma once

#include "limit/LimiterEngine.h"

#include <cmath>
#include <memory>
#include <vector>

namespace limit
{
/** The limiter's private state and hooks, for the tests only. */
struct EngineTestAccess
{
    static int ringSize (const Engine& e) { return e.ringSize; }
    static int topWindow (const Engine& e) { return e.topWindow; }
    static int blockLength (const Engine& e) { return e.loudness.getBlockLength(); }
    static int lookInForce (const Engine& e) { return e.lookInForce; }
    static bool truePeakInForce (const Engine& e) { return e.truePeakInForce; }
    static bool preClipInForce (const Engine& e) { return e.preClipInForce; }
    static int avgLength1 (const Engine& e) { return e.avgLength1; }
    static int avgLength2 (const Engine& e) { return e.avgLength2; }
    static int requestDelay (const Engine& e) { return e.requestDelay; }
    static int holdWindow (const Engine& e) { return e.holdWindow; }
    static double driveGlide (const Engine& e) { return e.driveGlide; }
    static double levelGlide (const Engine& e) { return e.levelGlide; }
    static bool matchOutput (const Engine& e) { return e.matchOutput.load(); }
    static bool resetMeterRequest (const Engine& e) { return e.resetMeterRequest.load(); }
    static int appliedLatency (const Engine& e) { return e.appliedLatency; }
    static int64_t topCount (const Engine& e) { return e.topCount; }
    static int64_t sampleCount (const Engine& e) { return e.sampleCount; }
    static GainChannel& channel (Engine& e, int index) { return e.gainChannels[index]; }

    static void setAppliedLatency (Engine& e, int latency) { e.appliedLatency = latency; }
    static void setInForce (Engine& e, int look, bool truePeak, bool preClip)
    {
        e.lookInForce = look;
        e.truePeakInForce = truePeak;
        e.preClipInForce = preClip;
    }
    /** Points the engine at values (kept by the caller) the way the frame does before a hook. */
    static void setParams (Engine& e, const float* values) { e.params = values; }
    static void onReset (Engine& e) { e.onReset(); }
    static int computeLatency (Engine& e) { return e.computeLatency(); }
    static void setOption (Engine& e, const juce::String& key, const juce::var& value) { e.setOption (key, value); }
    static void onEngineMessage (Engine& e, const juce::var& message) { e.onEngineMessage (message); }

    /** The gain computer's settings, as processChunk would derive them. */
    struct GainSetup
    {
        int requestDelay = 0;
        int holdWindow = 3;
        int avgLength1 = 1;
        int avgLength2 = 1;
        bool autoRelease = false;
        bool vintageRelease = false;
        double releaseCoeff = 1.0;
        double vintageFactor = 1.0;
        double vintageFloorCoeff = 0.0;
        double followerFallCoeff = 0.0;
        double followerRiseCoeff = 0.0;
    };

    /** Sets up the gain computer of a prepared engine and clears both channels. */
    static void setUpGain (Engine& e, const GainSetup& s)
    {
        e.requestDelay = s.requestDelay;
        e.holdWindow = s.holdWindow;
        e.avgLength1 = s.avgLength1;
        e.avgLength2 = s.avgLength2;
        e.avgScale1 = 1.0 / s.avgLength1;
        e.avgScale2 = 1.0 / s.avgLength2;
        e.autoRelease = s.autoRelease;
        e.vintageRelease = s.vintageRelease;
        e.releaseCoeff = s.releaseCoeff;
        e.vintageFactor = s.vintageFactor;
        e.vintageFloorCoeff = s.vintageFloorCoeff;
        e.followerFallCoeff = s.followerFallCoeff;
        e.followerRiseCoeff = s.followerRiseCoeff;
        e.clearControl();
    }

    /** One sample of the gain computer for the left channel (the right gets a request of 1). */
    static double stepGain (Engine& e, double request)
    {
        const double g = e.gainFor (e.gainChannels[0], request);
        e.gainFor (e.gainChannels[1], 1.0);
        ++e.sampleCount;
        return g;
    }

    /** The gain request for a peak with the knee of a style (c dB, 0 = hard), as processChunk forms it. */
    static double requestFor (double peak, double c)
    {
        const double kLo = c > 0.0 ? std::pow (10.0, -c / 20.0) : 1.0;
        return Engine::requestFor (peak, c, kLo, 1.0 / kLo);
    }

    /** Makes the next end-of-chunk state test fail. */
    static void spoilState (Engine& e, double value) { e.gainChannels[0].held = value; }
};
} // namespace limit
