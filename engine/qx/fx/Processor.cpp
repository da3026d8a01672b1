#include "qx/fx/Processor.h"

namespace qx::fx
{
Processor::Processor (int numParams, int mixParam, int outParam, int bypassParam)
    : paramCount (numParams), mixIndex (mixParam), outIndex (outParam), bypassIndex (bypassParam),
      previousParams ((size_t) juce::jmax (0, numParams), 0.0f),
      currentParams ((size_t) juce::jmax (0, numParams), 0.0f)
{
}

Processor::~Processor() = default;

void Processor::prepare (double rate, int, int) { sampleRate = rate; }
void Processor::process (juce::AudioBuffer<float>&, const float*, const HostInfo&) {}
double Processor::tailSeconds (const float*) { return 0.0; }
int Processor::latencySamples() { return reportedLatency.load(); }
int Processor::latencyFor (const float*) { return 0; }
void Processor::idle (const float*) {}
void Processor::report (juce::DynamicObject&) {}
void Processor::setSidechain (const float* left, const float* right) { sideInL = left; sideInR = right != nullptr ? right : left; }
void Processor::handleMessage (const juce::var&) {}
juce::String Processor::getState() { return {}; }
void Processor::processMidi (juce::MidiBuffer&, int, const float*, const HostInfo&) {}
void Processor::setState (const juce::String&) {}
void Processor::runChunk (float*, float*, int, int) {}
} // namespace qx::fx
