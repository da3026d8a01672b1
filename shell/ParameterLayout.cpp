#include "ParameterLayout.h"

#include <cmath>
#include <string>

namespace qx
{
namespace
{
bool usesLogLaw (ParamScale s, float lo)
{
    return s == ParamScale::frequency || (s == ParamScale::time && lo > 0.0f);
}

bool hasRangeFunctions (ParamScale s)
{
    return s == ParamScale::frequency || s == ParamScale::time;
}

std::unique_ptr<juce::RangedAudioParameter> makeFloatParameter (const ParamSpec& source)
{
    const ParamSpec spec = source;
    using Remap = juce::NormalisableRange<float>::ValueRemapFunction;

    const Remap from0To1 = [spec] (float, float, float x) { return paramFrom0To1 (spec, x); };
    const Remap to0To1 = [spec] (float, float, float v) { return paramTo0To1 (spec, v); };
    const Remap snap = [spec] (float, float, float v) { return paramSnapToLegal (spec, v); };

    juce::NormalisableRange<float> range (spec.minValue, spec.maxValue, from0To1, to0To1, snap);
    if (! hasRangeFunctions (resolveScale (spec)))
        range = juce::NormalisableRange<float> (spec.minValue, spec.maxValue, 0.0f, 1.0f, false);

    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel (repairUtf8Text (spec.unit))
                          .withStringFromValueFunction ([spec] (float v, int) { return paramTextFromValue (spec, v); })
                          .withValueFromStringFunction ([spec] (const juce::String& t) { return paramValueFromText (spec, t); });

    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { spec.id, 1 },
                                                        repairUtf8Text (spec.name),
                                                        range,
                                                        spec.defaultValue,
                                                        attributes);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout (const ShellDefinition& def)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : def.params)
    {
        const juce::ParameterID pid { spec.id, 1 };

        if (spec.kind == ParamKind::choice)
        {
            juce::StringArray texts;
            for (const auto& c : spec.choices)
                texts.add (repairUtf8Text (c));

            layout.add (std::make_unique<juce::AudioParameterChoice> (pid, repairUtf8Text (spec.name), texts,
                                                                      static_cast<int> (spec.defaultValue)));
        }
        else if (spec.kind == ParamKind::toggle)
        {
            layout.add (std::make_unique<juce::AudioParameterBool> (pid, repairUtf8Text (spec.name),
                                                                    spec.defaultValue > 0.5f));
        }
        else
        {
            layout.add (makeFloatParameter (spec));
        }
    }

    return layout;
}

juce::String repairUtf8Text (const juce::String& text)
{
    if (text.isEmpty())
        return text;

    std::string bytes;
    bool anyHigh = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = static_cast<uint32_t> (p.getAndAdvance());
        if (c >= 256)
            return text;
        anyHigh = anyHigh || c >= 128;
        bytes.push_back (static_cast<char> (c));
    }

    if (! anyHigh)
        return text;

    if (! juce::CharPointer_UTF8::isValidString (bytes.data(), static_cast<int> (bytes.size())))
        return text;

    return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
}

float paramTo0To1 (const ParamSpec& spec, float v)
{
    const float lo = spec.minValue, hi = spec.maxValue;
    const auto s = resolveScale (spec);
    const float e = v < lo ? lo : std::min (hi, v);

    float p;
    if (usesLogLaw (s, lo))
        p = static_cast<float> (std::log (static_cast<double> (e) / static_cast<double> (lo))
                                / std::log (static_cast<double> (hi) / static_cast<double> (lo)));
    else
        p = std::sqrt ((e - lo) / (hi - lo));

    return p < 0.0f ? 0.0f : std::min (1.0f, p);
}

float paramFrom0To1 (const ParamSpec& spec, float x)
{
    const float lo = spec.minValue, hi = spec.maxValue;
    const auto s = resolveScale (spec);
    x = x < 0.0f ? 0.0f : std::min (1.0f, x);

    float v;
    if (usesLogLaw (s, lo))
        v = static_cast<float> (std::pow (static_cast<double> (hi) / static_cast<double> (lo), static_cast<double> (x))
                                * static_cast<double> (lo));
    else
        v = (hi - lo) * x * x + lo;

    return v < lo ? lo : std::min (hi, v);
}

float paramSnapToLegal (const ParamSpec& spec, float v)
{
    return v < spec.minValue ? spec.minValue : std::min (spec.maxValue, v);
}

juce::String paramTextFromValue (const ParamSpec&, float value)
{
    const double v = value;
    const double magnitude = std::abs (v);

    if (magnitude >= 100.0)
        return juce::String (juce::roundToInt (v));

    return juce::String (v, magnitude < 10.0 ? 2 : 1);
}

float paramValueFromText (const ParamSpec& spec, const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    double d = t.getDoubleValue();
    const auto suffix = t.trimCharactersAtStart ("+-0123456789., ").trim();
    const auto unit = spec.unit.trim().toLowerCase();

    if (suffix.startsWith ("k"))
        d *= 1000.0;
    else if (unit == "ms" && (suffix == "s" || suffix.startsWith ("sec")))
        d *= 1000.0;
    else if (unit == "s" && suffix.startsWith ("ms"))
        d /= 1000.0;

    const float v = static_cast<float> (d);
    if (v < spec.minValue || std::isnan (v))
        return spec.minValue;
    if (v > spec.maxValue)
        return spec.maxValue;
    return v;
}
} // namespace qx
