// Which page file a request path names, read on the path's bytes (also run under the sanitizers).
#include "PageFilesFixture.h"
#include "ResourcePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace veyra::test;

namespace
{
juce::String pathOf (const std::string& bytes)
{
    // Exactly these bytes, whether UTF-8 or not (JUCE copies them as they are).
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}
} // namespace

TEST (ResourcePath, TheTextAfterTheLastSlashCutBeforeTheFirstQuestionMarkNamesTheFile)
{
    const struct { std::string path; const char* served; } cases[] = {
        { "/", "index.html" },
        { "", "index.html" },
        { "/index.html", "index.html" },
        { "/index.html?v=3", "index.html" },
        { "/?v=3", "index.html" },
        { "index.html", "index.html" },
        { "/fonts/Italiana-n400.woff2", "Italiana-n400.woff2" },
        { "/a/b/../qx-host.js", "qx-host.js" },
        { "/limit-tova.css?x", "limit-tova.css" },
        { "/logo.PNG", "logo.PNG" },
        { "/data.bin", "data.bin" },
        { "/INDEX.HTML", nullptr },
        { "/index.html?a=b/c", nullptr },            // the text after the last "/" is c
        { "/index.htm", nullptr },
        { "/index_html", nullptr },
        { "/index.html/", "index.html" },
        { "/ index.html", nullptr },
        { "/nothing.js", nullptr },
        // Two "?": the name ends at the first.
        { "/limit-tova.css?a?b", "limit-tova.css" },
        { "/qx-host.js??", "qx-host.js" },
        { "/??index.html", "index.html" },
        { "/x/index.html?v=1?w=2", "index.html" },
        { "/index.html?v=1?/qx-host.js", "qx-host.js" },
        // Bytes that are not UTF-8 are read as bytes: "/" and "?" are found wherever they are,
        // and no served name holds anything but ASCII.
        { "\xf0\xf0/", "index.html" },
        { "\xe2/", "index.html" },
        { "\xf0/index.html", "index.html" },
        { "\xff\xfe/limit-tova.css", "limit-tova.css" },
        { "/qx-host.js?\xf0", "qx-host.js" },
        { "/?\xe2", "index.html" },
        { "/\xf0", nullptr },
        { "/\xe2", nullptr },
        { "\xf0", nullptr },
        { "/index.html\xf0", nullptr },
        { "/\xc3\xa9.js", nullptr },
        { "\xc0\xaf" "index.html", nullptr },         // an overlong "/" is no "/"
        { "/\xf0\x9f\x8e\x9b/data.bin", "data.bin" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.path.data(), (int) c.path.size()));
        const auto file = qx::resourcePath::find (pageFiles::table, pathOf (c.path));

        if (c.served == nullptr)
        {
            EXPECT_FALSE (file.has_value());
            continue;
        }

        ASSERT_TRUE (file.has_value());
        EXPECT_STREQ (file->name, c.served);
        const auto at = std::find_if (std::begin (pageFiles::names), std::end (pageFiles::names),
                                      [&] (const char* n) { return std::string (n) == c.served; });
        int size = -1;
        const auto* data = pageFiles::getResource (pageFiles::ids[at - std::begin (pageFiles::names)], size);
        EXPECT_EQ (file->data, data);
        EXPECT_EQ (file->size, size);
    }
}

TEST (ResourcePath, AnIncompleteOrEmptyTableServesNothing)
{
    using qx::ResourceTable;
    const auto& t = pageFiles::table;
    EXPECT_FALSE (qx::resourcePath::find (ResourceTable {}, "/").has_value());
    EXPECT_FALSE (qx::resourcePath::find (ResourceTable { t.names, 0, t.getResource, t.getResourceFilename }, "/").has_value());
    EXPECT_FALSE (qx::resourcePath::find (ResourceTable { t.names, t.count, nullptr, t.getResourceFilename }, "/").has_value());
    EXPECT_FALSE (qx::resourcePath::find (ResourceTable { t.names, t.count, t.getResource, nullptr }, "/").has_value());
}
