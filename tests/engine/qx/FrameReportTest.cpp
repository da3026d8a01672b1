// The effect frame's meter report, message dispatch and the hooks around prepare.

#include "ProbeEngine.h"

#include <gtest/gtest.h>

using veyra::test::ProbeEngine;
using veyra::test::TestBlock;

namespace
{
juce::var reportOf (qx::fx::Processor& engine)
{
    auto* object = new juce::DynamicObject();
    juce::var holder (object);
    engine.report (*object);
    return holder;
}

juce::StringArray keysOf (const juce::var& report)
{
    juce::StringArray keys;
    for (const auto& p : report.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    return keys;
}

void runBlock (ProbeEngine& engine, int n, float value)
{
    TestBlock block (2, n, value);
    auto buffer = block.view();
    const float values[] = { 100.0f, 0.0f, 0.0f };
    engine.process (buffer, values, {});
}
} // namespace

TEST (FrameReport, KeysInOrderAndInitialValues)
{
    ProbeEngine engine;
    const auto r = reportOf (engine);

    EXPECT_EQ (keysOf (r), juce::StringArray ({ "type", "inPk", "outPk", "latency", "load", "overruns", "sr",
                                                "live", "span", "probe" }));
    EXPECT_EQ (r["type"].toString(), "meter");
    EXPECT_TRUE (r["inPk"].isDouble());
    EXPECT_EQ ((double) r["inPk"], 0.0);
    EXPECT_EQ ((double) r["outPk"], 0.0);
    EXPECT_TRUE (r["latency"].isInt());
    EXPECT_EQ ((int) r["latency"], 0);
    EXPECT_EQ ((double) r["load"], 0.0);
    EXPECT_TRUE (r["overruns"].isInt());
    EXPECT_EQ ((int) r["overruns"], 0);
    EXPECT_TRUE (r["sr"].isDouble());
    EXPECT_EQ ((double) r["sr"], 48000.0);
    EXPECT_TRUE (r["live"].isBool());
    EXPECT_FALSE ((bool) r["live"]);
    EXPECT_TRUE (r["span"].isInt());
    EXPECT_EQ ((int) r["span"], 0);
}

TEST (FrameReport, MetersAreTakenByEachReport)
{
    ProbeEngine engine;
    engine.prepare (44100.0, 256, 2);
    engine.latency = 77;
    const float values[] = { 100.0f, 0.0f, 0.0f };
    engine.latencyFor (values);
    engine.wetScale = 1.5;

    runBlock (engine, 256, -0.5f);
    const auto first = reportOf (engine);
    EXPECT_EQ ((double) first["sr"], 44100.0);
    EXPECT_EQ ((int) first["latency"], 77);
    EXPECT_TRUE ((bool) first["live"]);
    EXPECT_EQ ((int) first["span"], 256);
    EXPECT_EQ ((double) first["inPk"], 0.5);
    EXPECT_EQ ((double) first["outPk"], 0.75);

    const auto second = reportOf (engine);
    EXPECT_EQ ((double) second["inPk"], 0.0);
    EXPECT_EQ ((double) second["outPk"], 0.0);
    EXPECT_FALSE ((bool) second["live"]);
    EXPECT_EQ ((int) second["span"], 0);
    EXPECT_EQ (second["load"], first["load"]);
    EXPECT_EQ (second["latency"], first["latency"]);
    EXPECT_EQ (second["sr"], first["sr"]);

    // prepare leaves the meters alone: what ran before it is still reported once.
    runBlock (engine, 100, 0.25f);
    engine.prepare (96000.0, 256, 2);
    const auto third = reportOf (engine);
    EXPECT_EQ ((double) third["inPk"], 0.25);
    EXPECT_EQ ((int) third["span"], 100);
    EXPECT_EQ ((double) third["sr"], 96000.0);
    EXPECT_EQ ((int) third["latency"], 0);
}

TEST (FrameReport, LoadAppearsAfterASecondOfAudio)
{
    ProbeEngine engine;
    engine.record = false;
    engine.prepare (48000.0, 480, 2);

    for (int b = 0; b < 99; ++b)
        runBlock (engine, 480, 0.1f);
    EXPECT_EQ ((double) reportOf (engine)["load"], 0.0);

    runBlock (engine, 480, 0.1f);
    runBlock (engine, 480, 0.1f);
    const double load = reportOf (engine)["load"];
    EXPECT_GT (load, 0.0);
    EXPECT_TRUE (std::isfinite (load));

    // It keeps its value between spans, and a new prepare does not clear it.
    engine.prepare (48000.0, 480, 2);
    EXPECT_EQ ((double) reportOf (engine)["load"], (double) (float) load);
}

TEST (FrameReport, PrepareCallsTheHooksInOrder)
{
    ProbeEngine engine;
    engine.prepare (48000.0, 64, 2);
    EXPECT_EQ (engine.events, (std::vector<ProbeEngine::Hook> { ProbeEngine::Hook::prepare, ProbeEngine::Hook::reset }));
    EXPECT_EQ (engine.rate(), 48000.0);

    engine.clearRecord();
    engine.prepare (22050.0, 64, 2);
    EXPECT_EQ (engine.events, (std::vector<ProbeEngine::Hook> { ProbeEngine::Hook::prepare, ProbeEngine::Hook::reset }));
    EXPECT_EQ (engine.rate(), 22050.0);
}

TEST (FrameMessages, DispatchTable)
{
    struct Case
    {
        const char* json;
        bool isOption;
        const char* key;
    };
    const Case cases[] = {
        { R"({"type": "set", "k": "match", "v": true})", true, "match" },
        { R"({"type": "set"})", true, "" },
        { R"({"type": "set", "k": 12, "v": 3})", true, "12" },
        { R"({"type": "SET", "k": "match", "v": true})", false, nullptr },
        { R"({"type": "resetMeter"})", false, nullptr },
        { R"({"k": "match", "v": true})", false, nullptr },
        { "3", false, nullptr },
        { R"("set")", false, nullptr },
        { R"(["set", "match", true])", false, nullptr },
        { "null", false, nullptr },
    };

    for (const auto& c : cases)
    {
        ProbeEngine engine;
        const auto message = juce::JSON::parse (juce::String (c.json));
        engine.handleMessage (message);

        ASSERT_EQ (engine.events.size(), 1u) << c.json;
        if (c.isOption)
        {
            EXPECT_EQ (engine.events[0], ProbeEngine::Hook::option) << c.json;
            EXPECT_EQ (engine.optionKey, juce::String (c.key)) << c.json;
            EXPECT_EQ (engine.optionValue, message["v"]) << c.json;
        }
        else
        {
            EXPECT_EQ (engine.events[0], ProbeEngine::Hook::message) << c.json;
            // Unchanged: the very same value (an object or array by identity).
            EXPECT_TRUE (engine.lastMessage.equalsWithSameType (message)) << c.json;
        }
    }

    ProbeEngine engine;
    engine.handleMessage (juce::JSON::parse (R"({"type": "set", "k": "match", "v": true})"));
    EXPECT_TRUE (engine.optionValue.isBool());
    EXPECT_TRUE ((bool) engine.optionValue);
    engine.handleMessage (juce::JSON::parse (R"({"type": "set"})"));
    EXPECT_TRUE (engine.optionValue.isVoid());
}
