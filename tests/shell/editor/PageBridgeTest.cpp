#include "../ShellProcessorTestAccess.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using veyra::test::FakeWindow;
using veyra::test::HostSpy;
using veyra::test::SpyEngine;
using Access = qx::ShellProcessorTestAccess;

namespace
{
juce::var request (const juce::String& t, const juce::String& id, const juce::var& v)
{
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty ("t", t);
    o->setProperty ("id", id);
    o->setProperty ("v", v);
    return juce::var (o.get());
}

juce::var requestJson (const char* json)
{
    return juce::JSON::parse (juce::String (json));
}

class PageBridgeTest : public ::testing::Test
{
protected:
    PageBridgeTest()
    {
        processor.addListener (&host);
    }

    ~PageBridgeTest() override
    {
        bridge.reset();
        processor.removeListener (&host);
    }

    float raw (const char* id) const { return processor.paramTree.getRawParameterValue (id)->load(); }
    SpyEngine& engine() { return static_cast<SpyEngine&> (*processor.engine); }

    qx::ShellProcessor processor { [] { return veyra::test::makeTestDefinition(); } };
    HostSpy host;
    FakeWindow window;
    std::unique_ptr<qx::PageBridge> bridge = std::make_unique<qx::PageBridge> (processor, window);
};

//==================================================================================================
TEST_F (PageBridgeTest, SetAcceptsNumbersAndBooleansClampsAndIgnoresTheRest)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    struct Case { const char* name; juce::String id; juce::var v; const char* param; float expected; bool notified; };
    const Case cases[] = {
        { "double", "gain", 12.5, "gain", 12.5f, true },
        { "int above max clamps", "gain", 30, "gain", 24.0f, true },
        { "below min clamps", "gain", -5.0, "gain", 0.0f, true },
        { "int64 clamps", "gain", (juce::int64) 1 << 40, "gain", 24.0f, true },
        { "beyond float range clamps", "gain", 1.0e300, "gain", 24.0f, true },
        { "true is 1", "bypass", true, "bypass", 1.0f, true },
        { "false is 0", "bypass", false, "bypass", 0.0f, true },
        { "choice", "style", 3, "style", 3.0f, true },
        { "string ignored", "gain", "5", "gain", 6.0f, false },
        { "void ignored", "gain", juce::var(), "gain", 6.0f, false },
        { "NaN ignored", "gain", nan, "gain", 6.0f, false },
        { "+inf ignored", "gain", inf, "gain", 6.0f, false },
        { "-inf ignored", "gain", -inf, "gain", 6.0f, false },
        { "unknown id ignored", "nope", 3.0, "gain", 6.0f, false },
        { "ids are case-sensitive", "GAIN", 3.0, "gain", 6.0f, false },
        { "id cut to 64 names the long id", veyra::test::longId + "xyz", 0.5, veyra::test::longId.toRawUTF8(), 0.5f, true },
        { "cut id names no parameter", "gain" + juce::String::repeatedString ("x", 66), 3.0, "gain", 6.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        qx::ShellProcessor fresh { [] { return veyra::test::makeTestDefinition(); } };
        HostSpy spy;
        fresh.addListener (&spy);
        FakeWindow w;
        {
            qx::PageBridge b (fresh, w);
            b.onPageEvent (request ("set", c.id, c.v));
        }
        fresh.removeListener (&spy);

        EXPECT_FLOAT_EQ (fresh.paramTree.getRawParameterValue (c.param)->load(), c.expected);
        EXPECT_EQ (spy.changes > 0, c.notified);
        EXPECT_TRUE (spy.begins.empty()); // "set" opens no gesture of its own
        EXPECT_TRUE (w.pushes.empty());
    }
}

TEST_F (PageBridgeTest, JsonNumbersArriveAsTheTypesTheRulesExpect)
{
    bridge->onPageEvent (requestJson (R"({"t":"set","id":"gain","v":7})"));
    EXPECT_FLOAT_EQ (raw ("gain"), 7.0f);
    bridge->onPageEvent (requestJson (R"({"t":"set","id":"gain","v":9.25})"));
    EXPECT_FLOAT_EQ (raw ("gain"), 9.25f);
    bridge->onPageEvent (requestJson (R"({"t":"set","id":"gain","v":12345678901})"));
    EXPECT_FLOAT_EQ (raw ("gain"), 24.0f);
    bridge->onPageEvent (requestJson (R"({"t":"set","id":"gain","v":null})"));
    EXPECT_FLOAT_EQ (raw ("gain"), 24.0f);
}

TEST_F (PageBridgeTest, MalformedRequestsAreIgnored)
{
    const juce::var requests[] = {
        juce::var(),
        juce::var ("ready"),
        juce::var (juce::Array<juce::var> { "ready" }),
        requestJson (R"({"t":"READY"})"),
        requestJson (R"({"t":5,"id":"gain","v":3})"),
        requestJson (R"({"id":"gain","v":3})"),
        requestJson (R"({"t":"bogus","id":"gain","v":3})"),
    };

    for (const auto& r : requests)
        bridge->onPageEvent (r);

    EXPECT_FALSE (bridge->isPageReady());
    EXPECT_TRUE (window.pushes.empty());
    EXPECT_TRUE (window.sizes.empty());
    EXPECT_TRUE (engine().messages.empty());
    EXPECT_FLOAT_EQ (raw ("gain"), 6.0f);
    EXPECT_EQ (host.changes, 0);
}

TEST_F (PageBridgeTest, GrabOpensAndClosesEachGestureOnce)
{
    const auto gainIndex = 0;
    struct Step { juce::var v; size_t begins; size_t ends; bool open; };
    const Step steps[] = {
        { true, 1, 0, true },
        { true, 1, 0, true },   // second true: already open
        { 1, 1, 0, true },      // a number is not a boolean
        { "false", 1, 0, true },
        { false, 1, 1, false },
        { false, 1, 1, false }, // already closed
        { true, 2, 1, true },
    };

    for (const auto& s : steps)
    {
        bridge->onPageEvent (request ("grab", "gain", s.v));
        EXPECT_EQ (host.begins.size(), s.begins);
        EXPECT_EQ (host.ends.size(), s.ends);
        EXPECT_EQ (bridge->getGrabbedIds().contains ("gain"), s.open);
    }

    EXPECT_EQ (host.begins.back(), gainIndex);

    bridge->onPageEvent (request ("grab", "nope", true));
    EXPECT_EQ (bridge->getGrabbedIds().size(), 1);

    // Closing the page ends what it left open, once.
    bridge.reset();
    EXPECT_EQ (host.ends.size(), 2u);
    EXPECT_EQ (host.ends.back(), gainIndex);
}

TEST_F (PageBridgeTest, UiStoresStringsOnlyAndKeeps8000Characters)
{
    bridge->onPageEvent (request ("ui", {}, "{\"slot\":\"A\"}"));
    EXPECT_EQ (processor.getUiText(), "{\"slot\":\"A\"}");

    bridge->onPageEvent (request ("ui", {}, 42));
    bridge->onPageEvent (request ("ui", {}, juce::var()));
    EXPECT_EQ (processor.getUiText(), "{\"slot\":\"A\"}");

    // Characters are code points: 9000 two-byte characters keep 8000.
    const auto accented = juce::String::fromUTF8 ("\xc3\xa9");
    bridge->onPageEvent (request ("ui", {}, juce::String::repeatedString (accented, 9000)));
    EXPECT_EQ (processor.getUiText(), juce::String::repeatedString (accented, 8000));
}

TEST_F (PageBridgeTest, MsgForwardsAnyValueUnchanged)
{
    bridge->onPageEvent (requestJson (R"({"t":"msg","v":null})"));
    bridge->onPageEvent (requestJson (R"({"t":"msg","v":{"type":"resetMeter"}})"));
    bridge->onPageEvent (requestJson (R"({"t":"msg","v":3})"));
    bridge->onPageEvent (requestJson (R"({"t":"msg"})"));

    ASSERT_EQ (engine().messages.size(), 4u);
    EXPECT_TRUE (engine().messages[0].isVoid());
    EXPECT_EQ (engine().messages[1]["type"].toString(), "resetMeter");
    EXPECT_TRUE (engine().messages[2].isInt());
    EXPECT_TRUE (engine().messages[3].isVoid());
}

TEST_F (PageBridgeTest, ZoomClampsToHalfToFourAndToTheFit)
{
    struct Case { const char* name; juce::var v; double fit; int w; int h; };
    const Case cases[] = {
        { "1.25 of a 1.5 fit", 1.25, 1.5, 1125, 700 },
        { "int 1", 1, 1.5, 900, 560 },
        { "10 gives the fit", 10.0, 1.5, 1350, 840 },
        { "0.1 gives the floor", 0.1, 1.5, 450, 280 },
        { "4 of a roomy display", 7, 6.0, 3600, 2240 },
        { "fit below the request", 2.0, 0.4, 360, 224 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        window.sizes.clear();
        window.fit = c.fit;
        bridge->onPageEvent (request ("zoom", {}, c.v));
        ASSERT_EQ (window.sizes.size(), 1u);
        EXPECT_EQ (window.sizes[0], juce::Point<int> (c.w, c.h));
    }

    const juce::var ignored[] = { true, "1", (juce::int64) 2, juce::var(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity() };
    window.sizes.clear();
    window.fit = 1.5;

    for (const auto& v : ignored)
        bridge->onPageEvent (request ("zoom", {}, v));

    EXPECT_TRUE (window.sizes.empty());
}

//==================================================================================================
TEST_F (PageBridgeTest, NothingIsPushedOrResetBeforeReady)
{
    Access::setOutputPeak (processor, 0.5f);
    bridge->pushState (true);
    bridge->pushState (false);
    EXPECT_TRUE (window.pushes.empty());
    EXPECT_FLOAT_EQ (Access::outputPeak (processor), 0.5f);
    EXPECT_EQ (engine().reports, 0);

    // Requests are handled before "ready" all the same.
    bridge->onPageEvent (request ("set", "gain", 3.0));
    EXPECT_FLOAT_EQ (raw ("gain"), 3.0f);
}

TEST_F (PageBridgeTest, ReadySendsOneFullPushWithMembersInOrder)
{
    processor.setUiText ("saved page text");
    processor.setRateAndBufferSizeDetails (48000.0, 256); // as the wrappers do before preparing
    processor.prepareToPlay (48000.0, 256);
    Access::setMeters (processor, 0.75f, 0.25f);
    Access::setTransport (processor, { 98.5f, true, 16.5, true });
    processor.paramTree.getParameter ("style")->setValueNotifyingHost (processor.paramTree.getParameter ("style")->convertTo0to1 (3.0f));
    processor.paramTree.getParameter ("bypass")->setValueNotifyingHost (1.0f);

    bridge->onPageEvent (requestJson (R"({"t":"ready"})"));

    ASSERT_EQ (window.pushes.size(), 1u);
    const auto& push = window.pushes[0];
    EXPECT_EQ (veyra::test::keysOf (push),
               juce::StringArray ({ "p", "x", "peak", "rms", "clip", "bpm", "playing", "ppq", "hasPos", "ui", "sr", "standalone" }));

    EXPECT_EQ (veyra::test::keysOf (push["p"]), juce::StringArray (juce::String ("gain"), juce::String ("bypass"), juce::String ("style"), veyra::test::longId));
    EXPECT_TRUE (push["p"]["gain"].isDouble());
    EXPECT_DOUBLE_EQ ((double) push["p"]["gain"], 6.0);
    EXPECT_TRUE (push["p"]["bypass"].isBool());
    EXPECT_TRUE ((bool) push["p"]["bypass"]);
    EXPECT_TRUE (push["p"]["style"].isInt());
    EXPECT_EQ ((int) push["p"]["style"], 3);

    EXPECT_EQ (push["x"]["type"].toString(), "meter");
    EXPECT_DOUBLE_EQ ((double) push["peak"], 0.75);
    EXPECT_DOUBLE_EQ ((double) push["rms"], 0.25);
    EXPECT_DOUBLE_EQ ((double) push["clip"], 0.75);
    EXPECT_DOUBLE_EQ ((double) push["bpm"], 98.5);
    EXPECT_TRUE ((bool) push["playing"]);
    EXPECT_DOUBLE_EQ ((double) push["ppq"], 16.5);
    EXPECT_TRUE ((bool) push["hasPos"]);
    EXPECT_EQ (push["ui"].toString(), "saved page text");
    EXPECT_DOUBLE_EQ ((double) push["sr"], 48000.0);
    EXPECT_TRUE (push["standalone"].isBool());
    EXPECT_FALSE ((bool) push["standalone"]);

    EXPECT_FLOAT_EQ (Access::outputPeak (processor), 0.0f);
    EXPECT_TRUE (bridge->isPageReady());

    // The JSON the page receives is one line with the members in the same order.
    const auto json = juce::JSON::toString (push, true);
    EXPECT_LT (json.indexOf ("\"p\":"), json.indexOf ("\"x\":"));
    EXPECT_LT (json.indexOf ("\"hasPos\":"), json.indexOf ("\"ui\":"));
    EXPECT_FALSE (json.containsChar ('\n'));
}

TEST_F (PageBridgeTest, PushesCarryTheTransportOfTheLastBlockWithPlayingAndHasPosApart)
{
    struct Head : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> position;
        juce::Optional<PositionInfo> getPosition() const override { return position; }
    } head;

    processor.setPlayHead (&head);
    processor.prepareToPlay (48000.0, 64);
    bridge->onPageEvent (request ("ready", {}, {}));

    // Each flag alone, both and neither, so that neither can stand in for the other.
    const struct { bool playing; bool hasPos; double ppq; double bpm; } cases[] = {
        { true, false, 0.0, 90.0 },
        { false, true, 12.5, 120.0 },
        { true, true, -3.5, 140.0 },
        { false, false, 0.0, 120.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.playing ? "playing" : "stopped") + (c.hasPos ? ", position" : ", no position"));
        juce::AudioPlayHead::PositionInfo info;
        info.setIsPlaying (c.playing);
        if (c.hasPos)
            info.setPpqPosition (c.ppq);
        if (c.bpm != 120.0)
            info.setBpm (c.bpm);
        head.position = info;

        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        bridge->pushState (false);

        const auto& push = window.pushes.back();
        EXPECT_TRUE (push["playing"].isBool());
        EXPECT_TRUE (push["hasPos"].isBool());
        EXPECT_EQ ((bool) push["playing"], c.playing);
        EXPECT_EQ ((bool) push["hasPos"], c.hasPos);
        EXPECT_DOUBLE_EQ ((double) push["ppq"], c.ppq);
        EXPECT_DOUBLE_EQ ((double) push["bpm"], c.bpm);
    }

    processor.setPlayHead (nullptr);
}

TEST_F (PageBridgeTest, PartialPushesLeaveOutThePageTextAndResetThePeakOnlyWhenSent)
{
    bridge->onPageEvent (request ("ready", {}, {}));
    window.pushes.clear();

    Access::setOutputPeak (processor, 0.5f);
    bridge->pushState (false);
    ASSERT_EQ (window.pushes.size(), 1u);
    EXPECT_EQ (veyra::test::keysOf (window.pushes[0]),
               juce::StringArray ({ "p", "x", "peak", "rms", "clip", "bpm", "playing", "ppq", "hasPos" }));
    EXPECT_DOUBLE_EQ ((double) window.pushes[0]["peak"], 0.5);
    EXPECT_FLOAT_EQ (Access::outputPeak (processor), 0.0f);

    // The peak is folded anew between pushes and read once.
    Access::setOutputPeak (processor, 0.25f);
    bridge->pushState (false);
    bridge->pushState (false);
    EXPECT_DOUBLE_EQ ((double) window.pushes[1]["peak"], 0.25);
    EXPECT_DOUBLE_EQ ((double) window.pushes[2]["peak"], 0.0);

    // Without a web view nothing is read or reset.
    window.browser = false;
    Access::setOutputPeak (processor, 0.125f);
    bridge->pushState (true);
    EXPECT_EQ (window.pushes.size(), 3u);
    EXPECT_FLOAT_EQ (Access::outputPeak (processor), 0.125f);

    // A page that loads again gets a new full push.
    window.browser = true;
    bridge->onPageEvent (request ("ready", {}, {}));
    EXPECT_TRUE (veyra::test::keysOf (window.pushes.back()).contains ("ui"));
}

TEST (PageBridgeStandalone, FullPushSaysStandaloneInTheStandaloneWrapper)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    qx::ShellProcessor processor { [] { return veyra::test::makeTestDefinition(); } };
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    FakeWindow window;
    qx::PageBridge bridge (processor, window);
    bridge.onPageEvent (request ("ready", {}, {}));

    ASSERT_EQ (window.pushes.size(), 1u);
    EXPECT_TRUE ((bool) window.pushes[0]["standalone"]);
    EXPECT_DOUBLE_EQ ((double) window.pushes[0]["sr"], 0.0); // never prepared
}
} // namespace
