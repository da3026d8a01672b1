#include "limit/LimiterParams.h"

#include <cmath>

namespace limit
{
namespace
{
qx::ParamSpec continuous (const char* id, const char* name, float minValue, float maxValue,
                          float defaultValue, const char* unit, qx::ParamScale scale)
{
    qx::ParamSpec spec;
    spec.id = id;
    spec.name = name;
    spec.kind = qx::ParamKind::continuous;
    spec.minValue = minValue;
    spec.maxValue = maxValue;
    spec.defaultValue = defaultValue;
    spec.unit = unit;
    spec.scale = scale;
    return spec;
}

qx::ParamSpec toggle (const char* id, const char* name, bool defaultOn)
{
    qx::ParamSpec spec;
    spec.id = id;
    spec.name = name;
    spec.kind = qx::ParamKind::toggle;
    spec.minValue = 0.0f;
    spec.maxValue = 1.0f;
    spec.defaultValue = defaultOn ? 1.0f : 0.0f;
    spec.scale = qx::ParamScale::fromUnit;
    return spec;
}
} // namespace

const StyleSpec styleTable[styleCount] = {
    //  name          rel  smooth knee pre linear
    { "Transparent", 1.0, 2,     0.0, 0,  0 },
    { "Punch",       0.6, 1,     0.0, 2,  0 },
    { "Loud",        0.4, 1,     0.0, 1,  0 },
    { "Smooth",      2.5, 2,     3.0, 0,  0 },
    { "Vintage",     1.5, 1,     1.5, 0,  1 },
};

std::vector<qx::ParamSpec> makeLimiterParams()
{
    using qx::ParamScale;

    std::vector<qx::ParamSpec> specs;
    specs.reserve (param::count);

    specs.push_back (continuous ("gain", "GAIN", 0.0f, 24.0f, 6.0f, "dB", ParamScale::decibel));
    specs.push_back (continuous ("ceiling", "CEILING", -12.0f, 0.0f, -1.0f, "dB", ParamScale::decibel));
    specs.push_back (continuous ("look", "LOOKAHEAD", 0.1f, 10.0f, 1.5f, "ms", ParamScale::time));
    specs.push_back (continuous ("attack", "ATTACK", 0.0f, 100.0f, 100.0f, "%", ParamScale::linear));
    specs.push_back (continuous ("release", "RELEASE", 1.0f, 1000.0f, 150.0f, "ms", ParamScale::time));
    specs.push_back (continuous ("link", "STEREO LINK", 0.0f, 100.0f, 100.0f, "%", ParamScale::linear));
    specs.push_back (continuous ("out", "OUTPUT", -24.0f, 0.0f, 0.0f, "dB", ParamScale::decibel));

    qx::ParamSpec style;
    style.id = "style";
    style.name = "Style";
    style.kind = qx::ParamKind::choice;
    for (const auto& row : styleTable)
        style.choices.add (row.name);
    style.minValue = 0.0f;
    style.maxValue = (float) juce::jmax (1, style.choices.size() - 1);
    style.defaultValue = 0.0f;
    style.scale = ParamScale::fromUnit;
    specs.push_back (style);

    specs.push_back (toggle ("auto", "Auto release", true));
    specs.push_back (toggle ("tp", "True peak", true));
    specs.push_back (qx::makeBoolSpec ("bypass", "Bypass", false));
    return specs;
}

int styleIndexFor (float styleValue) noexcept
{
    const double v = styleValue;
    if (! (v > 0.0))   // negative, zero and NaN
        return 0;
    if (v >= (double) (styleCount - 1))
        return styleCount - 1;

    // Halves go to the even neighbour.
    double r = std::floor (v);
    const double frac = v - r;
    if (frac > 0.5 || (frac == 0.5 && std::fmod (r, 2.0) != 0.0))
        r += 1.0;
    return juce::jlimit (0, styleCount - 1, (int) r);
}
} // namespace limit
