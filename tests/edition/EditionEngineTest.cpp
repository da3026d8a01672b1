#include "ParamMap.h"
#include "TovaEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

namespace
{
/** An inner engine that records the parameter vectors it is handed. */
struct RecordingEngine : qx::Engine
{
    std::array<float, 11> processParams {}, idleParams {}, tailParams {}, latencyParams {};
    int midiCalls = 0, prepareCalls = 0, sidechainCalls = 0, messages = 0, reports = 0;
    juce::String state;

    void prepare (double, int, int) override { ++prepareCalls; }
    void process (juce::AudioBuffer<float>&, const float* p, const qx::HostInfo&) override { std::copy (p, p + 11, processParams.begin()); }
    double tailSeconds (const float* p) override { std::copy (p, p + 11, tailParams.begin()); return 0.25; }
    int latencySamples() override { return 321; }
    int latencyFor (const float* p) override { std::copy (p, p + 11, latencyParams.begin()); return 170; }
    void idle (const float* p) override { std::copy (p, p + 11, idleParams.begin()); }
    void report (juce::DynamicObject& r) override { ++reports; r.setProperty ("type", "meter"); }
    void setSidechain (const float*, const float*) override { ++sidechainCalls; }
    void handleMessage (const juce::var&) override { ++messages; }
    juce::String getState() override { return "inner"; }
    void processMidi (juce::MidiBuffer&, int, const float*, const qx::HostInfo&) override { ++midiCalls; }
    void setState (const juce::String& s) override { state = s; }
};

const std::array<float, 11> expectedFor (float g, float c, float b)
{
    return { g, c, 1.5f, 100.0f, 150.0f, 100.0f, 0.0f, 0.0f, 1.0f, 1.0f, b };
}
} // namespace

TEST (ParamMap, TovaMapFillsElevenValues)
{
    const auto map = qx::makeTovaParamMap();
    ASSERT_EQ (map.engineDefaults.size(), 11u);
    ASSERT_EQ (map.entries.size(), 3u);

    for (const auto bypass : { 0.0f, 1.0f })
    {
        std::array<float, 11> out;
        out.fill (-99.0f); // whatever the destination held before is overwritten
        const float host[] = { 3.0f, -0.5f, bypass };
        map.apply (host, out.data());
        EXPECT_EQ (out, expectedFor (3.0f, -0.5f, bypass));
    }
}

TEST (ParamMap, EntriesDefaultsAndCopies)
{
    qx::ParamMap empty;
    empty.engineDefaults = { 1.0f, 2.0f, 3.0f };
    const float host[] = { 7.0f, 8.0f };
    std::array<float, 3> out {};
    empty.apply (host, out.data());
    EXPECT_EQ (out, (std::array<float, 3> { 1.0f, 2.0f, 3.0f }));

    qx::ParamMap twice = empty;
    twice.add (0, 1).add (1, 1); // the later entry wins
    twice.apply (host, out.data());
    EXPECT_EQ (out, (std::array<float, 3> { 1.0f, 8.0f, 3.0f }));

    std::array<float, 3> fromCopy {};
    {
        auto source = std::make_unique<qx::ParamMap> (twice);
        const qx::ParamMap copy = *source;
        source.reset();
        copy.apply (host, fromCopy.data());
    }
    EXPECT_EQ (fromCopy, out);
}

TEST (TovaEngine, MapsEveryParameterCallAndPassesTheRest)
{
    auto inner = std::make_unique<RecordingEngine>();
    auto* rec = inner.get();
    qx::TovaEngine engine (qx::makeTovaParamMap(), std::move (inner), 3);

    const float host[] = { 12.0f, -2.0f, 1.0f };
    juce::AudioBuffer<float> buffer (2, 16);
    buffer.clear();
    engine.prepare (48000.0, 16, 2);
    EXPECT_EQ (engine.latencyFor (host), 170);
    EXPECT_EQ (engine.tailSeconds (host), 0.25);
    engine.process (buffer, host, qx::HostInfo {});
    engine.idle (host);

    const auto expected = expectedFor (12.0f, -2.0f, 1.0f);
    EXPECT_EQ (rec->processParams, expected);
    EXPECT_EQ (rec->idleParams, expected);
    EXPECT_EQ (rec->tailParams, expected);
    EXPECT_EQ (rec->latencyParams, expected);

    EXPECT_EQ (engine.latencySamples(), 321);
    EXPECT_EQ (engine.getState(), "inner");
    engine.setState ("restored");
    EXPECT_EQ (rec->state, "restored");
    engine.setSidechain (nullptr, nullptr);
    engine.handleMessage (juce::var());
    juce::DynamicObject report;
    engine.report (report);
    EXPECT_EQ (report.getProperty ("type").toString(), "meter");
    EXPECT_EQ (rec->prepareCalls, 1);
    EXPECT_EQ (rec->sidechainCalls, 1);
    EXPECT_EQ (rec->messages, 1);

    juce::MidiBuffer midi;
    engine.processMidi (midi, 16, host, qx::HostInfo {});
    EXPECT_EQ (rec->midiCalls, 0);
}

TEST (TovaEngine, ConstructionRefusesMapsThatDoNotFit)
{
    auto make = [] (qx::ParamMap map, int hostCount)
    {
        return std::make_unique<qx::TovaEngine> (std::move (map), std::make_unique<RecordingEngine>(), hostCount);
    };

    EXPECT_NO_THROW (make (qx::makeTovaParamMap(), 3));
    EXPECT_THROW (make (qx::makeTovaParamMap(), 2), std::invalid_argument); // host 2 (bypass) beyond two values

    auto engineOutside = qx::makeTovaParamMap();
    engineOutside.add (0, 11);
    EXPECT_THROW (make (engineOutside, 3), std::invalid_argument);

    auto negative = qx::makeTovaParamMap();
    negative.add (-1, 0);
    EXPECT_THROW (make (negative, 3), std::invalid_argument);

    auto noSetter = qx::makeTovaParamMap();
    noSetter.entries.push_back ({ 0, {}, 0 });
    EXPECT_THROW (make (noSetter, 3), std::invalid_argument);

    EXPECT_THROW (qx::TovaEngine (qx::makeTovaParamMap(), nullptr, 3), std::invalid_argument);
}
