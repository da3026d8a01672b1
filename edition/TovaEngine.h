#pragma once

#include "ParamMap.h"
#include "qx/Engine.h"

#include <memory>
#include <vector>

namespace qx
{
/** The edition's engine: owns the full engine and a parameter map; every operation that receives
    host parameter values maps them into the full engine's vector first, the others pass through,
    and processMidi is dropped. process (audio thread) and idle (message thread) each write a
    scratch vector of their own, sized at construction, so neither allocates and no two threads
    share one; tailSeconds and latencyFor map into a temporary. */
class TovaEngine : public Engine
{
public:
    /** Takes over map and inner. Throws std::invalid_argument when inner is null or when an entry
        of map reads at or beyond hostParamCount or writes outside the map's engine vector, so no
        later call can run past a vector. */
    TovaEngine (ParamMap map, std::unique_ptr<Engine> inner, int hostParamCount);
    ~TovaEngine() override;

    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& host) override;
    double tailSeconds (const float* params) override;
    int latencySamples() override;
    int latencyFor (const float* params) override;
    void idle (const float* params) override;
    void report (juce::DynamicObject& report) override;
    void setSidechain (const float* left, const float* right) override;
    void handleMessage (const juce::var& message) override;
    juce::String getState() override;
    void processMidi (juce::MidiBuffer& midi, int numSamples, const float* params, const HostInfo& host) override;
    void setState (const juce::String& state) override;

private:
    ParamMap map;
    std::unique_ptr<Engine> inner;
    std::vector<float> processScratch;
    std::vector<float> idleScratch;
};
} // namespace qx
