#pragma once

#include "qx/HostInfo.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace qx
{
/** The seam between the plug-in shell and a sound engine.

    Parameter vectors hold one float per parameter of the callee's own list, each in the
    parameter's own unit (a toggle 0 or 1, a choice its index); the callee never keeps the pointer.

    Threads: prepare and latencyFor come from the host's preparing thread and never overlap
    process. process and setSidechain run on the audio thread; idle, latencySamples, report and
    handleMessage may run at the same time on the message thread. Implementations share state
    between the two through atomics only and never make the audio thread wait.

    Before the first prepare only tailSeconds, getState, setState, handleMessage, idle and report
    may be called. */
class Engine
{
public:
    virtual ~Engine() = default;

    /** Resets the engine for sampleRate (Hz). maxBlockSize is the host's announced block size in
        samples; numChannels the processor's output channel count. May allocate. */
    virtual void prepare (double sampleRate, int maxBlockSize, int numChannels) = 0;

    /** Processes up to two channels of buffer in place; blocks of any length. Audio thread; takes
        no lock and allocates nothing. */
    virtual void process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& host) = 0;

    /** The effect's tail after the input stops, in seconds. */
    virtual double tailSeconds (const float* params) = 0;

    /** The engine's current latency in samples. */
    virtual int latencySamples() = 0;

    /** The latency in samples the engine will have for params. Never while process runs. */
    virtual int latencyFor (const float* params) = 0;

    /** Housekeeping off the audio thread (message thread, every 50 ms once prepared). */
    virtual void idle (const float* params) = 0;

    /** Fills report with the meter keys (message thread). */
    virtual void report (juce::DynamicObject& report) = 0;

    /** The side-chain channels of the next block (audio thread), each may be null; a null right
        channel with a non-null left one means the left serves for both. Valid for one block. */
    virtual void setSidechain (const float* left, const float* right) = 0;

    /** An engine message from the page, unchanged (message thread). */
    virtual void handleMessage (const juce::var& message) = 0;

    /** Text saved with the plug-in state. */
    virtual juce::String getState() = 0;

    /** MIDI of one block (audio thread), only for products that want MIDI. */
    virtual void processMidi (juce::MidiBuffer& midi, int numSamples, const float* params, const HostInfo& host) = 0;

    /** Restores the text getState returned (empty when the saved state has none). */
    virtual void setState (const juce::String& state) = 0;
};
} // namespace qx
