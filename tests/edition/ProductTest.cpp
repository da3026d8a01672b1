#include "ProductDefinition.h"
#include "ShellProcessor.h"
#include "TovaEngineFactory.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

TEST (ProductDefinition, Fields)
{
    const auto def = qx::makeShellDefinition();
    EXPECT_EQ (def.editorWidth, 900);
    EXPECT_EQ (def.editorHeight, 560);
    ASSERT_EQ (def.params.size(), 3u);
    EXPECT_EQ (def.params[0].id, "gain");
    EXPECT_EQ (def.params[1].id, "ceiling");
    EXPECT_EQ (def.params[2].id, "bypass");
    EXPECT_EQ (def.params[0].name, "GAIN");
    EXPECT_EQ (def.params[1].name, "CEILING");
    EXPECT_EQ (def.params[2].name, "Bypass");
    EXPECT_EQ (def.params[2].kind, qx::ParamKind::toggle);
    EXPECT_EQ (def.bypassId, "bypass");
    EXPECT_TRUE (def.engineHandlesBypass);
    EXPECT_FALSE (def.hasSidechain || def.wantsMidi || def.isSynth || def.isMidiEffect);
    EXPECT_EQ (def.resources.count, 15);
    ASSERT_NE (def.resources.names, nullptr);
    ASSERT_TRUE (def.resources.getResource && def.resources.getResourceFilename);
    EXPECT_STREQ (def.resources.getResourceFilename ("index_html"), "index.html");
    int size = -1;
    EXPECT_NE (def.resources.getResource (def.resources.names[4], size), nullptr);
    EXPECT_GT (size, 0);

    // Fresh, independent records; each factory makes its own engine.
    const auto other = qx::makeShellDefinition();
    const auto a = def.engineFactory();
    const auto b = other.engineFactory();
    ASSERT_TRUE (a && b);
    EXPECT_NE (a.get(), b.get());
}

TEST (ProductDefinition, EngineLatencyIsFixedByTheEdition)
{
    const struct { double rate; int latency; } rates[] = { { 44100.0, 164 }, { 48000.0, 170 }, { 96000.0, 242 } };
    const float hosts[][3] = { { 0.0f, -12.0f, 0.0f }, { 24.0f, 0.0f, 1.0f }, { 6.0f, -1.0f, 0.0f } };

    for (const auto& r : rates)
    {
        auto engine = qx::makeTovaEngine();
        engine->prepare (r.rate, 512, 2);
        for (const auto* host : hosts)
            EXPECT_EQ (engine->latencyFor (host), r.latency) << r.rate;
        EXPECT_EQ (engine->latencySamples(), r.latency);
        EXPECT_EQ (engine->tailSeconds (hosts[0]), 0.0);
        EXPECT_EQ (engine->getState(), juce::String());
    }
}

TEST (ProductDefinition, PluginFilter)
{
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    ASSERT_NE (p, nullptr);
    EXPECT_EQ (p->getName(), "Veyra Limit Tova");
    EXPECT_EQ (p->getNumPrograms(), 1);
    EXPECT_TRUE (p->getProgramName (0).isNotEmpty());
    EXPECT_EQ (p->getParameters().size(), 3);
    EXPECT_EQ (p->getBypassParameter(), p->getParameters()[2]);
}

TEST (ProductDefinition, ProcessorHoldsTheCeilingWithoutAllocating)
{
    qx::ShellProcessor p;
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.getLatencySamples(), 170);

    const float ceiling = std::pow (10.0f, -1.0f / 20.0f);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 512);
    float peak = 0.0f;
    size_t allocations = 0;
    for (int block = 0; block < 200; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 512; ++k)
            {
                const double t = (block * 512 + k) / 48000.0;
                buffer.setSample (c, k, (float) (1.8 * std::sin (2.0 * juce::MathConstants<double>::pi * (c == 0 ? 997.0 : 61.0) * t)));
            }
        {
            veyra::test::AllocationCounter counter;
            p.processBlock (buffer, midi);
            allocations += counter.count();
        }
        peak = std::max (peak, buffer.getMagnitude (0, 512));
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_LE (peak, ceiling);
    EXPECT_GT (peak, 0.5f * ceiling);
}

TEST (ProductDefinition, HostileBlocksAndLayoutsStayFiniteAndUnderTheCeiling)
{
    using CS = juce::AudioChannelSet;
    const struct { CS in, out; } layouts[] = { { CS::stereo(), CS::stereo() }, { CS::mono(), CS::mono() }, { CS::mono(), CS::stereo() } };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float ceiling = std::pow (10.0f, -1.0f / 20.0f);

    for (const auto& l : layouts)
    {
        qx::ShellProcessor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (l.in);
        layout.outputBuses.add (l.out);
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.prepareToPlay (44100.0, 64);

        juce::MidiBuffer midi;
        int sample = 0;
        // Blocks of every odd size: empty, single samples, the prepared size, far longer than prepared,
        // and buffers with no channels or fewer channels than the layout.
        const struct { int channels, samples; } blocks[] = { { 2, 0 }, { 2, 1 }, { 0, 64 }, { 1, 64 }, { 2, 64 }, { 2, 20000 }, { 2, 3 }, { 2, 64 } };
        for (const auto& b : blocks)
        {
            juce::AudioBuffer<float> buffer (b.channels, b.samples);
            for (int c = 0; c < b.channels; ++c)
                for (int k = 0; k < b.samples; ++k, ++sample)
                {
                    const float special[] = { nan, inf, -inf, 1.0e30f, 1.0e-42f, -3.0f };
                    buffer.setSample (c, k, sample % 37 == 0 ? special[(sample / 37) % 6] : 2.0f * std::sin (0.05f * (float) sample));
                }
            p.processBlock (buffer, midi);

            // Channels beyond the layout's output are the host's own and stay as they were.
            for (int c = 0; c < std::min (b.channels, l.out.size()); ++c)
                for (int k = 0; k < b.samples; ++k)
                {
                    const float v = buffer.getSample (c, k);
                    ASSERT_TRUE (std::isfinite (v)) << l.in.size() << "->" << l.out.size() << ", block " << b.channels << " x " << b.samples;
                    ASSERT_LE (std::abs (v), ceiling) << l.in.size() << "->" << l.out.size() << ", block " << b.channels << " x " << b.samples;
                }
        }
    }
}

TEST (ProductDefinition, TheRatesAtThePreparationBoundsGiveFiniteReports)
{
    for (const double rate : { qx::ShellProcessor::minSampleRate, qx::ShellProcessor::maxSampleRate })
    {
        qx::ShellProcessor p;
        p.prepareToPlay (rate, 4096);
        ASSERT_TRUE (p.isPrepared()) << rate;

        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, 4096);
        const int blocks = (int) std::ceil (rate * 0.5 / 4096.0); // half a second: every loudness window filled
        for (int block = 0; block < blocks; ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 4096; ++k)
                    buffer.setSample (c, k, (float) (1.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (block * 4096 + k) / rate)));
            p.processBlock (buffer, midi);
        }

        juce::DynamicObject::Ptr report = new juce::DynamicObject();
        p.engine->report (*report);
        for (const auto& property : report->getProperties())
        {
            if (property.value.isDouble())
            {
                EXPECT_TRUE (std::isfinite ((double) property.value)) << rate << " " << property.name.toString();
            }
        }
        EXPECT_GT ((double) report->getProperty ("lufsM"), -20.0) << rate;
        EXPECT_LE (buffer.getMagnitude (0, 4096), std::pow (10.0f, -1.0f / 20.0f)) << rate;
    }
}
