#pragma once

#include "PageBridge.h"
#include "ShellProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace veyra::test
{
/** An engine that records the messages it gets and reports one fixed key. */
class SpyEngine : public qx::Engine
{
public:
    void prepare (double, int, int) override {}
    void process (juce::AudioBuffer<float>&, const float*, const qx::HostInfo&) override {}
    double tailSeconds (const float*) override { return 0.0; }
    int latencySamples() override { return 0; }
    int latencyFor (const float*) override { return 0; }
    void idle (const float*) override {}
    void report (juce::DynamicObject& r) override { r.setProperty ("type", "meter"); r.setProperty ("gr", 1.5); ++reports; }
    void setSidechain (const float*, const float*) override {}
    void handleMessage (const juce::var& message) override { messages.push_back (message); }
    juce::String getState() override { return {}; }
    void processMidi (juce::MidiBuffer&, int, const float*, const qx::HostInfo&) override {}
    void setState (const juce::String&) override {}

    std::vector<juce::var> messages;
    int reports = 0;
};

/** A 64-character parameter id, to show that ids are cut after 64 characters, not before. */
inline const juce::String longId = juce::String::repeatedString ("l", 64);

/** A definition of 900 x 560 with a continuous, a toggle, a choice and a long-id parameter, a spy
    engine and the given resources. */
qx::ShellDefinition makeTestDefinition (qx::ResourceTable resources = {});

/** The editor as the bridge sees it, recording pushes and window sizes. */
class FakeWindow : public qx::PageBridge::Window
{
public:
    bool hasBrowser() const override { return browser; }
    void emitState (const juce::var& state) override { pushes.push_back (state); }
    double fitScale() const override { return fit; }
    void setWindowSize (int w, int h) override { sizes.push_back ({ w, h }); }
    double visibleFraction() const override { return clip; }

    bool browser = true;
    double fit = 1.5;
    double clip = 0.75;
    std::vector<juce::var> pushes;
    std::vector<juce::Point<int>> sizes;
};

/** Counts the host notifications a processor sends. */
class HostSpy : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes; lastIndex = index; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begins.push_back (index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ends.push_back (index); }

    int changes = 0;
    int lastIndex = -1;
    std::vector<int> begins, ends;
};

/** The property names of a push object, in order. */
juce::StringArray keysOf (const juce::var& object);
} // namespace veyra::test
