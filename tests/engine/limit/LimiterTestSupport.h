#pragma once

#include "limit/LimiterEngine.h"
#include "limit/LimiterParams.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace limit::test
{
constexpr double pi = 3.14159265358979323846;

/** The eleven parameter values at their defaults. */
inline std::array<float, param::count> defaultParams()
{
    std::array<float, param::count> values {};
    const auto specs = makeLimiterParams();
    for (int i = 0; i < param::count; ++i)
        values[(size_t) i] = specs[(size_t) i].defaultValue;
    return values;
}

/** A stereo signal as two float vectors. */
struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo (size_t frames = 0) : left (frames, 0.0f), right (frames, 0.0f) {}
    size_t size() const { return left.size(); }
};

/** Small deterministic generator (xorshift64*), the same sequence on every platform. */
struct Noise
{
    uint64_t state;
    explicit Noise (uint64_t seed) : state (seed * 2685821657736338717ull + 1) {}
    double uniform() // -1 .. 1
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const uint64_t v = state * 2685821657736338717ull;
        return (double) (v >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }
};

inline Stereo sine (double frequency, double sampleRate, double amplitude, size_t frames, double phase = 0.0)
{
    Stereo s (frames);
    for (size_t n = 0; n < frames; ++n)
    {
        const auto v = (float) (amplitude * std::sin (2.0 * pi * frequency * (double) n / sampleRate + phase));
        s.left[n] = v;
        s.right[n] = v;
    }
    return s;
}

/** Pink-ish noise (Paul Kellet's economy filter) with a kick drum every half second: loud,
    dense programme material with sharp transients, normalised to a sample peak of 1. */
inline Stereo pinkWithKicks (double sampleRate, size_t frames, uint64_t seed)
{
    Stereo s (frames);
    Noise noise (seed);
    double b[2][3] = {};
    const size_t kickEvery = (size_t) (0.5 * sampleRate);
    double peak = 0.0;
    std::vector<double> l (frames), r (frames);

    for (size_t n = 0; n < frames; ++n)
    {
        double pink[2];
        for (int c = 0; c < 2; ++c)
        {
            const double w = noise.uniform();
            b[c][0] = 0.99765 * b[c][0] + w * 0.0990460;
            b[c][1] = 0.96300 * b[c][1] + w * 0.2965164;
            b[c][2] = 0.57000 * b[c][2] + w * 1.0526913;
            pink[c] = (b[c][0] + b[c][1] + b[c][2] + w * 0.1848) * 0.11;
        }

        const double t = (double) (n % kickEvery) / sampleRate;
        const double kickPhase = 2.0 * pi * (45.0 * t + (150.0 - 45.0) * 0.03 * (1.0 - std::exp (-t / 0.03)));
        const double kick = 0.9 * std::exp (-t / 0.12) * std::sin (kickPhase)
                            + 0.5 * std::exp (-t / 0.002) * noise.uniform();

        l[n] = 0.45 * pink[0] + kick;
        r[n] = 0.45 * pink[1] + kick;
        peak = std::max (peak, std::max (std::fabs (l[n]), std::fabs (r[n])));
    }

    for (size_t n = 0; n < frames; ++n)
    {
        s.left[n] = (float) (l[n] / peak);
        s.right[n] = (float) (r[n] / peak);
    }
    return s;
}

/** Runs a prepared engine over a whole signal in blocks of up to blockSize. */
inline Stereo render (Engine& engine, const Stereo& input, const float* params, int blockSize)
{
    Stereo out = input;
    const qx::HostInfo host;
    for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, input.size() - start);
        float* channels[2] = { out.left.data() + start, out.right.data() + start };
        juce::AudioBuffer<float> buffer (channels, 2, n);
        engine.process (buffer, params, host);
    }
    return out;
}

/** A new engine, prepared at sampleRate, with latencyFor called as the shell does. */
inline std::unique_ptr<Engine> preparedEngine (double sampleRate, const float* params, int blockSize = 512)
{
    auto engine = std::make_unique<Engine>();
    engine->prepare (sampleRate, blockSize, 2);
    engine->latencyFor (params);
    return engine;
}

inline float largestMagnitude (const Stereo& s, size_t from = 0)
{
    float m = 0.0f;
    for (size_t n = from; n < s.size(); ++n)
        m = std::max (m, std::max (std::fabs (s.left[n]), std::fabs (s.right[n])));
    return m;
}

inline juce::var reportOf (Engine& engine)
{
    auto object = new juce::DynamicObject();
    juce::var holder (object);
    engine.report (*object);
    return holder;
}
} // namespace limit::test
