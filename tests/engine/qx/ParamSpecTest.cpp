#include "qx/ParamSpec.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
qx::ParamSpec continuous (const char* unit, float lo, float hi, qx::ParamScale scale = qx::ParamScale::fromUnit)
{
    qx::ParamSpec s;
    s.id = "p";
    s.kind = qx::ParamKind::continuous;
    s.minValue = lo;
    s.maxValue = hi;
    s.defaultValue = lo;
    s.unit = unit;
    s.scale = scale;
    return s;
}

struct ScaleCase
{
    qx::ParamSpec spec;
    qx::ParamScale expected;
    const char* what;
};
} // namespace

TEST (ResolveScale, TableOfCases)
{
    using S = qx::ParamScale;
    const float nan = std::numeric_limits<float>::quiet_NaN();

    auto choice = continuous ("dB", 0, 4, S::decibel);
    choice.kind = qx::ParamKind::choice;
    auto toggle = qx::makeBoolSpec ("t", "T", true);
    toggle.scale = S::time;

    const ScaleCase cases[] = {
        { continuous (" kHz ", 20, 20000), S::frequency, "khz, any case, trimmed" },
        { continuous ("KHZ", 0, 20000), S::linear, "frequency needs minValue > 0" },
        { continuous ("hz", 20, 20), S::linear, "empty range" },
        { continuous ("Hz", 0, 20000, S::frequency), S::linear, "explicit frequency is checked too" },
        { continuous (" dB ", -12, 0), S::decibel, "dB, trimmed" },
        { continuous ("DB", -12, 0), S::decibel, "dB upper case" },
        { continuous ("%", 0, 100), S::linear, "percent" },
        { continuous ("", 0, 1), S::linear, "no unit" },
        { continuous ("milliseconds", 0, 100), S::linear, "unknown unit" },
        { continuous ("S", 0.01f, 10), S::time, "seconds upper case" },
        { continuous ("sec", 0.01f, 10), S::time, "sec" },
        { continuous ("ms", 0, 100), S::time, "time kept with minValue 0" },
        { continuous ("hz", -12, 0, S::decibel), S::decibel, "explicit scale ignores the unit" },
        { continuous ("ms", 0, 0), S::linear, "minValue == maxValue" },
        { continuous ("ms", nan, 100), S::linear, "NaN bound" },
        { choice, S::linear, "choice" },
        { toggle, S::linear, "toggle" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (qx::resolveScale (c.spec), c.expected) << c.what;
}

TEST (MakeBoolSpec, RangeDefaultAndKind)
{
    for (bool on : { false, true })
    {
        const auto s = qx::makeBoolSpec ("bypass", "Bypass", on);
        EXPECT_EQ (s.id, "bypass");
        EXPECT_EQ (s.name, "Bypass");
        EXPECT_EQ (s.kind, qx::ParamKind::toggle);
        EXPECT_EQ (s.minValue, 0.0f);
        EXPECT_EQ (s.maxValue, 1.0f);
        EXPECT_EQ (s.defaultValue, on ? 1.0f : 0.0f);
        EXPECT_TRUE (s.unit.isEmpty());
        EXPECT_TRUE (s.choices.isEmpty());
        EXPECT_EQ (s.scale, qx::ParamScale::fromUnit);
    }
}

TEST (ParamSpec, CopyIsIndependent)
{
    auto copy = std::make_unique<qx::ParamSpec>();
    {
        qx::ParamSpec original;
        original.choices = { "Transparent", "Punch", "Loud" };
        *copy = original;
        original.choices.set (0, "changed");
    }
    EXPECT_EQ (copy->choices, juce::StringArray ({ "Transparent", "Punch", "Loud" }));
}
