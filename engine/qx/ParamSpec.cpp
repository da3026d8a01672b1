#include "qx/ParamSpec.h"

namespace qx
{
ParamSpec makeBoolSpec (const juce::String& id, const juce::String& name, bool defaultOn)
{
    ParamSpec spec;
    spec.id = id;
    spec.name = name;
    spec.kind = ParamKind::toggle;
    spec.minValue = 0.0f;
    spec.maxValue = 1.0f;
    spec.defaultValue = defaultOn ? 1.0f : 0.0f;
    spec.scale = ParamScale::fromUnit;
    return spec;
}

static ParamScale scaleFromUnit (const juce::String& unit)
{
    const auto u = unit.trim().toLowerCase();

    if (u == "hz" || u == "khz")
        return ParamScale::frequency;
    if (u == "ms" || u == "s" || u == "sec")
        return ParamScale::time;
    if (u == "db")
        return ParamScale::decibel;
    return ParamScale::linear;
}

ParamScale resolveScale (const ParamSpec& spec)
{
    auto scale = spec.scale == ParamScale::fromUnit ? scaleFromUnit (spec.unit) : spec.scale;

    // Negated comparisons, so that a NaN bound falls back to linear.
    if (scale == ParamScale::frequency && ! (spec.minValue > 0.0f && spec.minValue < spec.maxValue))
        scale = ParamScale::linear;

    if (spec.kind != ParamKind::continuous || ! (spec.minValue < spec.maxValue))
        return ParamScale::linear;

    return scale;
}
} // namespace qx
