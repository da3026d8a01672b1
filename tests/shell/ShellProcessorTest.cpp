#include "ShellProcessorTestAccess.h"
#include "ShellTestSupport.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace veyra::test;
using juce::AudioChannelSet;
using Access = qx::ShellProcessorTestAccess;

namespace
{
std::unique_ptr<qx::ShellProcessor> makeProcessor (int latency = 0, bool engineHandlesBypass = true, Form form = Form::effect)
{
    const auto def = makeTestDefinition (latency, engineHandlesBypass, form);
    return std::make_unique<qx::ShellProcessor> ([def] { return def; });
}

void process (qx::ShellProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

juce::AudioProcessor::BusesLayout layoutOf (std::initializer_list<AudioChannelSet> inputs, std::initializer_list<AudioChannelSet> outputs)
{
    juce::AudioProcessor::BusesLayout layout;
    for (const auto& s : inputs)
        layout.inputBuses.add (s);
    for (const auto& s : outputs)
        layout.outputBuses.add (s);
    return layout;
}

struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};
} // namespace

TEST (ShellProcessor, BusesFollowTheForm)
{
    auto effect = makeProcessor();
    EXPECT_EQ (effect->getBusCount (true), 1);
    EXPECT_EQ (effect->getBusCount (false), 1);
    EXPECT_EQ (effect->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (effect->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (effect->getMainBusNumInputChannels(), 2);
    EXPECT_FALSE (effect->acceptsMidi());
    EXPECT_FALSE (effect->producesMidi());

    auto sidechain = makeProcessor (0, true, Form::effectWithSidechain);
    ASSERT_EQ (sidechain->getBusCount (true), 2);
    EXPECT_EQ (sidechain->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_FALSE (sidechain->getBus (true, 1)->isEnabled());

    auto synth = makeProcessor (0, true, Form::synth);
    EXPECT_EQ (synth->getBusCount (true), 0);
    EXPECT_EQ (synth->getBusCount (false), 1);
    EXPECT_TRUE (synth->acceptsMidi());

    auto midiFx = makeProcessor (0, true, Form::midiEffect);
    EXPECT_EQ (midiFx->getBusCount (true), 0);
    EXPECT_EQ (midiFx->getBusCount (false), 0);
    EXPECT_TRUE (midiFx->acceptsMidi());
    EXPECT_TRUE (midiFx->producesMidi());
    EXPECT_TRUE (midiFx->isMidiEffect());
    midiFx->prepareToPlay (48000.0, 256);
    EXPECT_EQ (fakeEngineOf (*midiFx).preparedChannels, 0);
}

TEST (ShellProcessor, AcceptedLayouts)
{
    const auto mono = AudioChannelSet::mono(), stereo = AudioChannelSet::stereo();
    const auto off = AudioChannelSet::disabled(), quad = AudioChannelSet::quadraphonic();
    const auto six = AudioChannelSet::create5point1();

    auto effect = makeProcessor (0, true, Form::effectWithSidechain);
    struct Case { juce::AudioProcessor::BusesLayout layout; bool ok; };
    const Case effectCases[] = {
        { layoutOf ({ stereo }, { stereo }), true },
        { layoutOf ({ mono }, { mono }), true },
        { layoutOf ({ mono }, { stereo }), true },
        { layoutOf ({ stereo }, { mono }), false },
        { layoutOf ({ off }, { stereo }), false },
        { layoutOf ({ quad }, { quad }), false },
        { layoutOf ({ stereo, six }, { stereo }), false },
        { layoutOf ({ stereo, off }, { stereo }), true },
        { layoutOf ({ stereo, mono }, { stereo }), true },
        { layoutOf ({ stereo, stereo }, { stereo }), true },
    };
    for (const auto& c : effectCases)
        EXPECT_EQ (effect->isBusesLayoutSupported (c.layout), c.ok);

    auto synth = makeProcessor (0, true, Form::synth);
    EXPECT_TRUE (synth->isBusesLayoutSupported (layoutOf ({}, { stereo })));
    EXPECT_TRUE (synth->isBusesLayoutSupported (layoutOf ({}, { mono })));
    EXPECT_FALSE (synth->isBusesLayoutSupported (layoutOf ({ stereo }, { stereo })));

    auto midiFx = makeProcessor (0, true, Form::midiEffect);
    EXPECT_TRUE (midiFx->isBusesLayoutSupported (layoutOf ({}, {})));
    EXPECT_FALSE (midiFx->isBusesLayoutSupported (layoutOf ({}, { stereo })));
}

TEST (ShellProcessor, ConstructionNeedsAnEngineFactory)
{
    auto def = makeTestDefinition();
    def.engineFactory = nullptr;
    EXPECT_THROW (qx::ShellProcessor ([def] { return def; }), std::bad_function_call);

    // A record left at its defaults: a 900 x 660 stereo effect with nothing in it, and no engine.
    const qx::ShellDefinition blank;
    EXPECT_EQ (blank.editorWidth, 900);
    EXPECT_EQ (blank.editorHeight, 660);
    EXPECT_EQ (blank.bypassId, "bypass");
    EXPECT_FALSE (blank.engineHandlesBypass || blank.hasSidechain || blank.wantsMidi || blank.isSynth || blank.isMidiEffect);
    EXPECT_TRUE (blank.params.empty());
    EXPECT_EQ (blank.resources.count, 0);
    EXPECT_EQ (blank.resources.names, nullptr);
    EXPECT_THROW (qx::ShellProcessor ([] { return qx::ShellDefinition(); }), std::bad_function_call);
}

TEST (ShellProcessor, BlockFormsAndMidi)
{
    const struct { Form form; bool wantsMidi; int velocity; bool cleared; int midiCalls; float peak; } cases[] = {
        { Form::midiEffect, false, 0, true, 1, 0.0f },   // a note-on of velocity 0 is a note-off
        { Form::midiEffect, false, 1, true, 1, 1.0f },
        { Form::synth, false, 64, true, 1, 0.0f },       // blocks start silent
        { Form::synth, true, 64, true, 2, 0.0f },        // both MIDI hooks run
        { Form::effect, true, 64, false, 1, 0.5f },
        { Form::effect, false, 64, false, 0, 0.5f },
    };

    for (const auto& c : cases)
    {
        auto def = makeTestDefinition (0, true, c.form);
        def.wantsMidi = c.wantsMidi;
        qx::ShellProcessor p ([def] { return def; });
        p.prepareToPlay (48000.0, 32);

        juce::AudioBuffer<float> buffer (2, 32);
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 32; ++k)
                buffer.setSample (ch, k, 0.5f);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) c.velocity), 3);
        p.processBlock (buffer, midi);

        const auto label = ::testing::Message() << "form " << (int) c.form << " wantsMidi " << c.wantsMidi << " velocity " << c.velocity;
        EXPECT_EQ (buffer.getMagnitude (0, 32), c.cleared ? 0.0f : 0.5f) << label;
        EXPECT_EQ (fakeEngineOf (p).midiCalls, c.midiCalls) << label;
        EXPECT_EQ (Access::outputPeak (p), c.peak) << label;
    }
}

TEST (ShellProcessor, BypassParameterAndPrograms)
{
    auto p = makeProcessor();
    ASSERT_NE (p->getBypassParameter(), nullptr);
    EXPECT_EQ (p->getBypassParameter(), p->paramTree.getParameter ("bypass"));
    EXPECT_EQ (Access::bypassIndex (*p), 2);
    EXPECT_EQ (p->indexOfParam ("ceiling"), 1);
    EXPECT_EQ (p->indexOfParam ("Ceiling"), -1);

    auto def = makeTestDefinition();
    def.bypassId = "gain"; // not a toggle: drives the crossfade, no host bypass
    qx::ShellProcessor notBool ([def] { return def; });
    EXPECT_EQ (notBool.getBypassParameter(), nullptr);
    EXPECT_EQ (Access::bypassIndex (notBool), 0);

    EXPECT_EQ (p->getNumPrograms(), 1);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_TRUE (p->getProgramName (0).isNotEmpty());
    const auto name = p->getProgramName (0);
    p->setCurrentProgram (3);
    p->changeProgramName (0, "Other");
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (p->getProgramName (0), name);
    EXPECT_EQ (p->getTailLengthSeconds(), 0.0);
}

TEST (ShellProcessor, PrepareReportsLatencyAndSizesTheShell)
{
    auto p = makeProcessor (170, false);
    p->prepareToPlay (44100.0, 300);
    auto& e = fakeEngineOf (*p);
    EXPECT_EQ (e.prepareCalls, 1);
    EXPECT_EQ (e.preparedRate, 44100.0);
    EXPECT_EQ (e.preparedBlock, 300);
    EXPECT_EQ (e.preparedChannels, 2);
    EXPECT_EQ (p->getLatencySamples(), 170);
    EXPECT_EQ (Access::dryDelayLength (*p), 171);
    EXPECT_EQ (Access::dryBufferLength (*p), 300);
    EXPECT_FLOAT_EQ (Access::bypassFadeStep (*p), 1.0f / 882.0f);
    EXPECT_TRUE (p->isPrepared());

    p->prepareToPlay (96000.0, 64);
    EXPECT_FLOAT_EQ (Access::bypassFadeStep (*p), 1.0f / 1920.0f);

    // Bypass on at preparation: the fade starts at its target, unless the engine bypasses itself.
    setParam (*p, "bypass", 1.0f);
    p->prepareToPlay (48000.0, 64);
    EXPECT_EQ (Access::bypassFade (*p), 1.0f);

    auto handled = makeProcessor (170, true);
    setParam (*handled, "bypass", 1.0f);
    handled->prepareToPlay (48000.0, 64);
    EXPECT_EQ (Access::bypassFade (*handled), 0.0f);
}

TEST (ShellProcessor, UnusablePrepareIsRefusedAndBlocksStaySilent)
{
    const double inf = std::numeric_limits<double>::infinity();
    constexpr int intMax = std::numeric_limits<int>::max();
    const struct { double rate; int block; } cases[] = {
        { 0.0, 512 }, { -44100.0, 512 }, { std::nan (""), 512 }, { inf, 512 }, { 48000.0, 0 }, { 48000.0, -64 },
        // Rates and sizes no audio has: the fuzzers' 1 Hz reached the loudness meter (an infinite
        // report), and 1e9 Hz or a block near INT_MAX threw bad_alloc out of prepareToPlay.
        { 1.0, 512 }, { 7999.0, 512 }, { 1e-300, 512 }, { 768001.0, 512 }, { 1e9, 512 }, { 1e300, 512 },
        { 48000.0, intMax }, { 48000.0, intMax - 3 }, { 48000.0, qx::ShellProcessor::maxBlockSize + 1 },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor (10);
        p->prepareToPlay (c.rate, c.block);
        auto& e = fakeEngineOf (*p);
        EXPECT_EQ (e.prepareCalls, 0);
        EXPECT_FALSE (p->isPrepared());

        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        buffer.setSample (0, 3, 0.7f);
        process (*p, buffer);
        EXPECT_EQ (e.processCalls, 0);
        EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
    }

    // The bounds themselves are taken.
    for (const auto& [rate, block] : { std::pair { 8000.0, 1 }, std::pair { 768000.0, qx::ShellProcessor::maxBlockSize } })
    {
        auto p = makeProcessor (10);
        p->prepareToPlay (rate, block);
        EXPECT_TRUE (p->isPrepared());
        EXPECT_EQ (fakeEngineOf (*p).prepareCalls, 1);
    }

    // After a valid preparation, a refused one leaves the processor unprepared: the audio road is
    // silent again until the next (the timer's side is TimerIdlesOnlyWhilePrepared...).
    auto p = makeProcessor (10);
    p->prepareToPlay (48000.0, 64);
    p->prepareToPlay (0.0, 64);
    EXPECT_FALSE (p->isPrepared());
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (1, 0, 0.5f);
    process (*p, buffer);
    EXPECT_EQ (fakeEngineOf (*p).processCalls, 0);
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
    p->prepareToPlay (48000.0, 64);
    buffer.setSample (1, 0, 0.5f);
    process (*p, buffer);
    EXPECT_EQ (fakeEngineOf (*p).processCalls, 1);
}

TEST (ShellProcessor, DryPathIsTheInputDelayedByTheLatency)
{
    // A shell that bypasses by itself, bypass on from the start: the output is the dry path.
    for (const int blockSize : { 1, 7, 64, 170, 500 })
    {
        auto p = makeProcessor (170, false);
        setParam (*p, "bypass", 1.0f);
        p->prepareToPlay (48000.0, 512);

        std::vector<float> out;
        bool first = true;
        while (out.size() < 600)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            buffer.clear();
            if (first)
            {
                buffer.setSample (0, 0, 1.0f);
                buffer.setSample (1, 0, -1.0f);
                first = false;
            }
            process (*p, buffer);
            for (int k = 0; k < blockSize; ++k)
                out.push_back (buffer.getSample (0, k));
        }
        for (size_t k = 0; k < out.size(); ++k)
            ASSERT_EQ (out[k], k == 170 ? 1.0f : 0.0f) << "block " << blockSize << " sample " << k;
    }

    // Latency 0: the dry signal is the cleaned input of the same block.
    auto p = makeProcessor (0, false);
    setParam (*p, "bypass", 1.0f);
    p->prepareToPlay (48000.0, 16);
    juce::AudioBuffer<float> buffer (2, 16);
    for (int k = 0; k < 16; ++k)
        buffer.setSample (0, k, 0.01f * (float) k), buffer.setSample (1, k, -0.01f * (float) k);
    buffer.setSample (0, 5, std::numeric_limits<float>::infinity());
    process (*p, buffer);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ (buffer.getSample (0, k), k == 5 ? 0.0f : 0.01f * (float) k);
}

TEST (ShellProcessor, ShellCrossfadeTakesTwentyMilliseconds)
{
    auto p = makeProcessor (0, false);
    p->prepareToPlay (48000.0, 2048);
    setParam (*p, "bypass", 1.0f);

    juce::AudioBuffer<float> buffer (2, 2048);
    buffer.clear();
    process (*p, buffer);
    EXPECT_EQ (Access::bypassFade (*p), 1.0f);

    // Count the samples the fade needs, one block per sample.
    setParam (*p, "bypass", 0.0f);
    int samples = 0;
    juce::AudioBuffer<float> one (2, 1);
    while (Access::bypassFade (*p) > 0.0f && samples < 5000)
    {
        one.clear();
        process (*p, one);
        ++samples;
    }
    EXPECT_EQ (samples, 961);
}

TEST (ShellProcessor, EngineHandlesBypassKeepsTheEngineOutput)
{
    auto p = makeProcessor (50, true);
    setParam (*p, "bypass", 1.0f);
    p->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 10, 0.25f);
    process (*p, buffer);
    EXPECT_EQ (Access::bypassFade (*p), 0.0f);
    EXPECT_EQ (buffer.getSample (0, 10), 0.25f); // the fake engine passes its input through
}

TEST (ShellProcessor, NonFiniteEngineOutputBecomesZeroAndMetersFollow)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 64);
    fakeEngineOf (*p).writeNaN = true;

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    process (*p, buffer);
    EXPECT_EQ (buffer.getSample (0, 0), 0.0f);
    EXPECT_EQ (Access::outputPeak (*p), 0.0f);
    EXPECT_EQ (p->getOutputRms(), 0.0f);

    fakeEngineOf (*p).writeNaN = false;
    auto fill = [&] (float v) { for (int c = 0; c < 2; ++c) for (int k = 0; k < 64; ++k) buffer.setSample (c, k, v); };
    fill (0.5f);
    process (*p, buffer);
    EXPECT_FLOAT_EQ (p->getOutputRms(), 0.5f);
    fill (0.9f);
    process (*p, buffer);
    fill (0.4f);
    process (*p, buffer);
    EXPECT_FLOAT_EQ (Access::outputPeak (*p), 0.9f);
}

TEST (ShellProcessor, EmptyBlocksTouchNothing)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 64);
    Access::setTransport (*p, { 77.0f, false, 0.0, false });
    juce::AudioBuffer<float> empty (2, 0);
    process (*p, empty);
    EXPECT_EQ (fakeEngineOf (*p).processCalls, 0);
    EXPECT_EQ (p->getTransport().bpm, 77.0f);
}

TEST (ShellProcessor, MonoInputFeedsBothEngineChannels)
{
    auto p = makeProcessor();
    ASSERT_TRUE (p->setBusesLayout (layoutOf ({ AudioChannelSet::mono() }, { AudioChannelSet::stereo() })));
    p->prepareToPlay (48000.0, 32);
    juce::AudioBuffer<float> buffer (2, 32);
    buffer.clear();
    for (int k = 0; k < 32; ++k)
        buffer.setSample (0, k, 0.1f + 0.01f * (float) k);
    process (*p, buffer);
    EXPECT_EQ (fakeEngineOf (*p).lastChannels, 2);
    EXPECT_TRUE (fakeEngineOf (*p).lastChannelsEqual);
}

TEST (ShellProcessor, SidechainIsCopiedAndHandedToTheEngine)
{
    auto p = makeProcessor (0, true, Form::effectWithSidechain);
    auto layout = layoutOf ({ AudioChannelSet::stereo(), AudioChannelSet::mono() }, { AudioChannelSet::stereo() });
    ASSERT_TRUE (p->setBusesLayout (layout));
    p->prepareToPlay (48000.0, 32);
    juce::AudioBuffer<float> buffer (3, 32);
    buffer.clear();
    buffer.setSample (2, 4, 0.75f);
    process (*p, buffer);
    auto& e = fakeEngineOf (*p);
    ASSERT_NE (e.lastSidechainLeft, nullptr);
    EXPECT_EQ (e.lastSidechainLeft[4], 0.75f);
    EXPECT_EQ (e.lastSidechainRight[4], 0.75f); // a mono side-chain serves both
    EXPECT_EQ (e.lastChannels, 2);
    EXPECT_EQ (buffer.getSample (2, 4), 0.75f);  // neither processed nor cleared
}

TEST (ShellProcessor, HostInfoFromThePlayHead)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 16);
    juce::AudioBuffer<float> buffer (2, 16);

    auto run = [&] (juce::AudioPlayHead* head)
    {
        p->setPlayHead (head);
        buffer.clear();
        process (*p, buffer);
        return fakeEngineOf (*p).lastHost;
    };

    auto none = run (nullptr);
    EXPECT_EQ (none.bpm, 120.0);
    EXPECT_FALSE (none.hasBpm || none.playing || none.hasPosition);
    EXPECT_EQ (none.ppq, 0.0);
    EXPECT_EQ (none.timeSigNumerator, 4);
    EXPECT_EQ (none.timeSigDenominator, 4);

    FakePlayHead head;
    auto noPosition = run (&head);
    EXPECT_EQ (noPosition.bpm, 120.0);
    EXPECT_FALSE (noPosition.playing);

    const double nan = std::nan (""), inf = std::numeric_limits<double>::infinity();
    const struct { double bpm; bool taken; } tempos[] = { { 1.0, false }, { 0.5, false }, { inf, false }, { nan, false }, { 1.0001, true }, { 140.0, true } };
    for (const auto& t : tempos)
    {
        juce::AudioPlayHead::PositionInfo info;
        info.setBpm (t.bpm);
        head.position = info;
        const auto h = run (&head);
        EXPECT_EQ (h.hasBpm, t.taken) << t.bpm;
        EXPECT_EQ (h.bpm, t.taken ? t.bpm : 120.0);
    }

    const struct { double ppq; bool taken; } positions[] = { { -3.5, true }, { nan, false }, { 16.25, true } };
    for (const auto& c : positions)
    {
        juce::AudioPlayHead::PositionInfo info;
        info.setPpqPosition (c.ppq);
        info.setIsPlaying (true);
        head.position = info;
        const auto h = run (&head);
        EXPECT_EQ (h.hasPosition, c.taken);
        EXPECT_EQ (h.ppq, c.taken ? c.ppq : 0.0);
        EXPECT_TRUE (h.playing);
        EXPECT_FALSE (h.hasBpm);
        EXPECT_EQ (p->getTransport().hasPos, c.taken);
        EXPECT_EQ (p->getTransport().ppq, c.taken ? c.ppq : 0.0);
        EXPECT_TRUE (p->getTransport().playing);
    }

    const struct { int num, den; bool taken; } metres[] = {
        { 7, 8, true }, { 64, 32, true }, { 3, 6, false }, { 65, 4, false }, { 0, 4, false }, { 4, 64, false }, { -1, 4, false },
    };
    for (const auto& m : metres)
    {
        juce::AudioPlayHead::PositionInfo info;
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { m.num, m.den });
        head.position = info;
        const auto h = run (&head);
        EXPECT_EQ (h.timeSigNumerator, m.taken ? m.num : 4);
        EXPECT_EQ (h.timeSigDenominator, m.taken ? m.den : 4);
    }
    p->setPlayHead (nullptr);
}

TEST (ShellProcessor, TimerIdlesOnlyWhilePreparedAndReReportsLatency)
{
    auto p = makeProcessor (20);
    auto& e = fakeEngineOf (*p);

    std::this_thread::sleep_for (std::chrono::milliseconds (120));
    juce::Timer::callPendingTimersSynchronously();
    EXPECT_EQ (e.idleCalls, 0);

    p->prepareToPlay (48000.0, 64);
    e.latency = 33;
    for (int i = 0; i < 20 && e.idleCalls == 0; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (60));
        juce::Timer::callPendingTimersSynchronously();
    }
    EXPECT_GT (e.idleCalls, 0);
    EXPECT_EQ (p->getLatencySamples(), 33);
    EXPECT_EQ (Access::dryDelayLength (*p), 21); // the dry delay keeps its length until the next prepare

    // A refused preparation after a good one: no more idle steps, no more latency reports.
    p->prepareToPlay (1.0, 64);
    const int idles = e.idleCalls;
    e.latency = 44;
    std::this_thread::sleep_for (std::chrono::milliseconds (120));
    juce::Timer::callPendingTimersSynchronously();
    EXPECT_EQ (e.idleCalls, idles);
    EXPECT_EQ (p->getLatencySamples(), 33);
}

TEST (ShellProcessor, HostCallsLetNoExceptionOut)
{
    {
        auto p = makeProcessor (10);
        fakeEngineOf (*p).throwIn = "prepare";
        EXPECT_NO_THROW (p->prepareToPlay (48000.0, 64));
        EXPECT_FALSE (p->isPrepared());

        // A good preparation followed by a failing one: unprepared again, blocks silent.
        fakeEngineOf (*p).throwIn = {};
        p->prepareToPlay (48000.0, 64);
        EXPECT_TRUE (p->isPrepared());
        fakeEngineOf (*p).throwIn = "prepare";
        EXPECT_NO_THROW (p->prepareToPlay (44100.0, 64));
        EXPECT_FALSE (p->isPrepared());
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        buffer.setSample (0, 3, 0.7f);
        process (*p, buffer);
        EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
        EXPECT_EQ (fakeEngineOf (*p).processCalls, 0);
    }
    {
        auto p = makeProcessor (0);
        p->prepareToPlay (48000.0, 64);
        fakeEngineOf (*p).throwIn = "process";
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        buffer.setSample (0, 3, 0.7f);
        EXPECT_NO_THROW (process (*p, buffer));
        EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
    }
    {
        auto p = makeProcessor();
        fakeEngineOf (*p).throwIn = "tailSeconds";
        EXPECT_EQ (p->getTailLengthSeconds(), 0.0);
    }
    {
        auto p = makeProcessor();
        fakeEngineOf (*p).throwIn = "getState";
        juce::MemoryBlock kept ("kept", 4);
        EXPECT_NO_THROW (p->getStateInformation (kept));
        EXPECT_EQ (kept, juce::MemoryBlock ("kept", 4));
    }
    {
        auto source = makeProcessor();
        source->setUiText ("restored");
        source->winScale = 1.5;
        juce::MemoryBlock blob;
        source->getStateInformation (blob);
        auto p = makeProcessor();
        p->setUiText ("kept");
        p->winScale = 1.1;
        fakeEngineOf (*p).throwIn = "setState";
        EXPECT_NO_THROW (p->setStateInformation (blob.getData(), (int) blob.getSize()));
        // Refused as a whole: no page text or scale of the blob without its parameters.
        EXPECT_EQ (p->stateGeneration.load(), 0);
        EXPECT_EQ (p->getUiText(), "kept");
        EXPECT_EQ (p->winScale.load(), 1.1);
    }
}

TEST (ShellProcessor, AudioRoadAllocatesNothingAndFlushesDenormals)
{
    auto p = makeProcessor (170, false);
    p->prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;

    const unsigned callerMode = readMxcsr() & ~0x8040u; // FTZ and DAZ off
    writeMxcsr (callerMode);

    for (const int n : { 512, 1, 100, 511 })
    {
        juce::AudioBuffer<float> buffer (2, n);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < n; ++k)
                buffer.setSample (c, k, (k % 3 == 0) ? 1.0e-40f : 0.3f);

        setParam (*p, "bypass", (n % 2) != 0 ? 1.0f : 0.0f);
        {
            AllocationCounter counter;
            p->processBlock (buffer, midi);
            EXPECT_EQ (counter.count(), 0u) << "block of " << n;
        }
        EXPECT_EQ (readMxcsr(), callerMode);
        EXPECT_EQ (fakeEngineOf (*p).mxcsrInProcess & 0x8040u, 0x8040u);
    }
}

TEST (ShellProcessor, LongerBlocksThanPreparedAreProcessedWhole)
{
    auto p = makeProcessor (5, false);
    setParam (*p, "bypass", 1.0f);
    p->prepareToPlay (48000.0, 16);
    juce::AudioBuffer<float> buffer (2, 100);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    process (*p, buffer);
    EXPECT_EQ (fakeEngineOf (*p).lastSamples, 100);
    EXPECT_EQ (buffer.getSample (0, 5), 1.0f);
}

TEST (ShellProcessor, SidechainReadsOnlyChannelsTheHostBufferHolds)
{
    // A stereo side-chain bus enabled, but hosts hand buffers of fewer channels than the layout.
    auto p = makeProcessor (0, true, Form::effectWithSidechain);
    const auto stereo = AudioChannelSet::stereo();
    ASSERT_TRUE (p->setBusesLayout (layoutOf ({ stereo, stereo }, { stereo })));
    p->prepareToPlay (48000.0, 32);
    auto& e = fakeEngineOf (*p);

    const struct { int channels; float left, right; } cases[] = {
        { 2, -1.0f, -1.0f },   // no side-chain channel at all: the engine gets none
        { 3, 0.3f, 0.3f },     // one of two: it serves both sides
        { 4, 0.3f, 0.4f },
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> buffer (c.channels, 32);
        buffer.clear();
        for (int ch = 2; ch < c.channels; ++ch)
            buffer.setSample (ch, 7, 0.1f * (float) (ch + 1));
        process (*p, buffer);
        EXPECT_EQ (e.lastChannels, 2) << c.channels;
        if (c.left < 0.0f)
        {
            EXPECT_EQ (e.lastSidechainLeft, nullptr);
            EXPECT_EQ (e.lastSidechainRight, nullptr);
        }
        else
        {
            ASSERT_TRUE (e.lastSidechainLeft && e.lastSidechainRight) << c.channels;
            EXPECT_FLOAT_EQ (e.lastSidechainLeft[7], c.left);
            EXPECT_FLOAT_EQ (e.lastSidechainRight[7], c.right);
        }
    }
}
