#include "ShellTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace veyra::test;

namespace
{
std::unique_ptr<qx::ShellProcessor> makeProcessor()
{
    const auto def = makeTestDefinition();
    return std::make_unique<qx::ShellProcessor> ([def] { return def; });
}

float raw (qx::ShellProcessor& p, const char* id)
{
    return p.paramTree.getRawParameterValue (id)->load();
}

juce::String uiOf (qx::ShellProcessor& p)
{
    return p.getUiText();
}

/** A blob in the processor's own layout around any bytes. */
juce::MemoryBlock blobFromXmlBytes (const std::string& bytes)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) bytes.size());
    out.write (bytes.data(), bytes.size());
    out.writeByte (0);
    out.flush();
    return block;
}

/** A blob in the processor's own layout around any XML text. */
juce::MemoryBlock blobFromXmlText (const juce::String& xmlText)
{
    return blobFromXmlBytes (xmlText.toStdString());
}

struct Snapshot
{
    float gain, ceiling, bypass;
    juce::String ui;
    double scale;
    int generation;
    int engineRestores;
};

Snapshot snapshotOf (qx::ShellProcessor& p)
{
    return { raw (p, "gain"), raw (p, "ceiling"), raw (p, "bypass"), uiOf (p), p.winScale.load(),
             p.stateGeneration.load(), fakeEngineOf (p).setStateCalls };
}

void expectSame (const Snapshot& a, const Snapshot& b)
{
    EXPECT_EQ (a.gain, b.gain);
    EXPECT_EQ (a.ceiling, b.ceiling);
    EXPECT_EQ (a.bypass, b.bypass);
    EXPECT_EQ (a.ui, b.ui);
    EXPECT_EQ (a.scale, b.scale);
    EXPECT_EQ (a.generation, b.generation);
    EXPECT_EQ (a.engineRestores, b.engineRestores);
}
} // namespace

TEST (ShellState, BlobLayoutAndAttributes)
{
    auto p = makeProcessor();
    juce::MemoryBlock blob;
    p->getStateInformation (blob);

    ASSERT_GT (blob.getSize(), 9u);
    const auto* bytes = static_cast<const uint8_t*> (blob.getData());
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (uint32_t) blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const auto xml = juce::parseXML (juce::String::fromUTF8 ((const char*) bytes + 8, (int) blob.getSize() - 9));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QXPLUGIN");
    EXPECT_TRUE (xml->hasAttribute ("ui"));
    EXPECT_FALSE (xml->hasAttribute ("winScale")); // no editor was sized, nothing restored
    EXPECT_EQ (xml->getStringAttribute ("eng"), "fake-state");
    EXPECT_EQ (xml->getNumChildElements(), 3);

    p->winScale = 1.25;
    p->getStateInformation (blob);
    const auto xml2 = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml2, nullptr);
    EXPECT_EQ (xml2->getDoubleAttribute ("winScale"), 1.25);
}

TEST (ShellState, RoundTrip)
{
    auto source = makeProcessor();
    setParam (*source, "gain", 12.5f);
    setParam (*source, "ceiling", -3.0f);
    setParam (*source, "bypass", 1.0f);
    // Every kind of character the page may store comes back: markup, quotes, controls, beyond U+FFFF.
    const auto pageText = juce::String::fromUTF8 (u8"page text \u00e9\u4e2d <b>&amp; \"q\" 'a' \t\r\n\u2028 \U0001F39B ]]> -->");
    source->setUiText (pageText + juce::String::charToString ((juce::juce_wchar) 0xd800)); // a lone surrogate, as a page may send
    source->winScale = 1.5;
    juce::MemoryBlock blob;
    source->getStateInformation (blob);

    auto target = makeProcessor();
    target->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (raw (*target, "gain"), 12.5f);
    EXPECT_FLOAT_EQ (raw (*target, "ceiling"), -3.0f);
    EXPECT_EQ (raw (*target, "bypass"), 1.0f);
    EXPECT_EQ (uiOf (*target), pageText + juce::String::charToString ((juce::juce_wchar) 0xd800));
    EXPECT_EQ (target->winScale.load(), 1.5);
    EXPECT_EQ (target->stateGeneration.load(), 1);
    EXPECT_EQ (fakeEngineOf (*target).restoredState, "fake-state");
}

TEST (ShellState, RejectedBlobsChangeNothing)
{
    auto p = makeProcessor();
    setParam (*p, "gain", 3.0f);
    p->setUiText ("kept");
    p->winScale = 1.1;
    const auto before = snapshotOf (*p);

    juce::MemoryBlock good;
    {
        auto other = makeProcessor();
        other->getStateInformation (good);
    }
    auto withWord = [&] (int offset, uint32_t word)
    {
        juce::MemoryBlock b (good);
        std::memcpy (static_cast<char*> (b.getData()) + offset, &word, 4);
        return b;
    };

    std::vector<juce::MemoryBlock> blobs;
    blobs.emplace_back (good.getData(), 8);                  // header only
    blobs.emplace_back (good.getData(), 3);                  // shorter than a header
    blobs.push_back (withWord (0, 0x21324357));               // wrong magic
    blobs.push_back (withWord (4, 0));                        // zero length
    blobs.push_back (withWord (4, 0x80000010));               // top bit set
    blobs.push_back (blobFromXmlText ("this is not xml <"));
    blobs.push_back (blobFromXmlText ("<?xml version=\"1.0\"?><OTHER ui=\"x\" winScale=\"2\"/>"));
    std::mt19937 rng (1234);
    for (int i = 0; i < 50; ++i)
    {
        juce::MemoryBlock junk ((size_t) (rng() % 300));
        for (size_t k = 0; k < junk.getSize(); ++k)
            junk[k] = (char) (rng() & 0xff);
        if (i % 2 == 0 && junk.getSize() >= 8)
            std::memcpy (junk.getData(), good.getData(), 4); // right magic, garbage after it
        blobs.push_back (junk);
    }

    for (const auto& b : blobs)
    {
        p->setStateInformation (b.getData(), (int) b.getSize());
        expectSame (before, snapshotOf (*p));
    }
    p->setStateInformation (nullptr, 100);
    p->setStateInformation (good.getData(), -5);
    expectSame (before, snapshotOf (*p));
}

TEST (ShellState, RestoreRules)
{
    auto p = makeProcessor();
    p->winScale = 1.2;

    // Lower-case root accepted; no "winScale" leaves the scale; a long page text is cut.
    const auto longText = juce::String::repeatedString ("a", 9000);
    auto xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><qxplugin ui=\"" + longText + "\" eng=\"abc\">"
               "<PARAM id=\"gain\" value=\"9.0\"/><PARAM id=\"ceiling\" value=\"-2.0\"/></qxplugin>";
    auto blob = blobFromXmlText (xml);
    p->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (p->stateGeneration.load(), 1);
    EXPECT_EQ (uiOf (*p).length(), 8000);
    EXPECT_EQ (p->winScale.load(), 1.2);
    EXPECT_FLOAT_EQ (raw (*p, "gain"), 9.0f);
    EXPECT_FLOAT_EQ (raw (*p, "ceiling"), -2.0f);
    EXPECT_EQ (fakeEngineOf (*p).restoredState, "abc");

    // No "ui" clears the page text; a "winScale" that is not a number stores 0; values the
    // parameters cannot take: non-finite ones keep the current value, finite ones are clamped.
    xml = "<QXPLUGIN winScale=\"wide\"><PARAM id=\"gain\" value=\"nan\"/><PARAM id=\"ceiling\" value=\"-40\"/>"
          "<PARAM id=\"bypass\" value=\"inf\"/></QXPLUGIN>";
    blob = blobFromXmlText (xml);
    p->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (p->stateGeneration.load(), 2);
    EXPECT_EQ (uiOf (*p), juce::String());
    EXPECT_EQ (p->winScale.load(), 0.0);
    EXPECT_FLOAT_EQ (raw (*p, "gain"), 9.0f);
    EXPECT_FLOAT_EQ (raw (*p, "ceiling"), -12.0f);
    EXPECT_EQ (raw (*p, "bypass"), 0.0f);
    EXPECT_EQ (fakeEngineOf (*p).restoredState, juce::String());

    xml = "<QXPLUGIN><PARAM id=\"gain\" value=\"1e999\"/><PARAM id=\"ceiling\" value=\"5\"/></QXPLUGIN>";
    blob = blobFromXmlText (xml);
    p->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (raw (*p, "gain"), 9.0f);
    EXPECT_FLOAT_EQ (raw (*p, "ceiling"), 0.0f);

    // Exponents beyond any double read as infinite (JUCE's reader overflowed a signed integer on
    // them and took some finite value), so the non-finite rule keeps the current values; numbers
    // are read as the nearest double, trailing text ignored.
    p->winScale = 1.2;
    xml = "<QXPLUGIN winScale=\"1e99999999999\"><PARAM id=\"gain\" value=\"1e99999999999\"/>"
          "<PARAM id=\"ceiling\" value=\"-0.0001e99999999999\"/><PARAM id=\"bypass\" value=\"1e-99999999999\"/></QXPLUGIN>";
    blob = blobFromXmlText (xml);
    p->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (raw (*p, "gain"), 9.0f);
    EXPECT_FLOAT_EQ (raw (*p, "ceiling"), 0.0f);
    EXPECT_EQ (raw (*p, "bypass"), 0.0f);
    EXPECT_EQ (p->winScale.load(), 0.0);

    xml = "<QXPLUGIN winScale=\" 1.25x\"><PARAM id=\"gain\" value=\"0.0000000000000000000001e22\"/>"
          "<PARAM id=\"ceiling\" value=\"-2.5e0dB\"/></QXPLUGIN>";
    blob = blobFromXmlText (xml);
    p->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (raw (*p, "gain"), 1.0f);
    EXPECT_EQ (raw (*p, "ceiling"), -2.5f);
    EXPECT_EQ (p->winScale.load(), 1.25);
}

TEST (ShellState, SavedPropertiesSurviveAnotherSave)
{
    auto p = makeProcessor();
    auto blob = blobFromXmlText ("<QXPLUGIN ui=\"u\" extra=\"kept\"/>");
    p->setStateInformation (blob.getData(), (int) blob.getSize());
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("extra"), "kept");
    EXPECT_EQ (xml->getStringAttribute ("ui"), "u");
}

TEST (ShellState, TextThatWouldExhaustTheParsersStackIsRefused)
{
    const auto deep = [] (const juce::String& open, const juce::String& close, int depth)
    {
        return "<QXPLUGIN ui=\"deep\">" + juce::String::repeatedString (open, depth)
               + juce::String::repeatedString (close, depth) + "</QXPLUGIN>";
    };
    const auto opens = juce::String::repeatedString ("<a>", 300);
    std::string overlong = "<QXPLUGIN ui=\"deep\">"; // "<" written as the two bytes C0 BC reads as "<"
    for (int i = 0; i < 200000; ++i)
        overlong += "\xc0\xbc" "a>";

    const struct { std::string xml; bool accepted; } cases[] = {
        { deep ("<a>", "</a>", 200000).toStdString(), false },                 // would overflow the stack
        { deep ("<a>", "", 200000).toStdString(), false },                     // never closed
        { deep ("<a x=\"/>\" y='/>'>", "</a>", 200000).toStdString(), false }, // "/>" inside values closes nothing
        { overlong, false },
        { "<!DOCTYPE QXPLUGIN [<!ENTITY a \"&xa;\">]><QXPLUGIN ui=\"&a;\"/>", false },   // expands itself without end
        { "<?xml version=\"1.0\"?><!DOCTYPE QXPLUGIN><QXPLUGIN ui=\"deep\"/>", false }, // ours never declare a type
        { "<QXPLUGIN ui=\"deep\"><?x?>a</QXPLUGIN>", false },                            // the parser loops for ever
        { deep ("<a x=1 \"", "", 200000).toStdString(), false },                        // the quote is text to the parser
        { "<QXPLUGIN ui=\"deep\">&" + std::string (deep ("<a>", "", 200000).toStdString()) + ";</QXPLUGIN>", false },
        { "<QXPLUGIN ui=\"deep\"/>\xf0", false },                                      // not UTF-8: read past its end
        { "<QXPLUGIN ui=\"de\xe2\x80\"/>", false },
        { "<QXPLUGIN ui=\"&#0;\"/>", false },
        { "<QXPLUGIN ui=\"&nbsp;\"/>", false },
        { deep ("<a>", "</a>", 100).toStdString(), true },                     // foreign but harmless
        { ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <!-- c --> <QXPLUGIN ui=\"deep\" a = 'x&amp;&#252;&#x1F39B;'><!-- " + opens
           + " --><![CDATA[" + opens + "]]>&lt;text&gt;<PARAM id=\"gain\" value=\"5\"/><x><y><z/></y ></x></QXPLUGIN> trailing").toStdString(), true },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        const auto before = snapshotOf (*p);
        const auto blob = blobFromXmlBytes (c.xml);
        p->setStateInformation (blob.getData(), (int) blob.getSize());
        if (c.accepted)
        {
            EXPECT_EQ (p->stateGeneration.load(), 1) << c.xml.substr (0, 80);
            EXPECT_EQ (uiOf (*p), "deep");
        }
        else
        {
            expectSame (before, snapshotOf (*p));
        }
    }
}

TEST (ShellState, SaveRestoreSaveGivesTheSameBytesAndValues)
{
    // Characters a page text may hold, in groups the generator draws from.
    const std::vector<juce::juce_wchar> markup { '<', '>', '&', '"', '\'', ']', '-', '!', '?', '=', '/', ';', '#' };
    const std::vector<juce::juce_wchar> controls { 1, 8, 9, 10, 11, 13, 27, 31, 0x7f, 0x85, 0x2028, 0x2029, 0xfeff, 0xfffe, 0xffff };
    const std::vector<juce::juce_wchar> astral { 0x1f39b, 0x10000, 0x10ffff, 0x1d11e, 0xe0001 };
    const std::vector<juce::juce_wchar> surrogates { 0xd800, 0xdbff, 0xdc00, 0xdfff };
    const std::vector<juce::juce_wchar> other { 'a', 'Z', '0', ' ', 0xe9, 0xa0, 0x4e2d, 0x20ac };
    const std::vector<const std::vector<juce::juce_wchar>*> groups { &markup, &controls, &astral, &surrogates, &other, &other };

    std::mt19937 rng (20261222);
    const auto uniform = [&rng] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (rng); };

    for (int round = 0; round < 300; ++round)
    {
        auto source = makeProcessor();
        setParam (*source, "gain", (float) uniform (0.0, 24.0));
        setParam (*source, "ceiling", (float) uniform (-12.0, 0.0));
        setParam (*source, "bypass", (rng() & 1) != 0 ? 1.0f : 0.0f);

        juce::String text;
        const int length = (int) (rng() % 60);
        for (int i = 0; i < length; ++i)
        {
            const auto& group = *groups[rng() % groups.size()];
            text += juce::String::charToString (group[rng() % group.size()]);
        }
        if (round % 3 == 0)
            text += juce::String::charToString (surrogates[rng() % surrogates.size()]); // at the very end too
        source->setUiText (text);

        if (round % 4 != 0) // otherwise no scale was ever set
            source->winScale = round % 2 == 0 ? uniform (0.4, 2.0) : (double) (360 + (int) (rng() % 1441)) / 900.0;

        juce::MemoryBlock first;
        source->getStateInformation (first);

        auto target = makeProcessor();
        target->setStateInformation (first.getData(), (int) first.getSize());
        SCOPED_TRACE (round);
        ASSERT_EQ (target->stateGeneration.load(), 1) << "refused its own blob: " << first.toString();

        EXPECT_EQ (raw (*target, "gain"), raw (*source, "gain"));
        EXPECT_EQ (raw (*target, "ceiling"), raw (*source, "ceiling"));
        EXPECT_EQ (raw (*target, "bypass"), raw (*source, "bypass"));
        EXPECT_EQ (uiOf (*target), text);
        EXPECT_EQ (target->winScale.load(), source->winScale.load());

        juce::MemoryBlock second;
        target->getStateInformation (second);
        EXPECT_EQ (first, second);
    }
}

TEST (ShellState, StatesFoundByFuzzingAreReadAsWrittenOrRefused)
{
    // Each row: the XML text of a blob and the gain and scale of a processor that held gain 3 and
    // scale 1.1 before (refused: nothing changes; a state without a gain entry gives its default 6).
    constexpr double refused = std::numeric_limits<double>::quiet_NaN();
    const struct { std::string xml; double gain; double scale; } cases[] = {
        // Invalid UTF-8: JUCE's check passed continuation bytes of any form; \xCA12.0 read as 2.
        { "<QXPLUGIN><PARAM id=\"gain\" value=\"\xca" "12.0\"/></QXPLUGIN>", refused, 1.1 },
        { "<QXPLUGIN><PARAM id=\"gain\" value=\"1\x80" "2\"/></QXPLUGIN>", refused, 1.1 },
        { "<QXPLUGIN winScale=\"\xdf" "1.5\"/>", refused, 1.1 },
        { "<QXPLUGIN ui=\"\xe2\x80\"/>", refused, 1.1 },
        { "<QXPLUGIN ui=\"\xc1\xbf\xe0\x80\xaf\"/>", refused, 1.1 },            // overlong forms
        { "<QXPLUGIN ui=\"\xed\xa0\x80\"/>", refused, 1.1 },                      // an encoded surrogate
        { "<QXPLUGIN ui=\"\xf4\x90\x80\x80\xf5\x80\x80\x80\"/>", refused, 1.1 }, // above U+10FFFF
        { "<QXPLUGIN ui=\"&#xd800;&#xDFFF;\"/>", 6.0, 1.1 },                        // surrogates as entities: ours
        // An attribute given twice: read first-wins, saved last-wins.
        { "<QXPLUGIN winScale=\"1.5\" winScale=\"0.5\"/>", refused, 1.1 },
        { "<QXPLUGIN ui=\"a\" ui=\"b\"/>", refused, 1.1 },
        { "<QXPLUGIN><PARAM id=\"gain\" value=\"1\" value=\"2\"/></QXPLUGIN>", refused, 1.1 },
        { "<QXPLUGIN><PARAM id=\"gain\" id=\"ceiling\" value=\"-1\"/></QXPLUGIN>", refused, 1.1 },
        { "<QXPLUGIN winScale=\"1.5\" WinScale=\"0.5\"/>", 6.0, 1.5 },           // another name
        // "base64:x" is binary data named x to the value tree: x twice, read first-wins and saved
        // last-wins; and the size before the "." is allocated as it stands (-1: out of memory).
        { "<QXPLUGIN base64:ui=\"1.A\" ui=\"x\"/>", refused, 1.1 },
        { "<QXPLUGIN base64:winScale=\"1.A\" winScale=\"1.5\"/>", refused, 1.1 },
        { "<QXPLUGIN><PARAM id=\"gain\" base64:value=\"1.A\" value=\"20\"/></QXPLUGIN>", refused, 1.1 },
        { "<QXPLUGIN base64:ui=\"20000000.A\"/>", refused, 1.1 },
        { "<QXPLUGIN base64:ui=\"-1.A\"/>", refused, 1.1 },
        // Huge exponents: JUCE's reader overflowed an int (UBSan) and read some finite value.
        { "<QXPLUGIN><PARAM id=\"gain\" value=\"1e99999999999\"/></QXPLUGIN>", 3.0, 1.1 },
        { "<QXPLUGIN><PARAM id=\"gain\" value=\"-1e99999999999\"/></QXPLUGIN>", 3.0, 1.1 },
        { "<QXPLUGIN><PARAM id=\"gain\" value=\"1e2147483648\"/></QXPLUGIN>", 3.0, 1.1 },
        { "<QXPLUGIN><PARAM id=\"gain\" value=\"1e4294967297\"/></QXPLUGIN>", 3.0, 1.1 },
        { "<QXPLUGIN><PARAM id=\"gain\" value=\"1e-99999999999\"/></QXPLUGIN>", 0.0, 1.1 },
        { "<QXPLUGIN><PARAM id=\"gain\" value=\"5e-4294967295\"/></QXPLUGIN>", 0.0, 1.1 },
        { "<QXPLUGIN><PARAM id=\"gain\" value=\"0.000000000000000000001e22\"/></QXPLUGIN>", 10.0, 1.1 },
        { "<QXPLUGIN><PARAM id=\"gain\" value=\"1e000000000000000000001\"/></QXPLUGIN>", 10.0, 1.1 },
        { "<QXPLUGIN winScale=\"1e99999999999\"/>", 6.0, 0.0 },
        { "<QXPLUGIN winScale=\"1.25e-99999999999\"/>", 6.0, 0.0 },
        { "<QXPLUGIN winScale=\"125e-2\"/>", 6.0, 1.25 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        auto p = makeProcessor();
        setParam (*p, "gain", 3.0f);
        p->winScale = 1.1;
        const auto before = snapshotOf (*p);

        const auto blob = blobFromXmlBytes (c.xml);
        p->setStateInformation (blob.getData(), (int) blob.getSize());

        if (std::isnan (c.gain))
        {
            expectSame (before, snapshotOf (*p));
            continue;
        }

        EXPECT_EQ (p->stateGeneration.load(), 1);
        EXPECT_FLOAT_EQ (raw (*p, "gain"), (float) c.gain);
        EXPECT_EQ (p->winScale.load(), c.scale);

        // What was taken is saved again as it was read.
        juce::MemoryBlock saved;
        p->getStateInformation (saved);
        auto again = makeProcessor();
        again->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (raw (*again, "gain"), raw (*p, "gain"));
        EXPECT_EQ (uiOf (*again), uiOf (*p));
    }
}
