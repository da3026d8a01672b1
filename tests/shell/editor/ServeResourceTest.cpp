#include "../PageFilesFixture.h"
#include "PageBridge.h"
#include "PageView.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using namespace veyra::test::pageFiles;

// Which file a path names is ResourcePathTest; here, what the provider answers for it.
TEST (ServeResource, AnswersACopyOfTheFileWithItsMimeType)
{
    struct Case { std::string path; const char* body; const char* mime; };
    const Case cases[] = {
        { "/", "<!doctype html>", "text/html" },
        { "/index.html?v=3", "<!doctype html>", "text/html" },
        { "/fonts/Italiana-n400.woff2", "wOF2font", "font/woff2" },
        { "/limit-tova.css?a?b", "body{}", "text/css" },
        { "/logo.PNG", "PNG", "image/png" },
        { "/data.bin", "\x01\x02", "application/octet-stream" },
        { "\xf0\xf0/", "<!doctype html>", "text/html" },
        { "\xe2/", "<!doctype html>", "text/html" },
        { "/INDEX.HTML", nullptr, nullptr },
        { "/\xf0", nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto resource = qx::PageBridge::serveResource (table, juce::String::fromUTF8 (c.path.data(), (int) c.path.size()));

        if (c.body == nullptr)
        {
            EXPECT_FALSE (resource.has_value());
            continue;
        }

        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, c.mime);
        ASSERT_EQ (resource->data.size(), std::strlen (c.body));
        EXPECT_EQ (std::memcmp (resource->data.data(), c.body, resource->data.size()), 0);
    }

    const auto resource = qx::PageBridge::serveResource (table, "/");
    ASSERT_TRUE (resource.has_value());
    EXPECT_NE ((const void*) resource->data.data(), (const void*) bodies[1]);
    EXPECT_FALSE (qx::PageBridge::serveResource (qx::ResourceTable {}, "/").has_value());
}

TEST (ServeResource, MimeTypesFollowTheSuffixWithoutRegardToCase)
{
    struct Case { const char* name; const char* mime; };
    const Case cases[] = {
        { "a.html", "text/html" }, { "A.HTML", "text/html" },
        { "a.css", "text/css" }, { "a.CsS", "text/css" },
        { "a.js", "text/javascript" }, { "a.JS", "text/javascript" },
        { "a.woff2", "font/woff2" }, { "a.WOFF2", "font/woff2" },
        { "a.png", "image/png" }, { "a.svg", "image/svg+xml" }, { "a.SVG", "image/svg+xml" },
        { "a.jpg", "image/jpeg" }, { "a.json", "application/json" },
        { "a.jpeg", "application/octet-stream" }, { "a.woff", "application/octet-stream" },
        { "a.html.gz", "application/octet-stream" }, { "html", "application/octet-stream" },
        { "", "application/octet-stream" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (qx::PageBridge::mimeTypeFor (c.name), c.mime) << c.name;
}

TEST (PageView, OnlyTheResourceProvidersRootIsAPageAddress)
{
    const auto root = juce::WebBrowserComponent::getResourceProviderRoot();
    ASSERT_TRUE (root.isNotEmpty());

    EXPECT_TRUE (qx::PageView::isPageAddress (root));
    EXPECT_TRUE (qx::PageView::isPageAddress (root + "index.html"));
    EXPECT_TRUE (qx::PageView::isPageAddress (root + "index.html?v=3#top"));

    const char* refused[] = { "", "about:blank", "https://example.com/", "http://juce.backend/",
                              "file:///etc/passwd", "data:text/html,<script>1</script>",
                              "javascript:alert(1)", "juce://juce.backend.example.com/" };

    for (auto* url : refused)
        EXPECT_FALSE (qx::PageView::isPageAddress (url)) << url;

    EXPECT_FALSE (qx::PageView::isPageAddress (root.dropLastCharacters (1)));
}

// What a page's JSON.parse would see: the text of the script's single-quoted string.
juce::String scriptStringLiteral (const juce::String& script, const juce::String& prefix)
{
    juce::String text;
    const auto rest = script.substring (prefix.length());
    auto p = rest.getCharPointer();

    for (juce::juce_wchar c; (c = p.getAndAdvance()) != '\'';)
    {
        if (c == 0)
            return "(unterminated)";
        if (c == '\\')
        {
            const auto next = p.getAndAdvance();
            if (next != '\\' && next != '\'')
                return "(other escape in the script string)";
            c = next;
        }
        text += juce::String::charToString (c);
    }

    return p.isEmpty() || juce::String (p) == ");" ? text : "(trailing " + juce::String (p) + ")";
}

TEST (PageView, EventScriptsAreAsciiAndCarryTheObjectExactly)
{
    const char* const texts[] = {
        "plain",
        "it's \"quoted\" \\ with a backslash and a \\' pair",
        "line\nbreak\ttab\rreturn",
        "\xc3\xbc \xe2\x80\x94 \xc3\x97 \xe2\x88\x92", // ü — × −
        "line \xe2\x80\xa8 separator \xe2\x80\xa9",
        "emoji \xf0\x9f\x8e\x9b",
        "</script><script>",
        "'",
    };
    const juce::String prefix = "window.__JUCE__.backend.emitByBackend(\"qxState\", '";

    for (const auto* t : texts)
    {
        SCOPED_TRACE (t);
        juce::DynamicObject::Ptr o = new juce::DynamicObject();
        o->setProperty ("ui", juce::String::fromUTF8 (t));
        o->setProperty ("peak", 0.1);
        o->setProperty ("playing", true);
        const juce::var object (o.get());

        const auto script = qx::PageView::eventScript ("qxState", object);
        ASSERT_TRUE (script.startsWith (prefix)) << script;
        EXPECT_TRUE (script.toStdString().find_first_not_of (
                         " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~")
                     == std::string::npos) << script;

        const auto back = juce::JSON::parse (scriptStringLiteral (script, prefix));
        EXPECT_EQ (back["ui"].toString(), juce::String::fromUTF8 (t));
        EXPECT_DOUBLE_EQ ((double) back["peak"], 0.1);
        EXPECT_TRUE ((bool) back["playing"]);
    }

    // Where the object is ASCII already the script carries JUCE's own JSON text.
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty ("bpm", 20.1f);
    o->setProperty ("sr", 44100.0);
    o->setProperty ("ui", "a'b\\c");
    const auto json = juce::JSON::toString (juce::var (o.get()), true);
    EXPECT_EQ (qx::PageView::eventScript ("qxState", juce::var (o.get())),
               prefix + json.replace ("\\", "\\\\").replace ("'", "\\'") + "');");
}
} // namespace
