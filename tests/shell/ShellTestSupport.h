#pragma once

#include "ShellProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>
#include <new>

namespace veyra::test
{
/** An engine that records what the shell hands it. process copies the input through unchanged
    (optionally writing NaN into sample 0 of channel 0) and never allocates. The call named by
    throwIn ("prepare", "process", "idle", "tailSeconds", "getState", "setState") throws. */
struct FakeEngine : qx::Engine
{
    int latency = 0;
    bool writeNaN = false;
    juce::String throwIn;

    void throwIfAsked (const char* call) const
    {
        if (throwIn == call)
            throw std::bad_alloc();
    }

    int prepareCalls = 0;
    double preparedRate = 0.0;
    int preparedBlock = 0;
    int preparedChannels = -1;
    int processCalls = 0;
    int idleCalls = 0;
    int midiCalls = 0;
    int sidechainCalls = 0;
    int lastSamples = 0;
    int lastChannels = 0;
    bool lastChannelsEqual = false;
    const float* lastSidechainLeft = nullptr;
    const float* lastSidechainRight = nullptr;
    std::array<float, 8> lastParams {};
    qx::HostInfo lastHost;
    unsigned mxcsrInProcess = 0;
    juce::String restoredState;
    int setStateCalls = 0;
    double tail = 0.0;

    void prepare (double sampleRate, int maxBlockSize, int numChannels) override
    {
        throwIfAsked ("prepare");
        ++prepareCalls;
        preparedRate = sampleRate;
        preparedBlock = maxBlockSize;
        preparedChannels = numChannels;
    }

    void process (juce::AudioBuffer<float>& buffer, const float* params, const qx::HostInfo& host) override;

    double tailSeconds (const float*) override { throwIfAsked ("tailSeconds"); return tail; }
    int latencySamples() override { return latency; }
    int latencyFor (const float*) override { return latency; }
    void idle (const float*) override { throwIfAsked ("idle"); ++idleCalls; }
    void report (juce::DynamicObject&) override {}
    void setSidechain (const float* left, const float* right) override
    {
        ++sidechainCalls;
        lastSidechainLeft = left;
        lastSidechainRight = right;
    }
    void handleMessage (const juce::var&) override {}
    juce::String getState() override { throwIfAsked ("getState"); return "fake-state"; }
    void processMidi (juce::MidiBuffer&, int, const float*, const qx::HostInfo&) override { ++midiCalls; }
    void setState (const juce::String& s) override
    {
        throwIfAsked ("setState");
        ++setStateCalls;
        restoredState = s;
    }
};

enum class Form
{
    effect,
    effectWithSidechain,
    synth,
    midiEffect
};

/** A definition with the product's three host parameters (gain 0..24 dB, ceiling -12..0 dB,
    bypass) over a FakeEngine of the given latency. */
qx::ShellDefinition makeTestDefinition (int latency = 0, bool engineHandlesBypass = true, Form form = Form::effect);

/** The FakeEngine a processor built from makeTestDefinition owns. */
FakeEngine& fakeEngineOf (qx::ShellProcessor& processor);

/** Sets a host parameter (own units) with host notification. */
void setParam (qx::ShellProcessor& processor, const char* id, float value);

/** Reads MXCSR (x86-64). */
unsigned readMxcsr();
void writeMxcsr (unsigned value);
} // namespace veyra::test
