#pragma once

// Generated loudness test material: stereo sine sequences after the EBU loudness test set
// (1 kHz, level in dBFS of the peak in each channel) and a varied programme of filtered noise.

#include <cmath>
#include <cstdint>
#include <vector>

namespace veyra::test
{
struct StereoSignal
{
    double rate = 48000.0;
    std::vector<float> left, right;

    std::size_t size() const { return left.size(); }
    double seconds() const { return (double) left.size() / rate; }
};

/** One piece of a sequence: a sine at dBFS (peak) for seconds; dBFS <= -300 is silence. */
struct Segment
{
    double dBFS;
    double seconds;
};

/** Appends a sine of frequency hz to both channels of s, its phase running on across calls. */
inline void appendSine (StereoSignal& s, double dBFS, std::size_t numSamples, double hz = 1000.0,
                        bool rightToo = true)
{
    const double amp = dBFS <= -300.0 ? 0.0 : std::pow (10.0, dBFS / 20.0);
    const double w = 2.0 * M_PI * hz / s.rate;
    const std::size_t start = s.left.size();
    for (std::size_t i = 0; i < numSamples; ++i)
    {
        const float v = (float) (amp * std::sin (w * (double) (start + i)));
        s.left.push_back (v);
        s.right.push_back (rightToo ? v : 0.0f);
    }
}

inline std::size_t samplesFor (double seconds, double rate)
{
    return (std::size_t) std::llround (seconds * rate);
}

inline StereoSignal makeSequence (double rate, const std::vector<Segment>& segments, double hz = 1000.0)
{
    StereoSignal s;
    s.rate = rate;
    for (const auto& seg : segments)
        appendSine (s, seg.dBFS, samplesFor (seg.seconds, rate), hz);
    return s;
}

/** Segments repeated count times. */
inline std::vector<Segment> repeated (const std::vector<Segment>& pattern, int count)
{
    std::vector<Segment> out;
    for (int i = 0; i < count; ++i)
        out.insert (out.end(), pattern.begin(), pattern.end());
    return out;
}

/** Bursts of burstSeconds at dBFS, each after gapSeconds of silence; the start of burst k is
    moved on by k x shiftSeconds, so the bursts fall at every phase of a meter's update grid. */
inline StereoSignal makeBursts (double rate, double dBFS, double burstSeconds, double gapSeconds,
                                int count, double shiftSeconds)
{
    StereoSignal s;
    s.rate = rate;
    for (int k = 0; k < count; ++k)
    {
        appendSine (s, -400.0, samplesFor (gapSeconds + k * shiftSeconds, rate));
        appendSine (s, dBFS, samplesFor (burstSeconds, rate));
    }
    appendSine (s, -400.0, samplesFor (gapSeconds, rate));
    return s;
}

/** A varied programme: seconds of pink-ish noise (independent channels) whose level steps every
    half second through a fixed pattern spanning about 45 dB, some of it below the relative gate,
    plus a 200 Hz tone in the left channel. Deterministic for a given seed. */
inline StereoSignal makeProgramme (double rate, double seconds, uint32_t seed = 12345u)
{
    StereoSignal s;
    s.rate = rate;
    const std::size_t n = samplesFor (seconds, rate);
    s.left.resize (n);
    s.right.resize (n);

    uint32_t state = seed;
    auto white = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return ((double) (state >> 8) / 8388608.0) - 1.0;
    };

    static const double levels[] = { -18, -12, -24, -9, -40, -15, -55, -20, -30, -14, -10, -35, -16, -22 };
    const std::size_t step = samplesFor (0.5, rate);
    double lpL[3] = {}, lpR[3] = {};
    for (std::size_t i = 0; i < n; ++i)
    {
        const double gain = std::pow (10.0, levels[(i / step) % (sizeof (levels) / sizeof (levels[0]))] / 20.0);
        // Three one-pole low-passes of different corners summed: a rough 1/f tilt.
        const double wl = white(), wr = white();
        const double c[3] = { 0.02, 0.15, 0.6 };
        double l = 0.0, r = 0.0;
        for (int k = 0; k < 3; ++k)
        {
            lpL[k] += c[k] * (wl - lpL[k]);
            lpR[k] += c[k] * (wr - lpR[k]);
            l += lpL[k];
            r += lpR[k];
        }
        const double tone = 0.3 * std::sin (2.0 * M_PI * 200.0 * (double) i / rate);
        s.left[i] = (float) (gain * (0.6 * l + tone));
        s.right[i] = (float) (gain * 0.6 * r);
    }
    return s;
}
} // namespace veyra::test
