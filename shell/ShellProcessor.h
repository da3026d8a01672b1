#pragma once

#include "ShellDefinition.h"
#include "qx/Engine.h"
#include "qx/HostInfo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace qx
{
/** The JUCE audio processor shared by every product of the series: buses and host parameters from
    the product's ShellDefinition, the product's engine prepared, fed and reported to the host, and
    what the editor shares with the audio thread (meters, transport copies, page text, window scale).

    Threads: construction, destruction, the timer and the editor run on the message thread;
    prepareToPlay, the tail query and state save/restore on the host's thread of choice (prepare
    never overlaps processBlock); processBlock on the audio thread, which takes no lock and, for
    blocks no longer than the prepared size, allocates nothing. No host call lets an exception
    out: a failure leaves the processor unprepared, the block silent or the state unchanged.
    The editor and the state code reach the audio road's meters, transport and page text only
    through the named calls below; everything shared across threads is atomic, except the page
    text (under its own lock) and the parameter tree (under its state lock). */
class ShellProcessor : public juce::AudioProcessor,
                       private juce::Timer
{
public:
    using DefinitionFactory = std::function<ShellDefinition()>;

    /** The product's processor: its definition comes from makeShellDefinition. */
    ShellProcessor();

    /** A processor over another definition source (called twice, like makeShellDefinition);
        lets tests run the shell over their own definitions. */
    explicit ShellProcessor (const DefinitionFactory& makeDefinition);

    ~ShellProcessor() override;

    //==============================================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool supportsMPE() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================================
    /** The buses a definition's form gets: none for a MIDI effect, a stereo "Output" for an
        instrument, otherwise stereo "Input" and "Output" plus, with hasSidechain, a stereo
        "Sidechain" input that is off until the host enables it. */
    static BusesProperties makeBuses (const ShellDefinition& def);

    /** Position of the first spec in definition.params with exactly this id, or -1. Any thread. */
    int32_t indexOfParam (const juce::String& id) const;

    /** Copies every host parameter's current value (own units) into dest, which holds one float
        per ParamSpec, in params order; one atomic load each. Any thread. */
    void snapshotParams (float* dest) const;

    /** Stores the first 8000 characters of text as the page's saved text (under uiLock). Any thread. */
    void setUiText (const juce::String& text);

    /** The block's host transport, read from the play head; also publishes hostBpm, hostPlaying,
        hostPpq and hostHasPos. Audio thread. */
    HostInfo readHostInfo();

    /** Longest page text kept, in characters. */
    static constexpr int maxUiTextLength = 8000;

    /** The sample rates and block sizes a preparation accepts; any other is refused and leaves the
        processor unprepared (silent, the engine left alone). 8 kHz is the lowest rate audio
        hardware runs at, and the loudness meter's weighting filters need a Nyquist frequency well
        above their 1.7 kHz shelf; 768 kHz is the highest rate converters offer (16 x 48 kHz).
        No host asks for blocks of more than some tens of thousands of samples; 2^20 keeps the
        shell's block buffers at a few megabytes per channel. */
    static constexpr double minSampleRate = 8000.0;
    static constexpr double maxSampleRate = 768000.0;
    static constexpr int maxBlockSize = 1 << 20;

    /** Whether prepareToPlay takes this rate and largest block. */
    static bool isUsablePreparation (double sampleRate, int maximumExpectedSamplesPerBlock);

    //==============================================================================================
    // What the editor reads of the audio road, each call lock-free (the page text excepted).

    /** The host transport as the last block saw it; each member one atomic load. */
    struct Transport
    {
        float bpm = 120.0f;     ///< tempo
        bool playing = false;   ///< the transport runs
        double ppq = 0.0;       ///< position in quarter notes (0 without one)
        bool hasPos = false;    ///< the host gave a position
    };

    /** The largest |output sample| since the previous call, which resets it (one atomic exchange).
        Message thread. */
    float takeOutputPeak() noexcept                  { return outputPeak.exchange (0.0f); }

    /** RMS of the last block's output over every processed channel. Any thread. */
    float getOutputRms() const noexcept              { return outputRms.load(); }

    /** The last block's transport. Any thread. */
    Transport getTransport() const noexcept;

    /** A copy of the page's saved text, taken under its lock. Any thread. */
    juce::String getUiText() const;

    /** Whether the last preparation went through (the engine is ready for audio). Any thread. */
    bool isPrepared() const noexcept                 { return prepared.load(); }

    //==============================================================================================
    // Shared with the editor and the state code (declaration order matters: the engine is
    // destroyed before the parameter tree).

    const ShellDefinition definition;                ///< the product's description; never written after construction
    juce::AudioProcessorValueTreeState paramTree;    ///< host parameters, value-tree type "QXPLUGIN", no undo manager
    std::unique_ptr<Engine> engine;                  ///< the product's engine; sole owner

    std::atomic<int32_t> stateGeneration { 0 };      ///< number of successful restores; only counts up
    std::atomic<double> winScale { 0.0 };            ///< editor width over design width; 0 until an editor was sized

private:
    friend struct ShellProcessorTestAccess;

    void timerCallback() override;
    float crossfadeTarget() const;
    void processPrepared (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void processEffect (juce::AudioBuffer<float>& buffer);
    void runMidiHook (juce::MidiBuffer& midi, int numSamples);
    void writeState (juce::MemoryBlock& destData);
    void readState (const void* data, int sizeInBytes);

    // Written by the audio road, read by the editor through the calls above.
    std::atomic<float> outputPeak { 0.0f };          ///< largest |output sample| since the editor last took it
    std::atomic<float> outputRms { 0.0f };           ///< RMS of the last block's output, all processed channels
    std::atomic<float> hostBpm { 120.0f };           ///< last block's tempo
    std::atomic<bool> hostPlaying { false };         ///< last block's transport-running flag
    std::atomic<bool> hostHasPos { false };          ///< last block's hasPosition
    std::atomic<double> hostPpq { 0.0 };             ///< last block's position in quarter notes

    std::vector<std::atomic<float>*> rawParams;      ///< each host parameter's raw value (own units), params order
    std::vector<float> paramSnapshot;                ///< values handed to the engine for one block (audio side)
    juce::AudioParameterBool* bypassParam = nullptr; ///< the host bypass parameter, or null
    int32_t bypassIndex = -1;                        ///< position of bypassId in params, -1 when absent

    juce::CriticalSection uiLock;                    ///< guards uiText
    juce::String uiText;                             ///< the page's own saved text, at most 8000 characters

    // The audio road's own state, sized by preparation.
    juce::AudioBuffer<float> dryBuffer;              ///< 2 channels: the block's delayed dry signal
    juce::AudioBuffer<float> sidechainBuffer;        ///< 2 channels: the block's side-chain copy
    juce::AudioBuffer<float> dryDelay;               ///< 2 channels of (latency + 1) samples: the dry delay rings
    int32_t dryDelayPos = 0;                         ///< ring position of the next block's first sample
    float bypassFade = 0.0f;                         ///< dry share of the shell's bypass crossfade, 0..1
    float bypassFadeStep = 0.001f;                   ///< change of bypassFade per sample (20 ms fade)
    std::atomic<bool> prepared { false };            ///< the last prepareToPlay went through; written by it (host's
                                                     ///< preparing thread), read by the timer and the audio road

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShellProcessor)
};
} // namespace qx
