// The stored state's text as the processor reads it: the blob's header and text, and the plain
// form of XML it accepts. The processor-level rules (what a refused blob leaves) are ShellStateTest.
#include "StateText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace qx;

namespace
{
/** A blob in the processor's layout around any bytes, with the length field given. */
std::string blobAround (const std::string& bytes, uint32_t length)
{
    std::string blob = "VC2!";
    for (int i = 0; i < 4; ++i)
        blob += (char) ((length >> (8 * i)) & 0xff);
    return blob + bytes + '\0';
}

std::string blobAround (const std::string& bytes)
{
    return blobAround (bytes, (uint32_t) bytes.size());
}

juce::String textOf (const std::string& blob)
{
    return stateText::xmlTextOfBlob (blob.data(), (int) blob.size());
}

std::string nested (const std::string& open, const std::string& close, int depth)
{
    std::string s = "<Q>";
    for (int i = 0; i < depth; ++i)
        s += open;
    for (int i = 0; i < depth; ++i)
        s += close;
    return s + "</Q>";
}
} // namespace

TEST (StateText, BlobHeaderAndLength)
{
    const std::string xml = "<Q a=\"1\"/>";
    EXPECT_EQ (textOf (blobAround (xml)), juce::String (xml));
    EXPECT_EQ (textOf (blobAround (xml, 4)), "<Q a");                         // the length field cuts
    EXPECT_EQ (textOf (blobAround (xml, 1000)), juce::String (xml));         // cut to the data
    EXPECT_EQ (textOf (blobAround (xml, 0)), juce::String());
    EXPECT_EQ (textOf (blobAround (xml, 0x80000004u)), juce::String());      // top bit set
    EXPECT_EQ (textOf ("WC2!" + blobAround (xml).substr (4)), juce::String()); // another magic
    EXPECT_EQ (textOf (blobAround (xml).substr (0, 8)), juce::String());     // header only
    EXPECT_EQ (stateText::xmlTextOfBlob ("VC2!", 4), juce::String());
}

TEST (StateText, PlainFormIsWhatJucesWriterProduces)
{
    const struct { std::string text; bool plain; } cases[] = {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<QXPLUGIN ui=\"\" eng=\"\"><PARAM id=\"gain\" value=\"6.0\"/></QXPLUGIN>\r\n", true },
        { " <!-- c --> <Q a = 'x&amp;&#252;&#x1F39B;&#xd800;'><!-- <a> --><![CDATA[<a>]]>&lt;t&gt;<x><y><z/></y ></x></Q> trailing", true },
        { nested ("<a>", "</a>", stateText::maxNesting - 1), true },
        { nested ("<a>", "</a>", stateText::maxNesting), false },
        { nested ("<a>", "", 50), false },                       // never closed
        { nested ("<a x=\"/>\" y='/>'>", "</a>", 50), true },    // "/>" inside values closes nothing
        { "<!DOCTYPE Q [<!ENTITY a \"&a;\">]><Q ui=\"&a;\"/>", false },
        { "<Q>&#0;</Q>", false },
        { "<Q a=\"&#x110000;\"/>", false },
        { "<Q a=\"&#12345678;\"/>", false },
        { "<Q a=\"&nbsp;\"/>", false },
        { "<Q a=\"&amp\"/>", false },
        { "<Q><?x?>a</Q>", false },
        { "<Q a=1/>", false },
        { "<Q a=\"1\"b=\"2\"/>", false },                       // attributes need a blank between
        { "<Q winScale=\"1.5\" winScale=\"0.5\"/>", false },  // a name given twice
        { "<Q a=\"1\" b=\"2\" a='1'/>", false },
        { "<Q><P id=\"gain\" value=\"1\" value=\"2\"/></Q>", false },
        { "<Q a=\"1\" A=\"2\" a:b=\"3\" a.b=\"4\"><P a=\"5\"/><P a=\"6\"/></Q>", true }, // names differ, or lie in other tags
        // The value tree takes "base64:x" as binary data named x.
        { "<Q base64:a=\"1.A\"/>", false },
        { "<Q><P base64:value=\"-1.A\"/></Q>", false },
        { "<Q Base64:a=\"1.A\" base64=\"1.A\" base64a=\"1.A\" a:base64:b=\"1.A\"/>", true },
        { "<Q a=\"1/>", false },
        { "<Q><!-- open </Q>", false },
        { "<Q><![CDATA[ open </Q>", false },
        { "<Q></>", false },
        { "text", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (stateText::hasPlainForm (juce::String::fromUTF8 (c.text.data(), (int) c.text.size())), c.plain)
            << c.text.substr (0, 100);
}

TEST (StateText, Utf8IsCheckedStrictly)
{
    const struct { std::string bytes; bool wellFormed; } cases[] = {
        { "", true },
        { "plain ascii \t\r\n", true },
        { "\xc2\x80 \xdf\xbf", true },                          // U+0080, U+07FF
        { "\xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf", true }, // U+0800, U+D7FF, U+E000, U+FFFF
        { "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", true },          // U+10000, U+10FFFF
        { "\xf0\x9f\x8e\x9b \xe4\xb8\xad \xc3\xa9", true },
        // Continuation bytes that are not 10xxxxxx.
        { "\xca" "12.0", false },
        { "\xe2\x28\xa1", false },
        { "\xe2\x82\x28", false },
        { "\xf0\x90\x28\xbc", false },
        { "\xf0\x90\x8c\x28", false },
        { "\x80", false },
        { "a\xbf", false },
        // Cut short, also at the very end.
        { "\xe2\x82", false },
        { "\xf0\x9f\x8e", false },
        { "x\xc3", false },
        { "\xf0\xf0/", false },
        // Overlong forms.
        { "\xc0\xbc", false },
        { "\xc1\xbf", false },
        { "\xe0\x80\xaf", false },
        { "\xe0\x9f\xbf", false },
        { "\xf0\x80\x80\xaf", false },
        { "\xf0\x8f\xbf\xbf", false },
        // Encoded surrogates.
        { "\xed\xa0\x80", false },
        { "\xed\xbf\xbf", false },
        { "\xed\xa0\xbd\xed\xb2\xa9", false },                  // a surrogate pair, CESU-8 style
        // Above U+10FFFF, and bytes that never occur.
        { "\xf4\x90\x80\x80", false },
        { "\xf5\x80\x80\x80", false },
        { "\xf8\x88\x80\x80\x80", false },
        { "\xfe", false },
        { "\xff", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (stateText::isWellFormedUtf8 (c.bytes.data(), c.bytes.size()), c.wellFormed)
            << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());

    // A blob's text is checked up to its first zero byte, which ends it.
    EXPECT_EQ (textOf (blobAround ("<Q a=\"\xca" "12.0\"/>")), juce::String());
    EXPECT_EQ (textOf (blobAround ("<Q a=\"\xc3\xa9\"/>")), juce::String::fromUTF8 ("<Q a=\"\xc3\xa9\"/>"));
    EXPECT_EQ (textOf (blobAround (std::string ("<Q/>\0\xff", 6))), "<Q/>");
    EXPECT_EQ (textOf (blobAround (std::string ("\0<Q/>", 5))), juce::String());
}

TEST (StateText, NumbersReadWithoutUndefinedBehaviour)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct { const char* text; double value; } cases[] = {
        { "6.0", 6.0 }, { "-1", -1.0 }, { "+2.5", 2.5 }, { "  \t\n12.5", 12.5 }, { ".5", 0.5 }, { "5.", 5.0 },
        { "1.25e2", 125.0 }, { "1E-2", 0.01 }, { "0.20000000000000001", 0.2 }, { "20.100000000000001", 20.1 },
        { "1.7976931348623157e308", 1.7976931348623157e308 }, { "4.9406564584124654e-324", 4.9406564584124654e-324 },
        { "000123", 123.0 }, { "123456789012345678901234567890", 1.2345678901234568e29 },
        // Exponents far beyond a double: an infinity or a zero, never a wrapped-round finite value.
        { "1e99999999999", inf }, { "-1e99999999999", -inf }, { "1e309", inf }, { "0.0001e313", inf }, { "0.0001e312", 1e308 },
        { "123e307", inf }, { "123e306", 1.23e308 }, { "1e-99999999999", 0.0 }, { "1e-400", 0.0 }, { "-1e-400", -0.0 },
        { "0e99999999999", 0.0 }, { "1e+99999999999999999999999999999", inf },
        { "10000000000000000000000000000000e-99999999999", 0.0 },
        { "0.00000000000000000000000000000001e341", inf }, { "0.00000000000000000000000000000001e300", 1e268 },
        // The rest of the text is ignored; no number reads as 0.
        { "12abc", 12.0 }, { "3.5.6", 3.5 }, { "2e", 2.0 }, { "2e+", 2.0 }, { "7e2x", 700.0 }, { "1,5", 1.0 },
        { "0x10", 0.0 }, { "", 0.0 }, { "wide", 0.0 }, { "-", 0.0 }, { ".", 0.0 }, { "+.e5", 0.0 }, { "e5", 0.0 },
        { "inf", inf }, { "-Infinity", -inf }, { "INF", inf }, { "in", 0.0 }, { "na", 0.0 },
    };

    for (const auto& c : cases)
    {
        const auto v = stateText::readNumber (c.text);
        EXPECT_EQ (v, c.value) << c.text;
        EXPECT_EQ (std::signbit (v), std::signbit (c.value)) << c.text;
    }

    EXPECT_TRUE (std::isnan (stateText::readNumber ("nan")));
    EXPECT_TRUE (std::isnan (stateText::readNumber ("-NaN(1)")));

    // Every number JUCE writes reads as the nearest double (JUCE's own reader rounds some of them
    // differently: it counts leading zeros of a fraction among its 18 digits, and drops subnormals).
    std::mt19937_64 rng (7);
    for (int i = 0; i < 2000; ++i)
    {
        const auto bits = rng();
        double d;
        std::memcpy (&d, &bits, sizeof d);
        if (! std::isfinite (d))
            continue;
        const auto written = juce::var (d).toString();
        EXPECT_EQ (stateText::readNumber (written), std::strtod (written.toRawUTF8(), nullptr)) << written;
    }
}

TEST (StateText, NumbersWrittenReadBackExactly)
{
    EXPECT_EQ (stateText::writeNumber (1.5), "1.5");
    EXPECT_EQ (stateText::writeNumber (1006.0 / 900.0), "1.1177777777777778"); // JUCE writes 1.117777777777778
    EXPECT_EQ (stateText::writeNumber (-0.25), "-0.25");

    std::mt19937_64 rng (11);
    for (int i = 0; i < 2000; ++i)
    {
        const auto bits = rng();
        double d;
        std::memcpy (&d, &bits, sizeof d);
        if (std::isfinite (d))
            EXPECT_EQ (stateText::readNumber (stateText::writeNumber (d)), d) << stateText::writeNumber (d);
    }
    for (int width = 51; width <= 3600; ++width)
        EXPECT_EQ (stateText::readNumber (stateText::writeNumber (width / 900.0)), width / 900.0) << width;
}
