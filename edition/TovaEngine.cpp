#include "TovaEngine.h"

#include <stdexcept>

namespace qx
{
TovaEngine::TovaEngine (ParamMap mapToUse, std::unique_ptr<Engine> innerEngine, int hostParamCount)
    : map (std::move (mapToUse)),
      inner (std::move (innerEngine)),
      processScratch (map.engineDefaults.size(), 0.0f),
      idleScratch (map.engineDefaults.size(), 0.0f)
{
    if (inner == nullptr)
        throw std::invalid_argument ("edition engine without an inner engine");
    if (! map.fits (hostParamCount))
        throw std::invalid_argument ("parameter map does not fit the parameter vectors");
}

TovaEngine::~TovaEngine()
{
    // Scratch vectors first, then the inner engine, then the map.
    std::vector<float>().swap (idleScratch);
    std::vector<float>().swap (processScratch);
    inner.reset();
}

void TovaEngine::prepare (double sampleRate, int maxBlockSize, int numChannels)
{
    inner->prepare (sampleRate, maxBlockSize, numChannels);
}

void TovaEngine::process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& host)
{
    map.apply (params, processScratch.data());
    inner->process (buffer, processScratch.data(), host);
}

double TovaEngine::tailSeconds (const float* params)
{
    std::vector<float> values (map.engineDefaults.size(), 0.0f);
    map.apply (params, values.data());
    return inner->tailSeconds (values.data());
}

int TovaEngine::latencySamples()
{
    return inner->latencySamples();
}

int TovaEngine::latencyFor (const float* params)
{
    std::vector<float> values (map.engineDefaults.size(), 0.0f);
    map.apply (params, values.data());
    return inner->latencyFor (values.data());
}

void TovaEngine::idle (const float* params)
{
    map.apply (params, idleScratch.data());
    inner->idle (idleScratch.data());
}

void TovaEngine::report (juce::DynamicObject& reportObject)
{
    inner->report (reportObject);
}

void TovaEngine::setSidechain (const float* left, const float* right)
{
    inner->setSidechain (left, right);
}

void TovaEngine::handleMessage (const juce::var& message)
{
    inner->handleMessage (message);
}

juce::String TovaEngine::getState()
{
    return inner->getState();
}

void TovaEngine::processMidi (juce::MidiBuffer&, int, const float*, const HostInfo&)
{
}

void TovaEngine::setState (const juce::String& state)
{
    inner->setState (state);
}
} // namespace qx
