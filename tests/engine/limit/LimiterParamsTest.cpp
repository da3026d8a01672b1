#include "limit/LimiterParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using qx::ParamKind;
using qx::ParamScale;

TEST (LimiterParams, ElevenRecordsInEngineOrder)
{
    struct Row
    {
        const char* id;
        const char* name;
        ParamKind kind;
        float minValue, maxValue, defaultValue;
        const char* unit;
        ParamScale scale;
    };
    const Row expected[] = {
        { "gain", "GAIN", ParamKind::continuous, 0.0f, 24.0f, 6.0f, "dB", ParamScale::decibel },
        { "ceiling", "CEILING", ParamKind::continuous, -12.0f, 0.0f, -1.0f, "dB", ParamScale::decibel },
        { "look", "LOOKAHEAD", ParamKind::continuous, 0.1f, 10.0f, 1.5f, "ms", ParamScale::time },
        { "attack", "ATTACK", ParamKind::continuous, 0.0f, 100.0f, 100.0f, "%", ParamScale::linear },
        { "release", "RELEASE", ParamKind::continuous, 1.0f, 1000.0f, 150.0f, "ms", ParamScale::time },
        { "link", "STEREO LINK", ParamKind::continuous, 0.0f, 100.0f, 100.0f, "%", ParamScale::linear },
        { "out", "OUTPUT", ParamKind::continuous, -24.0f, 0.0f, 0.0f, "dB", ParamScale::decibel },
        { "style", "Style", ParamKind::choice, 0.0f, 4.0f, 0.0f, "", ParamScale::fromUnit },
        { "auto", "Auto release", ParamKind::toggle, 0.0f, 1.0f, 1.0f, "", ParamScale::fromUnit },
        { "tp", "True peak", ParamKind::toggle, 0.0f, 1.0f, 1.0f, "", ParamScale::fromUnit },
        { "bypass", "Bypass", ParamKind::toggle, 0.0f, 1.0f, 0.0f, "", ParamScale::fromUnit },
    };

    const auto specs = limit::makeLimiterParams();
    ASSERT_EQ (specs.size(), std::size (expected));

    for (size_t i = 0; i < specs.size(); ++i)
    {
        SCOPED_TRACE (expected[i].id);
        const auto& s = specs[i];
        EXPECT_EQ (s.id, expected[i].id);
        EXPECT_EQ (s.name, expected[i].name);
        EXPECT_EQ (s.kind, expected[i].kind);
        EXPECT_EQ (s.minValue, expected[i].minValue);
        EXPECT_EQ (s.maxValue, expected[i].maxValue);
        EXPECT_EQ (s.defaultValue, expected[i].defaultValue);
        EXPECT_EQ (s.unit, expected[i].unit);
        EXPECT_EQ (s.scale, expected[i].scale);
        if (s.kind != ParamKind::choice)
        {
            EXPECT_TRUE (s.choices.isEmpty());
        }
    }

    const juce::StringArray styles { "Transparent", "Punch", "Loud", "Smooth", "Vintage" };
    EXPECT_EQ (specs[limit::param::style].choices, styles);
    for (int i = 0; i < limit::styleCount; ++i)
        EXPECT_EQ (juce::String (limit::styleTable[i].name), styles[i]);

    // Each call builds its own copy.
    auto other = limit::makeLimiterParams();
    other[0].choices.add ("x");
    EXPECT_TRUE (limit::makeLimiterParams()[0].choices.isEmpty());
}

TEST (LimiterParams, StyleRuleRoundsHalvesToEvenAndClamps)
{
    const struct { float value; int index; } cases[] = {
        { 0.0f, 0 }, { 1.0f, 1 }, { 2.0f, 2 }, { 3.0f, 3 }, { 4.0f, 4 },
        { 0.5f, 0 }, { 1.5f, 2 }, { 2.5f, 2 }, { 3.5f, 4 }, { 0.49f, 0 }, { 0.51f, 1 },
        { 2.49f, 2 }, { 2.51f, 3 }, { -1.0f, 0 }, { -0.5f, 0 }, { 4.5f, 4 }, { 7.0f, 4 },
        { 1e30f, 4 }, { -1e30f, 0 },
        { std::numeric_limits<float>::infinity(), 4 }, { std::numeric_limits<float>::quiet_NaN(), 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (limit::styleIndexFor (c.value), c.index) << c.value;
}

TEST (LimiterParams, StyleTableColumns)
{
    // Only Punch and Loud have a pre-clip stage; only Smooth and Vintage a knee; only Vintage a
    // steady release; only Transparent and Smooth two averages.
    const struct { double rel; int smooth; double knee; int pre; int linear; } expected[] = {
        { 1.0, 2, 0.0, 0, 0 }, { 0.6, 1, 0.0, 2, 0 }, { 0.4, 1, 0.0, 1, 0 },
        { 2.5, 2, 3.0, 0, 0 }, { 1.5, 1, 1.5, 0, 1 },
    };
    for (int i = 0; i < limit::styleCount; ++i)
    {
        const auto& row = limit::styleTable[i];
        EXPECT_EQ (row.rel, expected[i].rel) << i;
        EXPECT_EQ (row.smooth, expected[i].smooth) << i;
        EXPECT_EQ (row.knee, expected[i].knee) << i;
        EXPECT_EQ (row.pre, expected[i].pre) << i;
        EXPECT_EQ (row.linear, expected[i].linear) << i;
    }
}
} // namespace
