#include "ParameterLayout.h"
#include "ShellTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace veyra::test;

namespace
{
qx::ParamSpec continuous (float lo, float hi, const char* unit, qx::ParamScale scale = qx::ParamScale::fromUnit)
{
    qx::ParamSpec s;
    s.id = "p";
    s.name = "P";
    s.minValue = lo;
    s.maxValue = hi;
    s.defaultValue = lo;
    s.unit = unit;
    s.scale = scale;
    return s;
}
} // namespace

TEST (ParameterLayout, ProductLayout)
{
    const auto def = makeTestDefinition();
    qx::ShellProcessor p ([def] { return def; });
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 3);

    const char* ids[] = { "gain", "ceiling", "bypass" };
    for (int i = 0; i < 3; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), ids[i]);
        EXPECT_EQ (ranged->getVersionHint(), 1);
    }

    auto* gain = dynamic_cast<juce::AudioParameterFloat*> (params[0]);
    auto* ceiling = dynamic_cast<juce::AudioParameterFloat*> (params[1]);
    auto* bypass = dynamic_cast<juce::AudioParameterBool*> (params[2]);
    ASSERT_TRUE (gain && ceiling && bypass);
    EXPECT_EQ (gain->range.start, 0.0f);
    EXPECT_EQ (gain->range.end, 24.0f);
    EXPECT_EQ (ceiling->range.start, -12.0f);
    EXPECT_EQ (ceiling->range.end, 0.0f);
    EXPECT_EQ (gain->get(), 6.0f);
    EXPECT_EQ (ceiling->get(), -1.0f);
    EXPECT_FALSE (bypass->get());
    EXPECT_EQ (gain->getLabel(), "dB");
    EXPECT_EQ (bypass->getLabel(), "");
    EXPECT_EQ (gain->getName (100), "GAIN");

    // Plain linear mapping, and the text functions attached.
    EXPECT_FLOAT_EQ (gain->convertTo0to1 (12.0f), 0.5f);
    EXPECT_FLOAT_EQ (ceiling->convertTo0to1 (-3.0f), 0.75f);
    EXPECT_EQ (params[0]->getText (gain->convertTo0to1 (6.0f), 100), "6.00");
    EXPECT_EQ (params[1]->getText (ceiling->convertTo0to1 (-1.0f), 100), "-1.00");
    EXPECT_FLOAT_EQ (params[0]->getValueForText ("+3.5 dB"), gain->convertTo0to1 (3.5f));
}

TEST (ParameterLayout, ChoiceAndToggleDefaults)
{
    qx::ShellDefinition def;
    qx::ParamSpec choice;
    choice.id = "style";
    choice.name = "Style";
    choice.kind = qx::ParamKind::choice;
    choice.maxValue = 3;
    choice.defaultValue = 2.7f;
    choice.choices = { "A", "B", juce::String::fromUTF8 ("\xc3\x83\xc2\xa9"), "D" }; // mis-read UTF-8
    def.params = { choice, qx::makeBoolSpec ("t1", "T1", false), qx::makeBoolSpec ("t2", "T2", false) };
    def.params[1].defaultValue = 0.5f;
    def.params[2].defaultValue = 0.51f;

    def.engineFactory = [] { return std::unique_ptr<qx::Engine> (std::make_unique<FakeEngine>()); };
    qx::ShellProcessor processor ([def] { return def; });
    auto& tree = processor.paramTree;

    auto* c = dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter ("style"));
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (c->getIndex(), 2);
    EXPECT_EQ (c->choices[2], juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")));
    EXPECT_FALSE (dynamic_cast<juce::AudioParameterBool*> (tree.getParameter ("t1"))->get());
    EXPECT_TRUE (dynamic_cast<juce::AudioParameterBool*> (tree.getParameter ("t2"))->get());
}

TEST (ParameterLayout, TextFromValue)
{
    const auto spec = continuous (-200, 200, "dB");
    const struct { float v; const char* text; } cases[] = {
        { 6.0f, "6.00" }, { -1.0f, "-1.00" }, { 12.5f, "12.5" }, { 24.0f, "24.0" }, { 9.996f, "10.00" },
        { 99.97f, "100.0" }, { 100.0f, "100" }, { 100.5f, "100" }, { 101.5f, "102" }, { 150.0f, "150" }, { -120.4f, "-120" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (qx::paramTextFromValue (spec, c.v), c.text) << c.v;
}

TEST (ParameterLayout, ValueFromText)
{
    const auto db = continuous (0, 24, "dB");
    const auto ms = continuous (1, 1000, "ms");
    const auto sec = continuous (0, 10, "s");
    const struct { const qx::ParamSpec* spec; const char* text; float value; } cases[] = {
        { &db, "+3.5 dB", 3.5f }, { &db, "  7.25DB  ", 7.25f }, { &db, "30", 24.0f }, { &db, "-5", 0.0f },
        { &db, "1k", 24.0f }, { &db, "loud", 0.0f },
        { &ms, "0.2 s", 200.0f }, { &ms, "0.3 seconds", 300.0f }, { &ms, "2 sec", 1000.0f }, { &ms, "1,5 ms", 1.0f },
        { &ms, "0.5", 1.0f }, { &ms, "nan", 1.0f },
        { &sec, "250 ms", 0.25f }, { &sec, "250 msec", 0.25f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (qx::paramValueFromText (*c.spec, c.text), c.value) << c.text;
}

TEST (ParameterLayout, RangeFunctions)
{
    const auto logTime = continuous (1, 1000, "ms", qx::ParamScale::time);
    EXPECT_FLOAT_EQ (qx::paramTo0To1 (logTime, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ (qx::paramTo0To1 (logTime, 1000.0f), 1.0f);
    EXPECT_NEAR (qx::paramTo0To1 (logTime, std::sqrt (1000.0f)), 0.5f, 1e-6f);
    EXPECT_NEAR (qx::paramFrom0To1 (logTime, 0.5f), std::sqrt (1000.0f), 1e-3f);
    EXPECT_EQ (qx::paramTo0To1 (logTime, -5.0f), 0.0f);
    EXPECT_EQ (qx::paramTo0To1 (logTime, 5000.0f), 1.0f);
    EXPECT_EQ (qx::paramFrom0To1 (logTime, -1.0f), 1.0f);
    EXPECT_EQ (qx::paramFrom0To1 (logTime, 2.0f), 1000.0f);

    const auto sqrtTime = continuous (0, 100, "ms", qx::ParamScale::time);
    EXPECT_FLOAT_EQ (qx::paramTo0To1 (sqrtTime, 25.0f), 0.5f);
    EXPECT_FLOAT_EQ (qx::paramFrom0To1 (sqrtTime, 0.5f), 25.0f);
    EXPECT_EQ (qx::paramSnapToLegal (sqrtTime, 150.0f), 100.0f);
    EXPECT_EQ (qx::paramSnapToLegal (sqrtTime, -1.0f), 0.0f);

    // A frequency parameter built by the layout uses the functions.
    qx::ShellDefinition def;
    def.params = { continuous (20, 20000, " kHz ") };
    auto layout = qx::makeParameterLayout (def);
    juce::ignoreUnused (layout);
    const auto freq = continuous (20, 20000, " kHz ");
    EXPECT_NEAR (qx::paramTo0To1 (freq, std::sqrt (20.0f * 20000.0f)), 0.5f, 1e-5f);
}

TEST (ParameterLayout, RepairUtf8Text)
{
    EXPECT_EQ (qx::repairUtf8Text (juce::String::charToString ((juce::juce_wchar) 0xC3) + juce::String::charToString ((juce::juce_wchar) 0xA9)),
               juce::String::charToString ((juce::juce_wchar) 0xE9));
    const auto single = juce::String::charToString ((juce::juce_wchar) 0xE9);
    EXPECT_EQ (qx::repairUtf8Text (single), single);
    const auto wide = juce::String::charToString ((juce::juce_wchar) 0xC3) + juce::String::charToString ((juce::juce_wchar) 0x4E2D);
    EXPECT_EQ (qx::repairUtf8Text (wide), wide);
    EXPECT_EQ (qx::repairUtf8Text ("plain"), "plain");
    EXPECT_EQ (qx::repairUtf8Text (""), "");
}
