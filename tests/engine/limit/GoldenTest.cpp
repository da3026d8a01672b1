#include "LimiterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
using namespace limit::test;

/** The defaults at 48 kHz on a fixed signal: loud programme, then a tone near half the sample
    rate, in blocks of changing length. Guards the output against unintended change: a few
    aggregates of all samples and every 64th sample pair are compared with the stored values. */
struct Golden
{
    static constexpr size_t frames = 6144;
    static constexpr size_t step = 64;

    double sum = 0.0, sumSquares = 0.0, weighted = 0.0;
    std::vector<double> sampled;
};

Golden renderGolden()
{
    const double sr = 48000.0;
    Stereo in = pinkWithKicks (sr, Golden::frames - 2048, 21);
    for (size_t n = 0; n < 2048; ++n)
    {
        const double w = 2.0 * pi * 0.48 * (double) n;
        in.left.push_back ((float) (0.9 * std::sin (w)));
        in.right.push_back ((float) (0.7 * std::cos (w)));
    }

    const auto p = defaultParams();
    auto engine = preparedEngine (sr, p.data());
    Stereo out = in;
    const qx::HostInfo host;
    const int sizes[] = { 100, 128, 333, 1, 512, 77 };
    size_t pos = 0;
    for (int i = 0; pos < out.size(); ++i)
    {
        const int n = (int) std::min ((size_t) sizes[i % 6], out.size() - pos);
        float* channels[2] = { out.left.data() + pos, out.right.data() + pos };
        juce::AudioBuffer<float> buffer (channels, 2, n);
        engine->process (buffer, p.data(), host);
        pos += (size_t) n;
    }

    Golden g;
    for (size_t n = 0; n < out.size(); ++n)
    {
        const double l = out.left[n], r = out.right[n];
        g.sum += l + r;
        g.sumSquares += l * l + r * r;
        g.weighted += (double) (n + 1) * (l - r);
        if (n % Golden::step == 0)
        {
            g.sampled.push_back (l);
            g.sampled.push_back (r);
        }
    }
    return g;
}

const std::string goldenPath = std::string (VEYRA_LIMIT_TEST_DATA) + "/limiter-golden.txt";

TEST (LimiterGolden, DefaultsOnAFixedSignal)
{
    const auto g = renderGolden();

    if (std::getenv ("VEYRA_WRITE_GOLDEN") != nullptr)
    {
        std::ofstream file (goldenPath);
        char line[128];
        std::snprintf (line, sizeof (line), "%.12e %.12e %.12e\n", g.sum, g.sumSquares, g.weighted);
        file << line;
        for (double v : g.sampled)
        {
            std::snprintf (line, sizeof (line), "%.9e\n", v);
            file << line;
        }
        GTEST_SKIP() << "wrote " << goldenPath;
    }

    std::ifstream file (goldenPath);
    ASSERT_TRUE (file.good()) << goldenPath;
    double sum = 0.0, sumSquares = 0.0, weighted = 0.0;
    file >> sum >> sumSquares >> weighted;
    EXPECT_NEAR (g.sum, sum, 1e-6 * (1.0 + std::fabs (sum)));
    EXPECT_NEAR (g.sumSquares, sumSquares, 1e-7 * sumSquares);
    EXPECT_NEAR (g.weighted, weighted, 1e-6 * (1.0 + std::fabs (weighted)));

    std::vector<double> sampled;
    for (double v; file >> v;)
        sampled.push_back (v);
    ASSERT_EQ (sampled.size(), g.sampled.size());
    int mismatches = 0;
    for (size_t i = 0; i < sampled.size() && mismatches < 10; ++i)
    {
        if (std::fabs (sampled[i] - g.sampled[i]) > 1e-6)
        {
            ADD_FAILURE() << "value " << i << " (frame " << i / 2 * Golden::step << "): " << g.sampled[i]
                          << " stored " << sampled[i];
            ++mismatches;
        }
    }
}
} // namespace
