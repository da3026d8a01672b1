#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>

namespace veyra::test
{
/** Plays a stereo sine through a prepared processor from a thread of its own ("veyra-feed"), one
    512-sample block every 512 / sample rate seconds of real time, under the processor's callback
    lock, as an audio device would. */
class AudioFeed
{
public:
    AudioFeed (juce::AudioProcessor& processor, double sampleRate);
    ~AudioFeed();

    /** Starts the sine at the given peak (linear, full scale 1). With swellHz above 0 its peak
        swells between 30 % and 100 % of that at that rate, so the reduction comes and goes. A peak
        of 0 plays blocks of zeros: the processor runs as under a host playing silence. */
    void start (float peak, double swellHz = 0.0);
    void stop();

    long long blocks() const { return done.load(); }

private:
    void run();

    juce::AudioProcessor& processor;
    const double rate;
    float level = 0.0f;
    double swell = 0.0;
    std::atomic<bool> running { false };
    std::atomic<long long> done { 0 };
    std::thread thread;
};
} // namespace veyra::test
