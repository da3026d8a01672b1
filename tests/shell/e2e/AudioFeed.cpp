#include "AudioFeed.h"

#include <chrono>
#include <cmath>
#include <pthread.h>

namespace veyra::test
{
AudioFeed::AudioFeed (juce::AudioProcessor& p, double sampleRate) : processor (p), rate (sampleRate) {}

AudioFeed::~AudioFeed() { stop(); }

void AudioFeed::start (float peak, double swellHz)
{
    stop();
    level = peak;
    swell = swellHz;
    running = true;
    thread = std::thread ([this] { run(); });
}

void AudioFeed::stop()
{
    running = false;
    if (thread.joinable())
        thread.join();
}

void AudioFeed::run()
{
    pthread_setname_np (pthread_self(), "veyra-feed");
    constexpr int blockSize = 512;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto period = std::chrono::duration<double> (blockSize / rate);
    auto next = std::chrono::steady_clock::now();
    long long sample = 0;

    while (running)
    {
        for (int i = 0; i < blockSize; ++i, ++sample)
        {
            const auto t = (double) sample / rate;
            const auto envelope = swell > 0.0 ? 0.65 - 0.35 * std::cos (2.0 * juce::MathConstants<double>::pi * swell * t) : 1.0;
            const auto v = (float) (level * envelope * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t));
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        {
            const juce::ScopedLock lock (processor.getCallbackLock());
            processor.processBlock (buffer, midi);
        }
        ++done;
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
        std::this_thread::sleep_until (next);
    }
}
} // namespace veyra::test
