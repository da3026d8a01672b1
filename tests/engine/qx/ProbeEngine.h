#pragma once

#include "qx/fx/Processor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace veyra::test
{
/** A tiny engine on the effect frame for the frame's tests: a settable latency, a wet signal that
    is a plain function of the cleaned input, an optional poked sample, and a record of every hook
    call and of what each chunk saw. Parameters: mix (percent), out (dB), bypass. */
class ProbeEngine : public qx::fx::Processor
{
public:
    enum Param { mix, out, bypass, paramCount };

    enum class Hook { prepare, reset, paramsChanged, chunk, after, option, message, addReport };

    struct Chunk
    {
        int n = 0;
        double ppq = 0.0;
        bool hasSide = false;
        int appliedLatency = 0;
        std::vector<double> left, right, dryL, dryR, sideL, sideR;
        const float* afterLeft = nullptr;
        const float* afterRight = nullptr;
    };

    ProbeEngine() : Processor (paramCount, mix, out, bypass)
    {
        events.reserve (1 << 16);
        chunks.reserve (1 << 12);
    }

    // What the engine does --------------------------------------------------------------------
    int latency = 0;           ///< computeLatency's answer
    double wetScale = 1.0;     ///< wet = cleaned input * wetScale + wetOffset
    double wetOffset = 0.0;
    int pokeChunk = -1;        ///< chunk number (counted from 0 since construction) to poke
    int pokeIndex = 0;
    int pokeChannel = 0;
    double pokeValue = 0.0;
    bool record = true;        ///< false: keep counters only (no allocation in the hooks)

    // What the frame did ----------------------------------------------------------------------
    std::vector<Hook> events;
    std::vector<Chunk> chunks;
    int resets = 0;
    int paramChanges = 0;
    int chunksRun = 0;
    float paramsAtChange[paramCount] {};
    juce::String optionKey;
    juce::var optionValue;
    juce::var lastMessage;

    double rate() const { return sampleRate; }
    int applied() const { return appliedLatency; }
    float paramAt (int i) const { return params[i]; }

    void clearRecord()
    {
        events.clear();
        chunks.clear();
    }

protected:
    void onPrepare() override { note (Hook::prepare); }

    void onReset() override
    {
        ++resets;
        note (Hook::reset);
    }

    int computeLatency() override { return latency; }

    void onParamsChanged() override
    {
        ++paramChanges;
        for (int i = 0; i < paramCount; ++i)
            paramsAtChange[i] = params[i];
        note (Hook::paramsChanged);
    }

    void processChunk (double* left, double* right, int n) override
    {
        note (Hook::chunk);

        if (record)
        {
            Chunk c;
            c.n = n;
            c.ppq = hostInfo.ppq;
            c.hasSide = hasSide;
            c.appliedLatency = appliedLatency;
            c.left.assign (left, left + n);
            c.right.assign (right, right + n);
            c.dryL.assign (dryL, dryL + n);
            c.dryR.assign (dryR, dryR + n);
            c.sideL.assign (sideL, sideL + n);
            c.sideR.assign (sideR, sideR + n);
            chunks.push_back (std::move (c));
        }

        for (int i = 0; i < n; ++i)
        {
            left[i] = left[i] * wetScale + wetOffset;
            right[i] = right[i] * wetScale + wetOffset;
        }

        if (chunksRun == pokeChunk && pokeIndex < n)
            (pokeChannel == 0 ? left : right)[pokeIndex] = pokeValue;

        ++chunksRun;
    }

    void addReport (juce::DynamicObject& report) override
    {
        report.setProperty ("probe", true);
        note (Hook::addReport);
    }

    void afterChunk (const float* left, const float* right, int) override
    {
        note (Hook::after);
        if (record && ! chunks.empty())
        {
            chunks.back().afterLeft = left;
            chunks.back().afterRight = right;
        }
    }

    void setOption (const juce::String& key, const juce::var& value) override
    {
        optionKey = key;
        optionValue = value;
        note (Hook::option);
    }

    void onEngineMessage (const juce::var& message) override
    {
        lastMessage = message;
        note (Hook::message);
    }

private:
    void note (Hook h)
    {
        if (record)
            events.push_back (h);
    }
};

/** Host-style channel memory with an AudioBuffer view of it. */
struct TestBlock
{
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;

    TestBlock (int numChannels, int numSamples, float value = 0.0f)
        : channels ((size_t) numChannels, std::vector<float> ((size_t) numSamples, value))
    {
        for (auto& c : channels)
            pointers.push_back (c.data());
    }

    juce::AudioBuffer<float> view()
    {
        return juce::AudioBuffer<float> (pointers.data(), (int) channels.size(),
                                         channels.empty() ? 0 : (int) channels[0].size());
    }
};

/** The frame's input cleaning, restated for expectations. */
inline double cleaned (double x)
{
    if (x != x || (x > -1e-20 && x < 1e-20))
        return 0.0;
    return x < -64.0 ? -64.0 : (x > 64.0 ? 64.0 : x);
}
} // namespace veyra::test
