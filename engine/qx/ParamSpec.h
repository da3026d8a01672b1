#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace qx
{
/** What sort of parameter a ParamSpec describes. */
enum class ParamKind : int32_t
{
    continuous = 0, ///< a float over [minValue, maxValue]
    choice = 1,     ///< an index into choices, 0 .. choices.size() - 1
    toggle = 2,     ///< 0 or 1
};

/** The requested mapping between a parameter's range and the host's normalised 0..1. */
enum class ParamScale : int32_t
{
    fromUnit = 0,  ///< decided from the unit text by resolveScale
    linear = 1,
    frequency = 2, ///< logarithmic; kept only when 0 < minValue < maxValue
    time = 3,      ///< logarithmic when minValue > 0, square-root law otherwise
    decibel = 4,   ///< linear (the values are already logarithmic)
};

/** One parameter, described once: the engine's list, the host parameters and the page all read it.
    A plain value record, copied wherever it is kept.

    Invariants for every ParamSpec this system builds: minValue <= defaultValue <= maxValue;
    a toggle's range is exactly 0..1; a choice runs from 0 to its last choice index. */
struct ParamSpec
{
    juce::String id;              ///< host parameter id, page key, saved-state key
    juce::String name;            ///< display name given to the host
    ParamKind kind = ParamKind::continuous;
    float minValue = 0.0f;        ///< in the parameter's own unit
    float maxValue = 1.0f;
    float defaultValue = 0.0f;    ///< own unit; a choice's index; a toggle's 0 or 1
    juce::StringArray choices;    ///< choice texts in index order (choice kind only)
    juce::String unit;            ///< "dB", "ms", "%" or empty
    ParamScale scale = ParamScale::fromUnit;
};

/** A toggle: range 0..1, default 1 when defaultOn, no unit, scale fromUnit. */
ParamSpec makeBoolSpec (const juce::String& id, const juce::String& name, bool defaultOn);

/** The mapping the value conversion really uses for spec: always linear, frequency, time or
    decibel. Pure; called on every normalisation of a continuous host parameter (any thread). */
ParamScale resolveScale (const ParamSpec& spec);
} // namespace qx
