/*
 * Builds the fake plug-in that shell tests run against: a definition whose factory makes a
 * FakeEngine, which records what each process call receives. A test hands the definition to a
 * ShellProcessor, changes parameters through setParam and reads the records through fakeEngineOf.
 * The MXCSR pair lets a test set the SSE control word and compare it with the one seen inside
 * process.
 */
#include "ShellTestSupport.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>

namespace veyra::test
{
void FakeEngine::process (juce::AudioBuffer<float>& buffer, const float* params, const qx::HostInfo& host)
{
    // Comes first, so a call that throws leaves the counter and the last values untouched.
    throwIfAsked ("process");
    ++processCalls;
    mxcsrInProcess = readMxcsr();
    lastSamples = buffer.getNumSamples();
    lastChannels = buffer.getNumChannels();
    lastHost = host;
    for (size_t i = 0; i < 3; ++i)
        lastParams[i] = params[i];

    lastChannelsEqual = false;
    if (lastChannels == 2)
    {
        // Bits are compared, not values: identical NaNs match, 0.0 and -0.0 do not. An empty
        // stereo block counts as equal.
        lastChannelsEqual = true;
        for (int k = 0; k < lastSamples; ++k)
            if (std::memcmp (buffer.getReadPointer (0) + k, buffer.getReadPointer (1) + k, sizeof (float)) != 0)
                lastChannelsEqual = false;
    }

    // Written after the comparison, so lastChannelsEqual describes the input alone.
    if (writeNaN && lastSamples > 0)
        buffer.getWritePointer (0)[0] = std::numeric_limits<float>::quiet_NaN();
}

qx::ShellDefinition makeTestDefinition (int latency, bool engineHandlesBypass, Form form)
{
    qx::ShellDefinition def;
    def.editorHeight = 560;

    auto decibel = [] (const char* id, const char* name, float lo, float hi, float def0)
    {
        qx::ParamSpec s;
        s.id = id;
        s.name = name;
        s.minValue = lo;
        s.maxValue = hi;
        s.defaultValue = def0;
        s.unit = "dB";
        s.scale = qx::ParamScale::decibel;
        return s;
    };
    def.params = { decibel ("gain", "GAIN", 0.0f, 24.0f, 6.0f),
                   decibel ("ceiling", "CEILING", -12.0f, 0.0f, -1.0f),
                   qx::makeBoolSpec ("bypass", "Bypass", false) };
    def.engineHandlesBypass = engineHandlesBypass;
    def.hasSidechain = form == Form::effectWithSidechain;
    def.isSynth = form == Form::synth;
    def.isMidiEffect = form == Form::midiEffect;
    // Latency is captured by value because the factory runs after this function has returned.
    def.engineFactory = [latency]
    {
        auto e = std::make_unique<FakeEngine>();
        e->latency = latency;
        return std::unique_ptr<qx::Engine> (std::move (e));
    };
    return def;
}

FakeEngine& fakeEngineOf (qx::ShellProcessor& processor)
{
    // The reference cast throws std::bad_cast if the engine is of another type.
    return dynamic_cast<FakeEngine&> (*processor.engine);
}

void setParam (qx::ShellProcessor& processor, const char* id, float value)
{
    auto* p = processor.paramTree.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

unsigned readMxcsr()
{
    return _mm_getcsr();
}

void writeMxcsr (unsigned value)
{
    _mm_setcsr (value);
}
} // namespace veyra::test
