// Loads the built VST3 module through JUCE's own VST3 hosting, headless: no editor is ever created.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <random>

#ifndef VEYRA_VST3_BUNDLE
 #error "VEYRA_VST3_BUNDLE must name the built module"
#endif

namespace
{
class HostEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        std::signal (SIGPIPE, SIG_IGN);
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new HostEnvironment());

const float ceilingDefault = std::pow (10.0f, -1.0f / 20.0f);

juce::File bundle()
{
    return juce::File (VEYRA_VST3_BUNDLE);
}

juce::PluginDescription describe()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle().getFullPathName());
    if (found.size() != 1)
        throw std::runtime_error ("the module should describe exactly one plug-in");
    return *found[0];
}

std::unique_ptr<juce::AudioPluginInstance> load (double rate = 48000.0, int block = 512)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (describe(), rate, block, error);
    if (instance == nullptr)
        throw std::runtime_error (error.toStdString());
    return instance;
}

juce::AudioProcessorParameter& param (juce::AudioPluginInstance& p, int index)
{
    return *p.getParameters()[index];
}

void setNormalised (juce::AudioPluginInstance& p, int index, float value)
{
    param (p, index).setValueNotifyingHost (value);
}

/** Runs the signal through in blocks; returns the output of channel 0 and 1 appended. */
std::vector<std::vector<float>> run (juce::AudioPluginInstance& p, const std::vector<std::vector<float>>& input, int block)
{
    const int total = (int) input[0].size();
    std::vector<std::vector<float>> out (2, std::vector<float> ((size_t) total));
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += block)
    {
        const int n = std::min (block, total - start);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < n; ++k)
                buffer.setSample (c, k, input[(size_t) c][(size_t) (start + k)]);
        p.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < n; ++k)
                out[(size_t) c][(size_t) (start + k)] = buffer.getSample (c, k);
    }
    return out;
}

std::vector<std::vector<float>> loudStereo (int samples, double rate)
{
    std::vector<std::vector<float>> s (2, std::vector<float> ((size_t) samples));
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    for (int k = 0; k < samples; ++k)
    {
        const double t = k / rate;
        s[0][(size_t) k] = (float) (1.6 * std::sin (2 * juce::MathConstants<double>::pi * 997.0 * t)) + noise (rng);
        s[1][(size_t) k] = (float) (1.2 * std::sin (2 * juce::MathConstants<double>::pi * 5011.0 * t + 1.0)) + noise (rng);
    }
    return s;
}

/** The processor's own state blob inside the component state of the host's state. */
struct HostState
{
    std::unique_ptr<juce::XmlElement> root;   // "VST3PluginState"
    juce::MemoryBlock component;              // processor blob + the wrapper's trailer
};

HostState splitState (const juce::MemoryBlock& hostState)
{
    HostState s;
    s.root = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (s.root == nullptr)
        throw std::runtime_error ("host state is not XML");
    auto* comp = s.root->getChildByName ("IComponent");
    if (comp == nullptr)
        throw std::runtime_error ("no component state");
    s.component.fromBase64Encoding (comp->getAllSubText());
    return s;
}

juce::MemoryBlock joinState (const HostState& s, const juce::MemoryBlock& component)
{
    juce::XmlElement root (*s.root);
    root.getChildByName ("IComponent")->deleteAllChildElements();
    root.getChildByName ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (root, out);
    return out;
}

size_t processorBlobSize (const juce::MemoryBlock& component)
{
    if (component.getSize() < 9)
        return 0;
    return 8 + (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (component.getData()) + 4) + 1;
}
} // namespace

TEST (Vst3Host, Description)
{
    const auto d = describe();
    EXPECT_EQ (d.name, "Veyra Limit Tova");
    EXPECT_EQ (d.manufacturerName, "Orlent");
    EXPECT_EQ (d.version, "0.2.0");
    EXPECT_EQ (d.category, "Fx|Dynamics");
    EXPECT_FALSE (d.isInstrument);

    auto p = load();
    EXPECT_EQ (p->getTotalNumInputChannels(), 2);
    EXPECT_EQ (p->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p->getName(), "Veyra Limit Tova");
}

TEST (Vst3Host, Parameters)
{
    auto p = load();
    const auto& params = p->getParameters();
    ASSERT_EQ (params.size(), 3); // no second bypass added by the wrapper

    EXPECT_EQ (params[0]->getName (100), "GAIN");
    EXPECT_EQ (params[1]->getName (100), "CEILING");
    EXPECT_EQ (params[2]->getName (100), "Bypass");
    EXPECT_EQ (params[0]->getLabel(), "dB");
    EXPECT_EQ (params[1]->getLabel(), "dB");
    EXPECT_EQ (params[2]->getLabel(), "");

    EXPECT_NEAR (params[0]->getDefaultValue(), 6.0f / 24.0f, 1e-6f);
    EXPECT_NEAR (params[1]->getDefaultValue(), 11.0f / 12.0f, 1e-6f);
    EXPECT_EQ (params[2]->getDefaultValue(), 0.0f);
    EXPECT_NEAR (params[0]->getValue(), 0.25f, 1e-6f);

    // Ranges and texts through the controller.
    EXPECT_EQ (params[0]->getText (0.25f, 100), "6.00");
    EXPECT_EQ (params[1]->getText (11.0f / 12.0f, 100), "-1.00");
    EXPECT_EQ (params[0]->getText (0.0f, 100), "0.00");
    EXPECT_EQ (params[0]->getText (1.0f, 100), "24.0");
    EXPECT_EQ (params[1]->getText (0.0f, 100), "-12.0");
    EXPECT_EQ (params[1]->getText (1.0f, 100), "0.00");
    EXPECT_NEAR (params[0]->getValueForText ("+3.5 dB"), 3.5f / 24.0f, 1e-6f);
    EXPECT_NEAR (params[1]->getValueForText ("-6"), 0.5f, 1e-6f);
    EXPECT_NEAR (params[0]->getValueForText ("99"), 1.0f, 1e-6f);

    ASSERT_NE (p->getBypassParameter(), nullptr);
    EXPECT_EQ (p->getBypassParameter(), params[2]);
    EXPECT_EQ (params[2]->getNumSteps(), 2);
}

TEST (Vst3Host, LatencyTailLayoutsPrograms)
{
    auto p = load();
    const struct { double rate; int latency; } rates[] = { { 44100.0, 164 }, { 48000.0, 170 }, { 96000.0, 242 } };
    for (const auto& r : rates)
    {
        p->prepareToPlay (r.rate, 512);
        EXPECT_EQ (p->getLatencySamples(), r.latency) << r.rate;

        setNormalised (*p, 0, 1.0f);
        setNormalised (*p, 1, 0.0f);
        setNormalised (*p, 2, 1.0f);
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        p->processBlock (buffer, midi);
        // Let the plug-in's timers run (its idle call and latency re-report ride on the host's loop).
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        EXPECT_EQ (p->getLatencySamples(), r.latency);
        setNormalised (*p, 0, 0.25f);
        setNormalised (*p, 1, 11.0f / 12.0f);
        setNormalised (*p, 2, 0.0f);
        p->releaseResources();
    }
    EXPECT_EQ (p->getTailLengthSeconds(), 0.0);

    using CS = juce::AudioChannelSet;
    auto layout = [] (CS in, CS out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (p->checkBusesLayoutSupported (layout (CS::stereo(), CS::stereo())));
    EXPECT_TRUE (p->checkBusesLayoutSupported (layout (CS::mono(), CS::mono())));
    EXPECT_TRUE (p->checkBusesLayoutSupported (layout (CS::mono(), CS::stereo())));
    EXPECT_FALSE (p->checkBusesLayoutSupported (layout (CS::stereo(), CS::mono())));
    EXPECT_FALSE (p->checkBusesLayoutSupported (layout (CS::quadraphonic(), CS::quadraphonic())));

    // The wrapper offers a program list only for more than one program: the single, named
    // program of the processor shows as none here.
    EXPECT_LE (p->getNumPrograms(), 1);
    if (p->getNumPrograms() == 1)
    {
        EXPECT_TRUE (p->getProgramName (0).isNotEmpty());
    }
}

TEST (Vst3Host, LoudSignalStaysAtOrBelowTheCeiling)
{
    for (const float ceilingDb : { -1.0f, -6.0f })
    {
        auto p = load();
        setNormalised (*p, 0, 18.0f / 24.0f);
        setNormalised (*p, 1, (ceilingDb + 12.0f) / 12.0f);
        p->prepareToPlay (48000.0, 480);
        const auto out = run (*p, loudStereo (48000 * 2, 48000.0), 480);
        const float ceiling = std::pow (10.0f, ceilingDb / 20.0f);
        float peak = 0.0f;
        for (const auto& ch : out)
            for (const float v : ch)
            {
                ASSERT_TRUE (std::isfinite (v));
                peak = std::max (peak, std::abs (v));
            }
        EXPECT_LE (peak, ceiling) << ceilingDb;
        EXPECT_GT (peak, 0.7f * ceiling) << ceilingDb; // it is limiting, not muting
    }
    juce::ignoreUnused (ceilingDefault);
}

TEST (Vst3Host, BypassFromTheFirstBlockIsTheDelayedInput)
{
    auto p = load();
    setNormalised (*p, 2, 1.0f);
    p->prepareToPlay (48000.0, 256);
    const int latency = p->getLatencySamples();
    ASSERT_EQ (latency, 170);

    const auto in = loudStereo (8000, 48000.0);
    const auto out = run (*p, in, 256);
    for (size_t c = 0; c < 2; ++c)
        for (size_t k = 0; k < out[c].size(); ++k)
        {
            const float expected = k < (size_t) latency ? 0.0f : in[c][k - (size_t) latency];
            ASSERT_NEAR (out[c][k], expected, 1e-6f) << "channel " << c << " sample " << k;
        }
}

TEST (Vst3Host, StateRoundTripAndLayout)
{
    auto source = load();
    setNormalised (*source, 0, 0.5f);    // 12 dB
    setNormalised (*source, 1, 0.25f);   // -9 dB
    setNormalised (*source, 2, 1.0f);
    juce::MemoryBlock hostState;
    source->getStateInformation (hostState);

    auto split = splitState (hostState);
    const auto blobSize = processorBlobSize (split.component);
    ASSERT_GT (blobSize, 9u);
    ASSERT_LE (blobSize, split.component.getSize());
    const auto* bytes = static_cast<const uint8_t*> (split.component.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (bytes[blobSize - 1], 0);
    const auto xml = juce::parseXML (juce::String::fromUTF8 ((const char*) bytes + 8, (int) blobSize - 9));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QXPLUGIN");
    EXPECT_TRUE (xml->hasAttribute ("ui"));
    EXPECT_FALSE (xml->hasAttribute ("winScale"));
    const juce::MemoryBlock trailer (bytes + blobSize, split.component.getSize() - blobSize);

    // Put a page text and a window scale into the processor's part, keep the wrapper's trailer.
    xml->setAttribute ("ui", "page says hello");
    xml->setAttribute ("winScale", 1.25);
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);
    edited.append (trailer.getData(), trailer.getSize());

    auto target = load();
    target->setStateInformation (joinState (split, edited).getData(), (int) joinState (split, edited).getSize());
    EXPECT_NEAR (target->getParameters()[0]->getValue(), 0.5f, 1e-6f);
    EXPECT_NEAR (target->getParameters()[1]->getValue(), 0.25f, 1e-6f);
    EXPECT_EQ (target->getParameters()[2]->getValue(), 1.0f);

    juce::MemoryBlock again;
    target->getStateInformation (again);
    const auto splitAgain = splitState (again);
    const auto* b2 = static_cast<const char*> (splitAgain.component.getData());
    const auto xml2 = juce::parseXML (juce::String::fromUTF8 (b2 + 8, (int) processorBlobSize (splitAgain.component) - 9));
    ASSERT_NE (xml2, nullptr);
    EXPECT_EQ (xml2->getStringAttribute ("ui"), "page says hello");
    EXPECT_EQ (xml2->getDoubleAttribute ("winScale"), 1.25);
}

TEST (Vst3Host, RejectedStateChangesNothing)
{
    auto source = load();
    juce::MemoryBlock hostState;
    source->getStateInformation (hostState);
    const auto split = splitState (hostState);
    const auto blobSize = processorBlobSize (split.component);
    const auto* bytes = static_cast<const char*> (split.component.getData());
    const juce::MemoryBlock good (bytes, blobSize);
    const juce::MemoryBlock trailer (bytes + blobSize, split.component.getSize() - blobSize);

    auto blobWithText = [] (const juce::String& text)
    {
        juce::MemoryBlock b;
        juce::MemoryOutputStream out (b, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte (0);
        out.flush();
        return b;
    };
    auto withWord = [&] (size_t offset, uint32_t word)
    {
        juce::MemoryBlock b (good);
        std::memcpy (static_cast<char*> (b.getData()) + offset, &word, 4);
        return b;
    };

    std::vector<juce::MemoryBlock> bad;
    bad.emplace_back (good.getData(), 6);
    bad.push_back (withWord (0, 0x12345678));
    bad.push_back (withWord (4, 0));
    bad.push_back (withWord (4, 0x80000001));
    bad.push_back (blobWithText ("<<< not xml"));
    bad.push_back (blobWithText ("<OTHER ui=\"x\"><PARAM id=\"gain\" value=\"0\"/></OTHER>"));
    std::mt19937 rng (99);
    for (int i = 0; i < 20; ++i)
    {
        juce::MemoryBlock junk ((size_t) (1 + rng() % 200));
        for (size_t k = 0; k < junk.getSize(); ++k)
            junk[k] = (char) (rng() & 0xff);
        bad.push_back (junk);
    }

    auto p = load();
    setNormalised (*p, 0, 0.75f);
    setNormalised (*p, 1, 0.5f);
    for (const auto& b : bad)
    {
        for (const bool withTrailer : { true, false })
        {
            juce::MemoryBlock component (b);
            if (withTrailer)
                component.append (trailer.getData(), trailer.getSize());
            const auto state = joinState (split, component);
            p->setStateInformation (state.getData(), (int) state.getSize());
            EXPECT_NEAR (p->getParameters()[0]->getValue(), 0.75f, 1e-6f);
            EXPECT_NEAR (p->getParameters()[1]->getValue(), 0.5f, 1e-6f);
            EXPECT_EQ (p->getParameters()[2]->getValue(), 0.0f);
        }
        // Garbage at the host level as well.
        p->setStateInformation (b.getData(), (int) b.getSize());
    }
    EXPECT_NEAR (p->getParameters()[0]->getValue(), 0.75f, 1e-6f);
}
