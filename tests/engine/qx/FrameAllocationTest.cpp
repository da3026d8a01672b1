// The audio road allocates nothing for blocks up to the prepared size.

#include "ProbeEngine.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <limits>

using veyra::test::AllocationCounter;
using veyra::test::ProbeEngine;
using veyra::test::TestBlock;

TEST (FrameAllocation, ProcessAllocatesNothing)
{
    constexpr int prepared = 512;
    ProbeEngine engine;
    engine.record = false;
    engine.prepare (48000.0, prepared, 2);
    engine.latency = 64;
    engine.pokeChunk = 40; // one chunk goes through the output guard
    engine.pokeValue = std::numeric_limits<double>::quiet_NaN();

    const int sizes[] = { 1, 7, 127, 128, 129, 300, 511, 512 };
    std::vector<TestBlock> stereo, mono;
    for (int n : sizes)
    {
        stereo.emplace_back (2, n, 0.3f);
        mono.emplace_back (1, n, -0.3f);
    }
    std::vector<float> side ((size_t) prepared, 0.1f);
    std::vector<juce::AudioBuffer<float>> buffers;
    for (auto& b : stereo)
        buffers.push_back (b.view());
    for (auto& b : mono)
        buffers.push_back (b.view());

    float values[] = { 80.0f, -3.0f, 0.0f };
    qx::HostInfo host;
    host.playing = host.hasPosition = true;

    AllocationCounter counter;
    for (int round = 0; round < 12; ++round)
    {
        // Changing parameters, a latency change behind its fade, bypass and side-chain on and off.
        values[1] = (float) -round;
        values[2] = round % 4 == 3 ? 1.0f : 0.0f;
        engine.latency = round < 6 ? 64 : 300;

        for (auto& buffer : buffers)
        {
            if (round % 2 == 0)
                engine.setSidechain (side.data(), nullptr);
            engine.process (buffer, values, host);
        }
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (engine.applied(), 300);
    EXPECT_GE (engine.resets, 3);
}
