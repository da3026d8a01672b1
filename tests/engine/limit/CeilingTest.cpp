#include "LimiterTestSupport.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
using limit::Engine;
namespace param = limit::param;
using namespace limit::test;

constexpr double sr = 48000.0;

/** Loud programme material, then tones close to half the sample rate (full scale, the channels a
    quarter turn apart): the hardest material for a ceiling. */
Stereo testMaterial()
{
    const auto programme = pinkWithKicks (sr, (size_t) sr, 5);
    Stereo s = programme;
    for (double f : { 0.45 * sr, 0.47 * sr, 0.49 * sr })
    {
        const size_t frames = (size_t) (0.2 * sr);
        for (size_t n = 0; n < frames; ++n)
        {
            const double w = 2.0 * pi * f * (double) n / sr;
            s.left.push_back ((float) std::sin (w));
            s.right.push_back ((float) std::sin (w + pi / 2.0));
        }
    }
    return s;
}

/** The true peak of a stereo signal (largest of both channels) by libebur128. */
double referenceTruePeak (const Stereo& s, size_t from)
{
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (
        ebur128_init (2, (unsigned long) sr, EBUR128_MODE_TRUE_PEAK),
        [] (ebur128_state* p) { ebur128_destroy (&p); });
    std::vector<float> interleaved;
    interleaved.reserve (2 * (s.size() - from));
    for (size_t n = from; n < s.size(); ++n)
    {
        interleaved.push_back (s.left[n]);
        interleaved.push_back (s.right[n]);
    }
    ebur128_add_frames_float (state.get(), interleaved.data(), s.size() - from);
    double l = 0.0, r = 0.0;
    ebur128_true_peak (state.get(), 0, &l);
    ebur128_true_peak (state.get(), 1, &r);
    return std::max (l, r);
}

struct Case
{
    int style;
    float gain, ceilingDb, truePeak;
};

/** Runs one case; checks every output sample against the ceiling and returns the libebur128 true
    peak over the ceiling in dB. */
double runCase (const Stereo& material, const Case& c)
{
    auto p = defaultParams();
    p[param::style] = (float) c.style;
    p[param::gain] = c.gain;
    p[param::ceiling] = c.ceilingDb;
    p[param::truePeak] = c.truePeak;
    auto engine = preparedEngine (sr, p.data());
    const auto out = render (*engine, material, p.data(), 512);

    const float ceiling = (float) std::pow (10.0, c.ceilingDb / 20.0);
    const float allowed = std::nextafter (ceiling, 2.0f);
    for (size_t n = 0; n < out.size(); ++n)
    {
        if (std::fabs (out.left[n]) > allowed || std::fabs (out.right[n]) > allowed)
        {
            ADD_FAILURE() << "sample " << n << ": " << out.left[n] << " / " << out.right[n] << " over " << ceiling;
            break;
        }
    }
    return 20.0 * std::log10 (referenceTruePeak (out, 0) / ceiling);
}

void reportWorst (const char* what, const double (&worst)[limit::styleCount])
{
    // The true peak is measured, not required: report the worst overshoot per style.
    for (int style = 0; style < limit::styleCount; ++style)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%+.3f dB", worst[style]);
        std::printf ("worst true-peak overshoot (libebur128), %s, %-11s %s\n", what, limit::styleTable[style].name, text);
        testing::Test::RecordProperty (std::string ("truePeakOvershoot_") + what + "_" + limit::styleTable[style].name, text);
    }
}

TEST (LimiterCeiling, NoOutputSampleAboveTheCeiling)
{
    const auto material = testMaterial();
    double worst[limit::styleCount];
    std::fill (std::begin (worst), std::end (worst), -100.0);

    for (int style = 0; style < limit::styleCount; ++style)
        for (float gain : { 0.0f, 6.0f, 12.0f, 24.0f })
            for (float ceilingDb : { 0.0f, -1.0f, -12.0f })
            {
                SCOPED_TRACE (testing::Message() << limit::styleTable[style].name << ", gain " << gain << " dB, ceiling " << ceilingDb << " dB");
                worst[style] = std::max (worst[style], runCase (material, { style, gain, ceilingDb, 1.0f }));
            }
    reportWorst ("true peak on", worst);
}

TEST (LimiterCeiling, NoOutputSampleAboveTheCeilingWithTruePeakOff)
{
    const auto material = testMaterial();
    double worst[limit::styleCount];
    std::fill (std::begin (worst), std::end (worst), -100.0);

    for (int style = 0; style < limit::styleCount; ++style)
        for (float gain : { 0.0f, 6.0f, 12.0f, 24.0f })
        {
            SCOPED_TRACE (testing::Message() << limit::styleTable[style].name << ", gain " << gain << " dB");
            worst[style] = std::max (worst[style], runCase (material, { style, gain, -1.0f, 0.0f }));
        }
    reportWorst ("true peak off", worst);
}
} // namespace
