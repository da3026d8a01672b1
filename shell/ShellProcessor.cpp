#include "ShellProcessor.h"

#include "ParameterLayout.h"
#include "ShellEditor.h"
#include "StateText.h"

#include <cmath>

namespace qx
{
namespace
{
const juce::Identifier stateType { "QXPLUGIN" };
const juce::Identifier uiProperty { "ui" };
const juce::Identifier winScaleProperty { "winScale" };
const juce::Identifier engineProperty { "eng" };

bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}

bool isValidDenominator (int d)
{
    return d == 1 || d == 2 || d == 4 || d == 8 || d == 16 || d == 32;
}

void raiseAtomicMax (std::atomic<float>& target, float value)
{
    auto current = target.load();
    while (value > current && ! target.compare_exchange_weak (current, value))
    {
    }
}
} // namespace

//==================================================================================================
ShellProcessor::ShellProcessor()
    : ShellProcessor (DefinitionFactory (&makeShellDefinition))
{
}

ShellProcessor::ShellProcessor (const DefinitionFactory& makeDefinition)
    : juce::AudioProcessor (makeBuses (makeDefinition())),
      definition (makeDefinition()),
      paramTree (*this, nullptr, stateType, makeParameterLayout (definition))
{
    for (const auto& spec : definition.params)
        rawParams.push_back (paramTree.getRawParameterValue (spec.id));

    paramSnapshot.assign (definition.params.size(), 0.0f);
    bypassParam = dynamic_cast<juce::AudioParameterBool*> (paramTree.getParameter (definition.bypassId));
    bypassIndex = indexOfParam (definition.bypassId);
    engine = definition.engineFactory();

    startTimer (50);
}

ShellProcessor::~ShellProcessor()
{
    stopTimer();
}

//==================================================================================================
juce::AudioProcessor::BusesProperties ShellProcessor::makeBuses (const ShellDefinition& def)
{
    BusesProperties buses;

    if (def.isMidiEffect)
        return buses;

    if (def.isSynth)
        return buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true);

    buses = buses.withInput ("Input", juce::AudioChannelSet::stereo(), true)
                 .withOutput ("Output", juce::AudioChannelSet::stereo(), true);

    if (def.hasSidechain)
        buses = buses.withInput ("Sidechain", juce::AudioChannelSet::stereo(), false);

    return buses;
}

int32_t ShellProcessor::indexOfParam (const juce::String& id) const
{
    for (size_t i = 0; i < definition.params.size(); ++i)
        if (definition.params[i].id == id)
            return static_cast<int32_t> (i);
    return -1;
}

void ShellProcessor::snapshotParams (float* dest) const
{
    for (size_t i = 0; i < rawParams.size(); ++i)
        dest[i] = rawParams[i]->load();
}

//==================================================================================================
const juce::String ShellProcessor::getName() const
{
    return JucePlugin_Name;
}

bool ShellProcessor::isUsablePreparation (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    return sampleRate >= minSampleRate && sampleRate <= maxSampleRate // false for NaN as well
           && maximumExpectedSamplesPerBlock >= 1 && maximumExpectedSamplesPerBlock <= maxBlockSize;
}

void ShellProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Unprepared until this preparation has gone through: a refused or failed one leaves the
    // engine to neither the timer nor the audio road, which answers with silence.
    prepared = false;

    if (! isUsablePreparation (sampleRate, maximumExpectedSamplesPerBlock))
        return;

    try
    {
        snapshotParams (paramSnapshot.data());
        engine->prepare (sampleRate, maximumExpectedSamplesPerBlock,
                         definition.isMidiEffect ? 0 : getTotalNumOutputChannels());

        setLatencySamples (engine->latencyFor (paramSnapshot.data())); // notifies the host only on change

        dryBuffer.setSize (2, maximumExpectedSamplesPerBlock);
        sidechainBuffer.setSize (2, maximumExpectedSamplesPerBlock);

        bypassFade = crossfadeTarget();
        bypassFadeStep = 1.0f / static_cast<float> (sampleRate * 0.02);

        dryDelay.setSize (2, juce::jmax (0, engine->latencySamples()) + 1);
        dryDelay.clear();
        dryDelayPos = 0;

        prepared = true;
    }
    catch (...)
    {
        // Out of memory, or an engine that could not prepare: no exception reaches the host.
    }
}

void ShellProcessor::releaseResources()
{
}

double ShellProcessor::getTailLengthSeconds() const
{
    try
    {
        std::vector<float> values (rawParams.size());
        snapshotParams (values.data());
        return engine->tailSeconds (values.data());
    }
    catch (...)
    {
        return 0.0;
    }
}

bool ShellProcessor::acceptsMidi() const
{
    return definition.wantsMidi || definition.isSynth || definition.isMidiEffect;
}

bool ShellProcessor::producesMidi() const
{
    return definition.isMidiEffect;
}

bool ShellProcessor::supportsMPE() const
{
    return false;
}

bool ShellProcessor::isMidiEffect() const
{
    return definition.isMidiEffect;
}

juce::AudioProcessorParameter* ShellProcessor::getBypassParameter() const
{
    return bypassParam;
}

juce::AudioProcessorEditor* ShellProcessor::createEditor()
{
    try
    {
        return new ShellEditor (*this);
    }
    catch (...)
    {
        return nullptr; // the host shows no editor
    }
}

bool ShellProcessor::hasEditor() const
{
    return true;
}

int ShellProcessor::getNumPrograms()
{
    return 1;
}

int ShellProcessor::getCurrentProgram()
{
    return 0;
}

void ShellProcessor::setCurrentProgram (int)
{
}

const juce::String ShellProcessor::getProgramName (int)
{
    // Hosts and validators expect every program to be named.
    return "Default";
}

void ShellProcessor::changeProgramName (int, const juce::String&)
{
}

bool ShellProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOut = layouts.getMainOutputChannelSet();
    const auto mainIn = layouts.getMainInputChannelSet();

    if (definition.isMidiEffect)
        return mainOut.isDisabled() && mainIn.isDisabled();

    if (definition.isSynth)
        return isMonoOrStereo (mainOut) && mainIn.isDisabled();

    if (! isMonoOrStereo (mainOut))
        return false;

    if (! (mainIn == mainOut || (mainIn == juce::AudioChannelSet::mono() && mainOut == juce::AudioChannelSet::stereo())))
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto& second = layouts.inputBuses.getReference (1);
        if (! (second.isDisabled() || isMonoOrStereo (second)))
            return false;
    }

    return true;
}

//==================================================================================================
void ShellProcessor::timerCallback()
{
    if (! prepared)
        return;

    try
    {
        std::vector<float> values (rawParams.size());
        snapshotParams (values.data());
        engine->idle (values.data());

        const int latency = engine->latencySamples();
        if (latency != getLatencySamples())
            setLatencySamples (latency);
    }
    catch (...)
    {
        // Tried again on the next tick.
    }
}

float ShellProcessor::crossfadeTarget() const
{
    if (bypassIndex < 0 || definition.engineHandlesBypass)
        return 0.0f;
    return rawParams[static_cast<size_t> (bypassIndex)]->load() > 0.5f ? 1.0f : 0.0f;
}

//==================================================================================================
HostInfo ShellProcessor::readHostInfo()
{
    HostInfo info;

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm(); bpm.hasValue() && *bpm > 1.0 && std::isfinite (*bpm))
            {
                info.bpm = *bpm;
                info.hasBpm = true;
            }

            info.playing = position->getIsPlaying();

            if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite (*ppq))
            {
                info.ppq = *ppq;
                info.hasPosition = true;
            }

            if (const auto sig = position->getTimeSignature();
                sig.hasValue() && sig->numerator >= 1 && sig->numerator <= 64 && isValidDenominator (sig->denominator))
            {
                info.timeSigNumerator = sig->numerator;
                info.timeSigDenominator = sig->denominator;
            }
        }
    }

    hostBpm.store (static_cast<float> (info.bpm));
    hostPlaying.store (info.playing);
    hostPpq.store (info.ppq);
    hostHasPos.store (info.hasPosition);
    return info;
}

void ShellProcessor::runMidiHook (juce::MidiBuffer& midi, int numSamples)
{
    snapshotParams (paramSnapshot.data());
    const auto host = readHostInfo();
    engine->processMidi (midi, numSamples, paramSnapshot.data(), host);
}

void ShellProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    if (! prepared)
    {
        // Never prepared, or the last prepare was refused: the engine is not ready for audio.
        buffer.clear();
        return;
    }

    try
    {
        processPrepared (buffer, midi);
    }
    catch (...)
    {
        // A block longer than the prepared size allocates, and the engine may fail: such a block
        // is silent.
        buffer.clear();
    }
}

void ShellProcessor::processPrepared (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int numSamples = buffer.getNumSamples();

    if (definition.isMidiEffect)
    {
        buffer.clear();
        runMidiHook (midi, numSamples);

        for (const auto event : midi)
        {
            const auto message = event.getMessage();
            if (message.isNoteOn())
            {
                outputPeak.store (1.0f);
                break;
            }
        }
        return;
    }

    if (definition.wantsMidi)
        runMidiHook (midi, numSamples);

    if (definition.isSynth)
    {
        buffer.clear();
        runMidiHook (midi, numSamples);
    }

    processEffect (buffer);
}

void ShellProcessor::processEffect (juce::AudioBuffer<float>& buffer)
{
    const int N = buffer.getNumSamples();
    const auto* mainOutBus = getBus (false, 0);
    const int mainOutChannels = mainOutBus != nullptr ? mainOutBus->getNumberOfChannels() : 0;
    const int n = juce::jmin (buffer.getNumChannels(), mainOutChannels, 2);
    const auto* mainInBus = getBus (true, 0);
    const int mainIn = mainInBus != nullptr ? mainInBus->getNumberOfChannels() : 0;

    if (N <= 0 || n <= 0)
        return;

    // Side-chain.
    const float* scLeft = nullptr;
    const float* scRight = nullptr;
    if (definition.hasSidechain && getBusCount (true) > 1 && getBus (true, 1)->isEnabled())
    {
        // The bus's channels follow the main input's; only those the host buffer really holds count.
        const int offset = getChannelIndexInProcessBlockBuffer (true, 1, 0);
        const int scChannels = juce::jmin (getChannelCountOfBus (true, 1), buffer.getNumChannels() - offset);
        if (scChannels > 0)
        {
            if (sidechainBuffer.getNumSamples() < N || sidechainBuffer.getNumChannels() < 2)
                sidechainBuffer.setSize (2, N, false, false, true);
            sidechainBuffer.copyFrom (0, 0, buffer, offset, 0, N);
            sidechainBuffer.copyFrom (1, 0, buffer, offset + juce::jmin (1, scChannels - 1), 0, N);
            scLeft = sidechainBuffer.getReadPointer (0);
            scRight = sidechainBuffer.getReadPointer (1);
        }
    }

    if (mainIn == 1 && n == 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, N);

    for (int c = juce::jmax (n, getTotalNumInputChannels()); c < getTotalNumOutputChannels() && c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, N);

    snapshotParams (paramSnapshot.data());
    const auto host = readHostInfo();

    if (dryBuffer.getNumSamples() < N || dryBuffer.getNumChannels() < 2)
        dryBuffer.setSize (2, N, false, false, true);

    // Dry path: the cleaned input delayed by the latency measured at preparation.
    const int D = dryDelay.getNumSamples() - 1;
    for (int c = 0; c < n; ++c)
    {
        const float* in = buffer.getReadPointer (c);
        float* dry = dryBuffer.getWritePointer (c);
        float* ring = D > 0 ? dryDelay.getWritePointer (c) : nullptr;
        int p = dryDelayPos;

        for (int k = 0; k < N; ++k)
        {
            const float x = std::isfinite (in[k]) ? in[k] : 0.0f;
            if (D > 0)
            {
                dry[k] = ring[p];
                ring[p] = x;
                if (++p == D)
                    p = 0;
            }
            else
            {
                dry[k] = x;
            }
        }
    }
    if (D > 0)
        dryDelayPos = static_cast<int32_t> ((static_cast<int64_t> (dryDelayPos) + N) % D);

    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), n, N);
    engine->setSidechain (scLeft, scRight);
    engine->process (view, paramSnapshot.data(), host);

    const float target = crossfadeTarget();
    float peak = 0.0f;
    double sumSquares = 0.0;
    float* const* out = buffer.getArrayOfWritePointers();
    const float* const* dryChannels = dryBuffer.getArrayOfReadPointers();

    for (int k = 0; k < N; ++k)
    {
        if (bypassFade < target)
            bypassFade = juce::jmin (target, juce::jlimit (0.0f, 1.0f, bypassFade + bypassFadeStep));
        else if (bypassFade > target)
            bypassFade = juce::jmax (target, juce::jlimit (0.0f, 1.0f, bypassFade - bypassFadeStep));

        for (int c = 0; c < n; ++c)
        {
            const float w = std::isfinite (out[c][k]) ? out[c][k] : 0.0f;
            const float y = dryChannels[c][k] * bypassFade + (1.0f - bypassFade) * w;
            out[c][k] = y;
            peak = juce::jmax (peak, std::abs (y));
            sumSquares += static_cast<double> (y) * static_cast<double> (y);
        }
    }

    raiseAtomicMax (outputPeak, peak);
    outputRms.store (static_cast<float> (std::sqrt (sumSquares / (static_cast<double> (n) * N))));
}

//==================================================================================================
ShellProcessor::Transport ShellProcessor::getTransport() const noexcept
{
    Transport t;
    t.bpm = hostBpm.load();
    t.playing = hostPlaying.load();
    t.ppq = hostPpq.load();
    t.hasPos = hostHasPos.load();
    return t;
}

juce::String ShellProcessor::getUiText() const
{
    const juce::ScopedLock lock (uiLock);
    return uiText;
}

void ShellProcessor::setUiText (const juce::String& text)
{
    const juce::ScopedLock lock (uiLock);
    uiText = text.substring (0, maxUiTextLength);
}

void ShellProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    try
    {
        writeState (destData);
    }
    catch (...)
    {
        // Out of memory, or an engine that failed: destData is left as it was.
    }
}

void ShellProcessor::writeState (juce::MemoryBlock& destData)
{
    auto state = paramTree.copyState(); // takes and releases the tree's state lock

    state.setProperty (uiProperty, getUiText(), nullptr);

    const double scale = winScale.load();
    if (scale > 0.0)
        state.setProperty (winScaleProperty, stateText::writeNumber (scale), nullptr);

    state.setProperty (engineProperty, engine->getState(), nullptr);

    const auto xml = state.createXml();
    if (xml == nullptr)
        return;

    juce::MemoryBlock blob;
    copyXmlToBinary (*xml, blob);
    destData.swapWith (blob);
}

void ShellProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    try
    {
        readState (data, sizeInBytes);
    }
    catch (...)
    {
        // Out of memory, or an engine that failed: no exception reaches the host.
    }
}

void ShellProcessor::readState (const void* data, int sizeInBytes)
{
    if (data == nullptr)
        return;

    // Read as getXmlFromBinary reads it, checked before the parser recurses through it.
    const auto text = stateText::xmlTextOfBlob (data, sizeInBytes);
    if (text.isEmpty() || ! stateText::hasPlainForm (text))
        return;

    const auto xml = juce::parseXML (text);
    if (xml == nullptr || ! xml->hasTagName (paramTree.state.getType()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    // Each stored value is read here and handed on as a number, so JUCE's own number reader never
    // sees the text. Values the parameters cannot take: a non-finite one keeps the parameter's
    // current value, a finite one is held to the parameter's range.
    const juce::Identifier idKey { "id" }, valueKey { "value" };
    for (auto child : tree)
    {
        const auto index = indexOfParam (child.getProperty (idKey).toString());
        if (index < 0 || ! child.hasProperty (valueKey))
            continue;

        const double stored = stateText::readNumber (child.getProperty (valueKey).toString());
        const auto range = paramTree.getParameterRange (definition.params[static_cast<size_t> (index)].id);
        const double lo = range.start, hi = range.end;
        const double value = std::isfinite (stored) ? juce::jlimit (lo, hi, stored)
                                                    : static_cast<double> (rawParams[static_cast<size_t> (index)]->load());
        child.setProperty (valueKey, value, nullptr);
    }

    const auto ui = tree.getProperty (uiProperty).toString();
    const bool hasScale = tree.hasProperty (winScaleProperty);
    const double scale = hasScale ? stateText::readNumber (tree.getProperty (winScaleProperty).toString()) : 0.0;
    const auto engineState = tree.getProperty (engineProperty).toString();

    // Everything is read; from here on the processor changes. The engine goes first: an engine
    // that fails to take its state leaves the rest of the processor as it was.
    engine->setState (engineState);
    setUiText (ui);
    if (hasScale)
        winScale.exchange (std::isfinite (scale) ? scale : 0.0);
    paramTree.replaceState (tree); // takes the tree's state lock
    stateGeneration.fetch_add (1);
}
} // namespace qx
