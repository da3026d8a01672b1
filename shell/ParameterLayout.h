#pragma once

#include "ShellDefinition.h"
#include "qx/ParamSpec.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qx
{
/** The host parameters of a definition, one per ParamSpec in params order: a choice becomes an
    AudioParameterChoice, a toggle an AudioParameterBool, anything else an AudioParameterFloat with
    the ParamSpec's unit as label and the text functions below. Each parameter's id is the ParamSpec's id
    (version 1). Called once per processor, by its constructor. */
juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout (const ShellDefinition& def);

/** A text re-read as UTF-8 when its characters are UTF-8 bytes that were taken one character each;
    otherwise the text unchanged. */
juce::String repairUtf8Text (const juce::String& text);

// Conversion functions of a float parameter. Each reads only the ParamSpec it is given (the layout
// hands every attached function its own copy) and may run on any thread.

/** Value (own units) to 0..1 for frequency and time scales: logarithmic law, or the square-root
    law for a time scale whose minimum is 0 or below. */
float paramTo0To1 (const ParamSpec& spec, float value);

/** 0..1 to a value (own units); the inverse of paramTo0To1. */
float paramFrom0To1 (const ParamSpec& spec, float proportion);

/** The value clamped to the ParamSpec's range (no step). */
float paramSnapToLegal (const ParamSpec& spec, float value);

/** The host's display text of a value: a whole number from 100 up, one decimal from 10, two below;
    no unit (the unit is the parameter's label). */
juce::String paramTextFromValue (const ParamSpec& spec, float value);

/** A typed text back to a value in the ParamSpec's unit, clamped to its range: "k" multiplies by 1000,
    seconds typed into a millisecond parameter and milliseconds into a second parameter convert;
    any other suffix is ignored. */
float paramValueFromText (const ParamSpec& spec, const juce::String& text);
} // namespace qx
