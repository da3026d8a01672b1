// The effect frame's block and chunk processing: cleaning, splitting, channels, bypass, glides and
// the output guard.

#include "ProbeEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using veyra::test::cleaned;
using veyra::test::ProbeEngine;
using veyra::test::TestBlock;

namespace
{
constexpr float pinf = std::numeric_limits<float>::infinity();
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();

double reportNumber (qx::fx::Processor& engine, const char* key)
{
    juce::DynamicObject report;
    engine.report (report);
    return (double) report.getProperty (key);
}
} // namespace

TEST (FrameProcess, CleansMainInputAndSideChain)
{
    ProbeEngine engine;
    engine.prepare (48000.0, 16, 2);

    const std::vector<float> raw { qnan, pinf, 1e-21f, -100.0f, -pinf, 0.25f, -1e-21f, 3.0f, -2e-20f, 70.0f };
    const std::vector<double> expected { 0.0, 64.0, 0.0, -64.0, -64.0, 0.25, 0.0, 3.0, (double) -2e-20f, 64.0 };
    std::vector<float> reversed (raw.rbegin(), raw.rend());
    std::vector<double> expectedReversed (expected.rbegin(), expected.rend());

    TestBlock block (2, (int) raw.size());
    block.channels[0] = raw;
    block.channels[1] = reversed;
    block.pointers = { block.channels[0].data(), block.channels[1].data() };
    auto buffer = block.view();

    engine.setSidechain (reversed.data(), raw.data());
    const float values[] = { 100.0f, 0.0f, 0.0f };
    engine.process (buffer, values, {});

    ASSERT_EQ (engine.chunks.size(), 1u);
    const auto& seen = engine.chunks[0];
    EXPECT_EQ (seen.left, expected);
    EXPECT_EQ (seen.right, expectedReversed);
    EXPECT_TRUE (seen.hasSide);
    EXPECT_EQ (seen.sideL, expectedReversed);
    EXPECT_EQ (seen.sideR, expected);
    EXPECT_EQ (reportNumber (engine, "inPk"), 64.0);

    // A block of nothing but NaN counts 0 towards the input meter.
    TestBlock nans (2, 32, qnan);
    auto nanBuffer = nans.view();
    engine.process (nanBuffer, values, {});
    EXPECT_EQ (reportNumber (engine, "inPk"), 0.0);
    for (auto& channel : nans.channels)
        for (float v : channel)
            ASSERT_EQ (v, 0.0f);
}

TEST (FrameProcess, SplitsBlocksAndMovesTheSongPosition)
{
    struct Case
    {
        bool playing, hasPosition, advances;
    };
    const Case cases[] = { { true, true, true }, { false, true, false }, { true, false, false } };

    for (const auto& c : cases)
    {
        ProbeEngine engine;
        engine.prepare (48000.0, 300, 2);

        std::vector<float> side (300);
        for (size_t i = 0; i < side.size(); ++i)
            side[i] = 0.001f * (float) (i + 1);

        qx::HostInfo host;
        host.playing = c.playing;
        host.hasPosition = c.hasPosition;
        host.bpm = 90.0;
        host.ppq = 4.0;

        TestBlock block (2, 300, 0.1f);
        auto buffer = block.view();
        engine.setSidechain (side.data(), nullptr);
        const float values[] = { 100.0f, 0.0f, 0.0f };
        engine.process (buffer, values, host);

        ASSERT_EQ (engine.chunks.size(), 3u);
        const int sizes[] = { 128, 128, 44 };
        for (int k = 0; k < 3; ++k)
        {
            const auto& chunk = engine.chunks[(size_t) k];
            EXPECT_EQ (chunk.n, sizes[k]);
            const double ppq = c.advances ? 4.0 + 128.0 * k / 48000.0 * 90.0 / 60.0 : 4.0;
            EXPECT_NEAR (chunk.ppq, ppq, 1e-12) << k;

            // The side-chain is read at the chunk's offset; a null right channel reads the left.
            EXPECT_EQ (chunk.sideL[0], (double) side[(size_t) (128 * k)]);
            EXPECT_EQ (chunk.sideL, chunk.sideR);
            EXPECT_EQ (chunk.afterLeft, block.channels[0].data() + 128 * k);
            EXPECT_EQ (chunk.afterRight, block.channels[1].data() + 128 * k);
        }

        // The side-chain served one block only.
        engine.clearRecord();
        engine.process (buffer, values, host);
        for (const auto& chunk : engine.chunks)
        {
            EXPECT_FALSE (chunk.hasSide);
            for (double v : chunk.sideL)
                ASSERT_EQ (v, 0.0);
        }
    }
}

TEST (FrameProcess, MonoAndWideBlocks)
{
    const float values[] = { 100.0f, 0.0f, 0.0f };

    {
        ProbeEngine engine;
        engine.prepare (48000.0, 200, 1);
        engine.wetScale = 2.0;
        TestBlock block (1, 200, 0.125f);
        auto buffer = block.view();
        engine.process (buffer, values, {});

        ASSERT_EQ (engine.chunks.size(), 2u);
        for (const auto& chunk : engine.chunks)
        {
            EXPECT_EQ (chunk.left, chunk.right);
            EXPECT_EQ (chunk.afterLeft, chunk.afterRight);
        }
        EXPECT_EQ (engine.chunks[1].afterLeft, block.channels[0].data() + 128);
        for (float v : block.channels[0])
            ASSERT_EQ (v, 0.25f);
    }
    {
        ProbeEngine engine;
        engine.prepare (48000.0, 100, 3);
        engine.wetScale = 2.0;
        TestBlock block (3, 100, 0.125f);
        auto buffer = block.view();
        engine.process (buffer, values, {});

        for (int ch = 0; ch < 3; ++ch)
            for (float v : block.channels[(size_t) ch])
                ASSERT_EQ (v, ch < 2 ? 0.25f : 0.125f) << "channel " << ch;
    }
}

TEST (FrameProcess, EmptyBlocksChangeNothing)
{
    ProbeEngine engine;
    engine.prepare (48000.0, 64, 2);
    engine.clearRecord();
    const float values[] = { 100.0f, 0.0f, 0.0f };

    TestBlock someChannels (2, 1);
    juce::AudioBuffer<float> noSamples (someChannels.pointers.data(), 2, 0);
    engine.process (noSamples, values, {});

    juce::AudioBuffer<float> noChannels;
    noChannels.setSize (0, 64);
    engine.process (noChannels, values, {});

    EXPECT_TRUE (engine.events.empty());
    juce::DynamicObject report;
    engine.report (report);
    EXPECT_EQ ((bool) report.getProperty ("live"), false);
    EXPECT_EQ ((int) report.getProperty ("span"), 0);
    EXPECT_EQ ((double) report.getProperty ("load"), 0.0);
}

TEST (FrameProcess, SideChainOfAnEmptyBlockServesThatBlockOnly)
{
    // The host's side-chain memory may be gone after the block it came with, even an empty one:
    // the next block without a new setSidechain has none.
    const float values[] = { 100.0f, 0.0f, 0.0f };
    std::vector<float> side (64, 0.25f);

    for (const bool noChannels : { false, true })
    {
        ProbeEngine engine;
        engine.prepare (48000.0, 64, 2);

        TestBlock someChannels (2, 1);
        juce::AudioBuffer<float> empty (someChannels.pointers.data(), 2, 0);
        juce::AudioBuffer<float> channelless;
        channelless.setSize (0, 64);
        engine.setSidechain (side.data(), side.data());
        engine.process (noChannels ? channelless : empty, values, {});

        engine.clearRecord();
        TestBlock block (2, 64, 0.1f);
        auto buffer = block.view();
        engine.process (buffer, values, {});
        ASSERT_EQ (engine.chunks.size(), 1u);
        EXPECT_FALSE (engine.chunks[0].hasSide) << noChannels;
        for (double v : engine.chunks[0].sideL)
            ASSERT_EQ (v, 0.0);
    }

    // Likewise for a block that came before prepare.
    ProbeEngine early;
    TestBlock block (2, 64, 0.1f);
    auto buffer = block.view();
    early.setSidechain (side.data(), nullptr);
    early.process (buffer, values, {});
    early.prepare (48000.0, 64, 2);
    early.clearRecord();
    early.process (buffer, values, {});
    ASSERT_EQ (early.chunks.size(), 1u);
    EXPECT_FALSE (early.chunks[0].hasSide);
}

TEST (FrameProcess, BypassFromTheFirstBlockIsTheDelayedInput)
{
    constexpr int latency = 37;
    ProbeEngine engine;
    engine.prepare (48000.0, 512, 2);
    engine.latency = latency;
    engine.wetScale = -3.0;
    engine.wetOffset = 0.1;
    const float values[] = { 50.0f, -12.0f, 1.0f }; // half wet, -12 dB out, bypassed
    engine.latencyFor (values);

    std::mt19937 random (7);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    std::vector<float> inL (2000), inR (2000);
    for (size_t i = 0; i < inL.size(); ++i)
    {
        inL[i] = sample (random);
        inR[i] = sample (random);
    }
    inL[100] = qnan;
    inR[900] = 1e-30f;
    inR[901] = 1000.0f;

    std::vector<float> outL, outR;
    const int sizes[] = { 100, 128, 300, 7, 1, 512, 952 };
    size_t pos = 0;
    for (int n : sizes)
    {
        TestBlock block (2, n);
        std::copy (inL.begin() + (long) pos, inL.begin() + (long) pos + n, block.channels[0].begin());
        std::copy (inR.begin() + (long) pos, inR.begin() + (long) pos + n, block.channels[1].begin());
        auto buffer = block.view();
        engine.process (buffer, values, {});
        outL.insert (outL.end(), block.channels[0].begin(), block.channels[0].end());
        outR.insert (outR.end(), block.channels[1].begin(), block.channels[1].end());
        pos += (size_t) n;
    }
    ASSERT_EQ (pos, inL.size());

    for (size_t i = 0; i < inL.size(); ++i)
    {
        const float wantL = i < latency ? 0.0f : (float) cleaned (inL[i - latency]);
        const float wantR = i < latency ? 0.0f : (float) cleaned (inR[i - latency]);
        ASSERT_EQ (outL[i], wantL) << i;
        ASSERT_EQ (outR[i], wantR) << i;
    }
}

TEST (FrameProcess, OutputGainGlidesToMinus6dB)
{
    ProbeEngine engine;
    engine.prepare (48000.0, 128, 2);
    float values[] = { 100.0f, 0.0f, 0.0f };
    const double target = std::pow (10.0, -6.0 / 20.0);

    auto chunkOfOnes = [&]
    {
        TestBlock block (2, 128, 1.0f);
        auto buffer = block.view();
        engine.process (buffer, values, {});
        return block.channels[0];
    };

    for (float v : chunkOfOnes())
        ASSERT_EQ (v, 1.0f);

    values[ProbeEngine::out] = -6.0f;
    const double k = 1.0 - std::exp (-128.0 / (0.02 * 48000.0));
    double g = 1.0;
    int chunks = 0;

    while (g != target)
    {
        ASSERT_LT (++chunks, 200);
        const double g0 = g;
        double g1 = g0 + (target - g0) * k;
        if (std::abs (target - g1) < 1e-5)
            g1 = target;
        g = g1;

        const auto out = chunkOfOnes();
        for (int i = 0; i < 128; ++i)
            ASSERT_NEAR (out[(size_t) i], g0 + (g1 - g0) * (i + 1) / 128.0, 1e-7) << chunks << ":" << i;

        // A one-pole glide with a 20 ms time constant: after 40 ms e^-2 of the way is left.
        if (chunks == 15)
        {
            EXPECT_NEAR ((g - target) / (1.0 - target), std::exp (-2.0), 1e-9);
        }
    }

    EXPECT_EQ (chunkOfOnes().back(), (float) target);
    EXPECT_EQ (chunkOfOnes().front(), (float) target);

    // After a new prepare the first block starts at its target: no glide.
    engine.prepare (48000.0, 128, 2);
    for (float v : chunkOfOnes())
        ASSERT_EQ (v, (float) target);
}

namespace
{
struct GuardCase
{
    int channel;
    double value;
    bool fails;
};
} // namespace

TEST (FrameProcess, OutputGuardSilencesTheFrameAndResetsOnce)
{
    const GuardCase cases[] = {
        { 0, 2e9, true },  { 1, std::numeric_limits<double>::quiet_NaN(), true },
        { 0, 1e9, true },  { 1, -1e9, true },
        { 1, -2e9, true }, { 0, std::numeric_limits<double>::infinity(), true },
        { 0, 999999999.0, false }, { 1, -999999999.0, false },
    };

    for (const auto& c : cases)
    {
        ProbeEngine engine;
        engine.prepare (48000.0, 128, 2);
        engine.latency = 10;
        engine.pokeChunk = 2;
        engine.pokeIndex = 5;
        engine.pokeChannel = c.channel;
        engine.pokeValue = c.value;
        const float values[] = { 100.0f, 0.0f, 0.0f };

        std::vector<TestBlock> blocks;
        for (int b = 0; b < 4; ++b)
            blocks.emplace_back (2, 128, 0.25f);

        int resetsBefore = 0;
        for (int b = 0; b < 4; ++b)
        {
            if (b == 2)
                resetsBefore = engine.resets;
            auto buffer = blocks[(size_t) b].view();
            engine.process (buffer, values, {});
        }

        const auto& hit = blocks[2].channels;
        for (int i = 0; i < 128; ++i)
        {
            if (i == 5)
            {
                if (c.fails)
                {
                    EXPECT_EQ (hit[0][5], 0.0f) << c.value;
                    EXPECT_EQ (hit[1][5], 0.0f) << c.value;
                }
                EXPECT_TRUE (std::isfinite (hit[(size_t) c.channel][5]));
                continue;
            }
            ASSERT_EQ (hit[0][(size_t) i], 0.25f) << c.value << " @" << i;
            ASSERT_EQ (hit[1][(size_t) i], 0.25f) << c.value << " @" << i;
        }
        EXPECT_EQ (engine.resets, resetsBefore + (c.fails ? 1 : 0)) << c.value;

        // The reset comes after the engine's chunk and before the output is handed on.
        if (c.fails)
        {
            const auto& e = engine.events;
            int seenChunks = 0;
            for (size_t i = 0; i < e.size(); ++i)
                if (e[i] == ProbeEngine::Hook::chunk && ++seenChunks == 3)
                {
                    ASSERT_LT (i + 2, e.size());
                    EXPECT_EQ (e[i + 1], ProbeEngine::Hook::reset);
                    EXPECT_EQ (e[i + 2], ProbeEngine::Hook::after);
                }
            EXPECT_EQ (seenChunks, 4);
        }

        // The next chunk's dry signal starts from silence after a failure.
        const auto& next = engine.chunks[3].dryL;
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (next[(size_t) i], (c.fails && i < 10) ? 0.0 : 0.25) << c.value << " @" << i;
    }
}

TEST (FrameProcess, BrokenOutputGainRecoversOnceValid)
{
    ProbeEngine engine;
    engine.prepare (48000.0, 128, 2);
    float values[] = { 100.0f, qnan, 0.0f };

    TestBlock broken (2, 256, 0.5f);
    auto a = broken.view();
    engine.process (a, values, {});
    for (auto& channel : broken.channels)
        for (float v : channel)
            ASSERT_EQ (v, 0.0f);
    EXPECT_GE (engine.resets, 2);

    values[ProbeEngine::out] = 0.0f;
    TestBlock fine (2, 128, 0.5f);
    auto b = fine.view();
    engine.process (b, values, {});
    for (auto& channel : fine.channels)
        for (float v : channel)
            ASSERT_EQ (v, 0.5f);
}

TEST (FrameProcess, BlockBeforePrepareIsLeftAlone)
{
    // The dry rings exist only once prepared; a block that comes too early must not write past them.
    ProbeEngine engine;
    TestBlock block (2, 300, 0.5f);
    auto buffer = block.view();
    const float values[] = { 100.0f, 0.0f, 0.0f };
    engine.process (buffer, values, {});

    EXPECT_TRUE (engine.events.empty());
    for (auto& channel : block.channels)
        for (float v : channel)
            ASSERT_EQ (v, 0.5f);
    juce::DynamicObject report;
    engine.report (report);
    EXPECT_EQ ((int) report.getProperty ("span"), 0);
}
