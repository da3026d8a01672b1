// The effect frame's latency: clamping, reporting, and the fade around a latency change.

#include "ProbeEngine.h"

#include <gtest/gtest.h>

#include <cmath>

using veyra::test::ProbeEngine;
using veyra::test::TestBlock;

namespace
{
double smooth (double u) { return u * u * (3.0 - 2.0 * u); }

struct FadeFixture : ::testing::Test
{
    ProbeEngine engine;
    float values[ProbeEngine::paramCount] { 100.0f, 0.0f, 0.0f };
    qx::HostInfo host;

    /** One 128-sample block of a constant 0.5; returns the output's last sample, which carries the
        chunk's final gate (the probe's wet signal is its input). */
    float chunkOfHalf (std::vector<float>* whole = nullptr)
    {
        TestBlock block (2, 128, 0.5f);
        auto buffer = block.view();
        engine.process (buffer, values, host);
        EXPECT_EQ (block.channels[0], block.channels[1]);
        if (whole != nullptr)
            *whole = block.channels[0];
        return block.channels[0].back();
    }

    void SetUp() override
    {
        engine.prepare (48000.0, 128, 2);
        engine.latency = 170;
        engine.latencyFor (values);
    }
};
} // namespace

TEST_F (FadeFixture, FirstBlockTakesItsLatencyWithoutFade)
{
    const int resetsBefore = engine.resets;
    std::vector<float> out;
    chunkOfHalf (&out);

    for (float v : out)
        ASSERT_EQ (v, 0.5f);
    EXPECT_EQ (engine.applied(), 170);
    EXPECT_EQ (engine.latencySamples(), 170);
    EXPECT_EQ (engine.resets, resetsBefore + 1); // the switch resets the engine once
}

TEST_F (FadeFixture, WorkedExampleAt48kHz)
{
    chunkOfHalf(); // chunk 0: takes 170 at once

    engine.latency = 242;
    const double gates[] = { 0.7333, 0.4667, 0.2, 0.0, 0.0, 0.0, 0.2667, 0.5333, 0.8, 1.0 };
    const int resetsBefore = engine.resets;

    for (int chunk = 1; chunk <= 10; ++chunk)
    {
        std::vector<float> out;
        const float last = chunkOfHalf (&out);
        const double gate = gates[chunk - 1];
        EXPECT_NEAR (last, 0.5 * smooth (gate), 1e-4) << "chunk " << chunk;

        // Before the switch the old delay is still in force.
        const int applied = chunk < 5 ? 170 : 242;
        EXPECT_EQ (engine.chunks.back().appliedLatency, applied) << "chunk " << chunk;
        EXPECT_EQ (engine.latencySamples(), applied) << "chunk " << chunk;
        EXPECT_EQ (engine.resets, resetsBefore + (chunk < 5 ? 0 : 1)) << "chunk " << chunk;

        // The fade is a smooth ramp inside the chunk, not a step at its end.
        if (chunk == 1)
        {
            EXPECT_NEAR (out[0], 0.5 * smooth (1.0 - 128.0 / 480.0 / 128.0), 1e-6);
            for (int i = 1; i < 128; ++i)
                ASSERT_LT (out[(size_t) i], out[(size_t) i - 1]);
        }
        if (chunk == 5 || chunk == 6)
        {
            for (float v : out)
                ASSERT_EQ (v, 0.0f);
        }
    }
}

TEST_F (FadeFixture, ReturningBeforeSilenceSwitchesNothing)
{
    chunkOfHalf();
    const int resetsBefore = engine.resets;

    engine.latency = 242;
    EXPECT_NEAR (chunkOfHalf(), 0.5 * smooth (0.7333), 1e-4);
    EXPECT_NEAR (chunkOfHalf(), 0.5 * smooth (0.4667), 1e-4);
    engine.latency = 170;
    EXPECT_NEAR (chunkOfHalf(), 0.5 * smooth (0.7333), 1e-4);
    EXPECT_EQ (chunkOfHalf(), 0.5f);
    EXPECT_EQ (chunkOfHalf(), 0.5f);

    EXPECT_EQ (engine.resets, resetsBefore);
    EXPECT_EQ (engine.applied(), 170);
}

TEST_F (FadeFixture, ChangeWhileDownSwitchesAgainAtOnce)
{
    chunkOfHalf();
    engine.latency = 242;
    for (int i = 0; i < 5; ++i)
        chunkOfHalf(); // down, switched at the fifth
    ASSERT_EQ (engine.applied(), 242);

    engine.latency = 300;
    EXPECT_EQ (chunkOfHalf(), 0.0f);
    EXPECT_EQ (engine.applied(), 300);

    // Waits for the new 300 samples: 172 after the next chunk, 44 after the one after, then up.
    EXPECT_EQ (chunkOfHalf(), 0.0f);
    EXPECT_EQ (chunkOfHalf(), 0.0f);
    EXPECT_NEAR (chunkOfHalf(), 0.5 * smooth (128.0 / 480.0), 1e-6);
}

TEST (FrameLatency, FadeInWaitsForTheNewDelayWhateverTheChunks)
{
    // After the switch the fade-in starts at the first chunk whose first sample lies at least the
    // new latency after the switching chunk's first sample: then the dry delay holds no silence
    // from before the switch. Host blocks of 1, 129, 300 and 441 samples and random sizes.
    const int fixedSizes[] = { 1, 129, 300, 441, 0 }; // 0: random
    for (const int size : fixedSizes)
    {
        ProbeEngine engine;
        engine.prepare (48000.0, 512, 2);
        engine.latency = 170;
        const float values[] = { 100.0f, 0.0f, 0.0f };
        uint64_t random = 12345;
        struct Seen
        {
            long start;
            int applied;
            float first;
            std::vector<double> dry;
        };
        std::vector<Seen> seen;
        long total = 0;

        while (total < 6000)
        {
            if (total >= 1000)
                engine.latency = 242;
            random = random * 6364136223846793005ull + 1442695040888963407ull;
            const int n = size > 0 ? size : 1 + (int) ((random >> 33) % 400);
            TestBlock block (2, n, 0.5f);
            auto buffer = block.view();
            engine.clearRecord();
            engine.process (buffer, values, {});
            int offset = 0;
            for (const auto& chunk : engine.chunks)
            {
                seen.push_back ({ total + offset, chunk.appliedLatency, block.channels[0][(size_t) offset], chunk.dryL });
                offset += chunk.n;
            }
            total += n;
        }

        size_t switched = 0;
        while (switched < seen.size() && seen[switched].applied != 242)
            ++switched;
        ASSERT_LT (switched, seen.size()) << size;

        size_t up = switched + 1;
        while (up < seen.size() && seen[up].first == 0.0f)
            ++up;
        ASSERT_LT (up, seen.size()) << size;
        EXPECT_GE (seen[up].start - seen[switched].start, 242) << "blocks of " << size;
        EXPECT_LT (seen[up - 1].start - seen[switched].start, 242) << "blocks of " << size;
        for (double v : seen[up].dry)
            ASSERT_EQ (v, 0.5) << "the dry delay is full when the fade-in starts; blocks of " << size;
    }
}

TEST (FrameLatency, LatencyForClampsAndReports)
{
    struct Case
    {
        int wanted, expected;
    };
    const Case cases[] = { { 200000, 126976 }, { 126977, 126976 }, { 126976, 126976 }, { -5, 0 }, { 300, 300 }, { 0, 0 } };

    for (const auto& c : cases)
    {
        ProbeEngine engine;
        engine.prepare (48000.0, 512, 2);
        EXPECT_EQ (engine.latencySamples(), 0);

        engine.latency = c.wanted;
        const float values[] = { 25.0f, -3.0f, 1.0f };
        EXPECT_EQ (engine.latencyFor (values), c.expected) << c.wanted;
        EXPECT_EQ (engine.latencySamples(), c.expected) << c.wanted;
        EXPECT_EQ (engine.applied(), 0) << "latencyFor leaves the applied latency alone";

        // onParamsChanged saw the values; afterwards the frame's copy is zero again.
        EXPECT_EQ (engine.paramsAtChange[0], 25.0f);
        EXPECT_EQ (engine.paramsAtChange[1], -3.0f);
        EXPECT_EQ (engine.paramAt (0), 0.0f);
        EXPECT_EQ (engine.paramAt (1), 0.0f);

        // A new prepare reports 0 again until the next latencyFor or chunk.
        engine.prepare (44100.0, 512, 2);
        EXPECT_EQ (engine.latencySamples(), 0);
    }
}

TEST (FrameLatency, ChunkRoutineClampsToo)
{
    ProbeEngine engine;
    engine.prepare (48000.0, 64, 2);
    engine.latency = 200000;

    TestBlock block (2, 64, 0.25f);
    auto buffer = block.view();
    const float values[] = { 100.0f, 0.0f, 0.0f };
    engine.process (buffer, values, {});

    EXPECT_EQ (engine.applied(), 126976);
    EXPECT_EQ (engine.latencySamples(), 126976);
}
