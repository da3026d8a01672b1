#include "PageBridge.h"
#include "PageView.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// A small table in the form the page's generator makes: ids, served names, bytes.
const char* const ids[] = { "Italianan400_woff2", "index_html", "qxhost_js", "limittova_css", "logo_PNG", "data_bin" };
const char* const names[] = { "Italiana-n400.woff2", "index.html", "qx-host.js", "limit-tova.css", "logo.PNG", "data.bin" };
const char* const bodies[] = { "wOF2font", "<!doctype html>", "'use strict';", "body{}", "PNG", "\x01\x02" };

const char* getResource (const char* id, int& size)
{
    for (size_t i = 0; i < std::size (ids); ++i)
        if (std::strcmp (id, ids[i]) == 0)
        {
            size = (int) std::strlen (bodies[i]);
            return bodies[i];
        }

    size = 0;
    return nullptr;
}

const char* getResourceFilename (const char* id)
{
    for (size_t i = 0; i < std::size (ids); ++i)
        if (std::strcmp (id, ids[i]) == 0)
            return names[i];

    return nullptr;
}

const qx::ResourceTable table { ids, (int32_t) std::size (ids), getResource, getResourceFilename };

TEST (ServeResource, PathsNameFilesByTheTextAfterTheLastSlash)
{
    struct Case { const char* path; const char* body; const char* mime; };
    const Case cases[] = {
        { "/", "<!doctype html>", "text/html" },
        { "", "<!doctype html>", "text/html" },
        { "/index.html", "<!doctype html>", "text/html" },
        { "/index.html?v=3", "<!doctype html>", "text/html" },
        { "/?v=3", "<!doctype html>", "text/html" },
        { "index.html", "<!doctype html>", "text/html" },
        { "/fonts/Italiana-n400.woff2", "wOF2font", "font/woff2" },
        { "/a/b/../qx-host.js", "'use strict';", "text/javascript" },
        { "/limit-tova.css?x", "body{}", "text/css" },
        { "/logo.PNG", "PNG", "image/png" },
        { "/data.bin", "\x01\x02", "application/octet-stream" },
        { "/INDEX.HTML", nullptr, nullptr },
        { "/index.html?a=b/c", nullptr, nullptr },
        { "/index.htm", nullptr, nullptr },
        { "/index_html", nullptr, nullptr },
        { "/index.html/", "<!doctype html>", "text/html" },
        { "/ index.html", nullptr, nullptr },
        { "/nothing.js", nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto resource = qx::PageBridge::serveResource (table, c.path);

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
}

TEST (ServeResource, AnswersCopiesAndServesNothingFromAnEmptyTable)
{
    const auto resource = qx::PageBridge::serveResource (table, "/");
    ASSERT_TRUE (resource.has_value());
    EXPECT_NE ((const void*) resource->data.data(), (const void*) bodies[1]);

    EXPECT_FALSE (qx::PageBridge::serveResource (qx::ResourceTable {}, "/").has_value());
    EXPECT_FALSE (qx::PageBridge::serveResource (qx::ResourceTable { ids, 0, getResource, getResourceFilename }, "/").has_value());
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
} // namespace
