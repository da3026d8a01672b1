#pragma once

#include "qx/Engine.h"
#include "qx/HostInfo.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace qx::fx
{
/** The effect frame: the implementation of qx::Engine that every concrete sound engine builds on.

    It cleans the input, cuts each host block into chunks of at most 128 samples in double
    precision, keeps a dry copy of the signal aligned with the engine's delay, changes that delay
    behind a short fade, glides mix, output gain and bypass, guards the output against non-finite
    or absurd values, and measures peaks, load and activity for the page. A concrete engine derives
    from it and fills in the nine hooks.

    Threads: process, setSidechain and the hooks they call run on the audio thread; report,
    handleMessage, latencySamples and idle (with addReport, setOption, onEngineMessage) on the
    message thread; prepare and latencyFor on the host's preparing thread, never while process runs.
    What crosses threads is atomic; the frame takes no lock. */
class Processor : public Engine
{
public:
    static constexpr int maxChunk = 128;               ///< samples per chunk, at most
    static constexpr int ringSize = 131072;            ///< dry ring length, samples
    static constexpr int ringMask = ringSize - 1;
    static constexpr int maxLatency = ringSize - 4096; ///< 126976 samples: what the dry ring can hold
    static constexpr double minSampleRate = 8000.0;    ///< Hz: the lowest rate the frame works at
    static constexpr double maxSampleRate = 768000.0;  ///< Hz: the highest rate the frame works at
    static constexpr double fallbackSampleRate = 48000.0; ///< Hz: the rate before the first prepare

    /** The rate (Hz) the frame works at when prepare is given sampleRate: the same for every rate
        from minSampleRate to maxSampleRate; a positive rate outside that range is clamped into it,
        and one that is no positive number (NaN, 0, negative) gives fallbackSampleRate. */
    static double workingRate (double sampleRate) noexcept;

    /** paramCount: number of engine parameters; mixIndex (wet share in percent), outIndex (output
        gain in dB) and bypassIndex (on above 0.5) index the parameter vector, -1 when absent. */
    Processor (int paramCount, int mixIndex, int outIndex, int bypassIndex);

    //==============================================================================================
    // qx::Engine

    ~Processor() override;

    /** Resets the frame for sampleRate (Hz; block size and channel count are not used), then calls
        onPrepare and onReset. Allocates the dry rings the first time. Preparing thread.

        Any double is accepted: the frame and its engine work at workingRate (sampleRate), the rate
        as given from 8000 to 768000 Hz, clamped into that range from outside it, and 48000 Hz for
        NaN, 0 or a negative rate. The report's "sr" is the rate worked at. What ran before is left
        only in the meters that the next report takes, in "load" and in the engine's own counts
        over its life: everything else starts as in a new engine prepared at that rate. */
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;

    /** Runs one block in place on its first two channels. Audio thread; no lock, no allocation. */
    void process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& host) override;

    /** 0.0 */
    double tailSeconds (const float* params) override;

    /** The latency reported to the shell, samples. Any thread. */
    int latencySamples() override;

    /** The latency (samples, 0..126976) for params; stores it as the reported latency. Preparing
        thread, never while process runs. */
    int latencyFor (const float* params) override;

    /** Nothing. */
    void idle (const float* params) override;

    /** Sets "type", "inPk", "outPk", "latency", "load", "overruns", "sr", "live", "span" in that
        order, then calls addReport. Message thread; may allocate. */
    void report (juce::DynamicObject& report) override;

    /** The side-chain of the next block; a null right channel means the left serves for both.
        Audio thread. */
    void setSidechain (const float* left, const float* right) override;

    /** "set" messages go to setOption, every other message to onEngineMessage. Message thread. */
    void handleMessage (const juce::var& message) override;

    /** An empty text. */
    juce::String getState() override;

    /** Nothing. */
    void processMidi (juce::MidiBuffer& midi, int numSamples, const float* params, const HostInfo& host) override;

    /** Nothing. */
    void setState (const juce::String& state) override;

protected:
    //==============================================================================================
    // Hooks for the concrete engine, in the order the frame's table gives them.

    /** From prepare, after the frame has reset itself and stored sampleRate, before onReset: size
        and set up everything that depends on sampleRate. May allocate. */
    virtual void onPrepare() {}

    /** Clears all signal history. From prepare, at a latency switch and after a chunk that failed
        the output guard (audio thread: must not allocate). */
    virtual void onReset() {}

    /** The engine's delay in samples for the values at params and for sampleRate; the frame clamps
        it to 0..maxLatency. From latencyFor and once per chunk. */
    virtual int computeLatency() { return 0; }

    /** New values at params. From latencyFor, from the first block after prepare and from every
        block whose values differ from the last trigger's. */
    virtual void onParamsChanged() {}

    /** Processes n (1..128) clean samples of both channels in place; in a mono block right holds a
        copy of left. dryL/dryR, sideL/sideR, hasSide, params, hostInfo and appliedLatency describe
        this chunk. Audio thread. */
    virtual void processChunk (double* left, double* right, int n) = 0;

    /** Adds the engine's own report keys after the frame's. Message thread. */
    virtual void addReport (juce::DynamicObject& report) {}

    /** The chunk's output exactly as written to the host buffer (right == left in a mono block).
        Audio thread. */
    virtual void afterChunk (const float* left, const float* right, int n) {}

    /** A named option from a "set" message. Message thread: hand effects over through atomics. */
    virtual void setOption (const juce::String& key, const juce::var& value) {}

    /** Any message that is not "set". Message thread. */
    virtual void onEngineMessage (const juce::var& message) {}

private:
    /** Wet share in percent that replaces the mix parameter when >= 0. */
    double mixOverride = -1.0;

protected:
    //==============================================================================================
    // What a concrete engine may read from its hooks.

    double sampleRate = fallbackSampleRate; ///< Hz: workingRate of the rate given to prepare (audio, preparing thread)
    const float* params = nullptr;        ///< paramCount current values, into currentParams
    HostInfo hostInfo;                    ///< the block's transport; ppq moved on chunk by chunk
    double dryL[maxChunk] {};             ///< the chunk's dry signal, delayed by appliedLatency
    double dryR[maxChunk] {};
    double sideL[maxChunk] {};            ///< the chunk's cleaned side-chain, zeros without one
    double sideR[maxChunk] {};
    bool hasSide = false;                 ///< the block has a side-chain
    int32_t appliedLatency = 0;           ///< latency in force, samples: dry path and engine

private:
    int32_t paramCount;
    int32_t mixIndex;
    int32_t outIndex;
    int32_t bypassIndex;
    std::vector<float> previousParams;    ///< values of the last block that triggered onParamsChanged
    std::vector<float> currentParams;     ///< values of the block being processed
    bool primed = false;                  ///< the first block since prepare has set the glides
    bool started = false;                 ///< the first chunk since prepare has taken its latency
    double mixGlide = 1.0;                ///< wet share 0..1 at the end of the last chunk
    double gainGlide = 1.0;               ///< linear output gain
    double bypassGlide = 0.0;             ///< bypass amount 0..1
    double gate = 1.0;                    ///< latency-change fade 0..1
    double chunkInPeak = 0.0;
    double chunkOutPeak = 0.0;
    double busySeconds = 0.0;
    double audioSeconds = 0.0;
    int32_t wait = 0;                     ///< after a latency switch: samples the new delay still lacks at the next chunk's start
    int32_t dryPos = 0;                   ///< write position of the dry rings, 0..ringMask
    int32_t sideZeros = maxChunk;         ///< leading entries of sideL and sideR known to be 0
    int32_t stepLength = 0;               ///< the chunk length steps was filled for (0: none)
    double steps[maxChunk] {};            ///< (i + 1) / stepLength: where each sample of a chunk lies in it
    std::vector<float> dryRing[2];        ///< left and right dry delay lines, ringSize each once prepared
    const float* sideInL = nullptr;       ///< the block's side-chain, not owned, one block only
    const float* sideInR = nullptr;
    std::atomic<float> inPeak { 0.0f };   ///< largest cleaned input magnitude since the last report
    std::atomic<float> outPeak { 0.0f };  ///< largest output magnitude since the last report
    std::atomic<float> processLoad { 0.0f }; ///< share of real time spent in process, last second
    std::atomic<int32_t> reportedLatency { 0 };
    std::atomic<int32_t> chunkCount { 0 }; ///< chunks since the last report (saturates)
    std::atomic<int32_t> spanCount { 0 };  ///< samples since the last report (saturates)

    /** The sample rate as the message thread sees it (report): a copy of sampleRate stored by
        prepare, so the report never reads the plain member while prepare writes it. */
    std::atomic<double> reportedSampleRate { fallbackSampleRate };

    /** One chunk of m (1..128) samples at left/right (right null in a mono block); offset is the
        chunk's place in the block, for the side-chain. */
    void runChunk (float* left, float* right, int m, int offset);

    double mixTarget() const noexcept;    ///< wet share 0..1 from the values at params
    double gainTarget() const noexcept;   ///< linear output gain from the values at params
    double bypassTarget() const noexcept; ///< 1 when bypassed, else 0
    /** Silences what the dry rings will still hand out (the appliedLatency samples behind dryPos). */
    void clearDryRings() noexcept;
};
} // namespace qx::fx
