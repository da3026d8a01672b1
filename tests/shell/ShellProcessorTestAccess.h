#pragma once

#include "ShellProcessor.h"

namespace qx
{
/** The processor's audio-side state, for the tests only. */
struct ShellProcessorTestAccess
{
    static int dryDelayLength (const ShellProcessor& p) { return p.dryDelay.getNumSamples(); }
    static int dryBufferLength (const ShellProcessor& p) { return p.dryBuffer.getNumSamples(); }
    static float bypassFade (const ShellProcessor& p) { return p.bypassFade; }
    static float bypassFadeStep (const ShellProcessor& p) { return p.bypassFadeStep; }
    static int32_t bypassIndex (const ShellProcessor& p) { return p.bypassIndex; }

    /** The output peak as it stands, without taking it. */
    static float outputPeak (const ShellProcessor& p) { return p.outputPeak.load(); }

    /** Stands in for the audio road's meters and transport copies. */
    static void setMeters (ShellProcessor& p, float peak, float rms)
    {
        p.outputPeak = peak;
        p.outputRms = rms;
    }

    static void setOutputPeak (ShellProcessor& p, float peak) { p.outputPeak = peak; }

    static void setTransport (ShellProcessor& p, const ShellProcessor::Transport& t)
    {
        p.hostBpm = t.bpm;
        p.hostPlaying = t.playing;
        p.hostPpq = t.ppq;
        p.hostHasPos = t.hasPos;
    }
};
} // namespace qx
