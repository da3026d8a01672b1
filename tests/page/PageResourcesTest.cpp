#include "PageResources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace qx::page;

namespace
{
struct Entry
{
    const char* name;
    const char* id;
};

// The served files in table order, with their ids.
const Entry table[] = {
    { "Italiana-n400.woff2", "Italianan400_woff2" },
    { "Montserrat-n400.woff2", "Montserratn400_woff2" },
    { "Montserrat-n500.woff2", "Montserratn500_woff2" },
    { "Montserrat-n600.woff2", "Montserratn600_woff2" },
    { "index.html", "index_html" },
    { "limit-dsp.js", "limitdsp_js" },
    { "limit-tova.css", "limittova_css" },
    { "limit-tova.js", "limittova_js" },
    { "veyra-audio.js", "veyraaudio_js" },
    { "veyra-worklet.js", "veyraworklet_js" },
    { "veyra.js", "veyra_js" },
    { "qx-host.js", "qxhost_js" },
    { "qx-tova.css", "qxtova_css" },
    { "qx-tova.js", "qxtova_js" },
    { "qx-window.js", "qxwindow_js" },
};

std::vector<char> readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

std::string resourceText (const char* id)
{
    int size = 0;
    const char* data = namedResource (id, size);
    return data != nullptr ? std::string (data, static_cast<size_t> (size)) : std::string();
}
} // namespace

TEST (PageResources, TableListsTheFifteenFilesInOrder)
{
    ASSERT_EQ (resourceCount, 15);
    for (int i = 0; i < resourceCount; ++i)
    {
        EXPECT_STREQ (resourceIds[i], table[i].id) << i;
        EXPECT_STREQ (resourceFilenames[i], table[i].name) << i;
        EXPECT_STREQ (namedResourceFilename (table[i].id), table[i].name) << i;
    }
}

// Each entry holds its file's bytes exactly, followed by one NUL that the size leaves out.
TEST (PageResources, EntriesHoldTheFilesBytesAndOneUncountedNul)
{
    for (const auto& e : table)
    {
        const auto file = readFile (std::string (VEYRA_PAGE_STAGE_DIR) + "/" + e.name);
        ASSERT_FALSE (file.empty()) << e.name;
        int size = -1;
        const char* data = namedResource (e.id, size);
        ASSERT_NE (data, nullptr) << e.id;
        ASSERT_EQ (size, static_cast<int> (file.size())) << e.id;
        EXPECT_EQ (std::memcmp (data, file.data(), file.size()), 0) << e.id;
        EXPECT_EQ (data[size], '\0') << e.id;
    }
}

// Strict UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
static bool isUtf8 (const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n;)
    {
        const unsigned c = p[i];
        size_t extra = 0;
        unsigned cp = 0;
        if (c < 0x80)                    { ++i; continue; }
        else if (c >= 0xc2 && c <= 0xdf) { extra = 1; cp = c & 0x1fu; }
        else if (c >= 0xe0 && c <= 0xef) { extra = 2; cp = c & 0x0fu; }
        else if (c >= 0xf0 && c <= 0xf4) { extra = 3; cp = c & 0x07u; }
        else return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            if (i + k >= n || (p[i + k] & 0xc0u) != 0x80u)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3fu);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (extra == 3 && (cp < 0x10000 || cp > 0x10ffff)))
            return false;
        i += extra + 1;
    }
    return true;
}

// The page's text files are UTF-8 without a byte-order mark.
TEST (PageResources, TextFilesAreUtf8WithoutByteOrderMark)
{
    for (const auto& e : table)
    {
        if (std::strstr (e.name, ".woff2") != nullptr)
            continue;
        int size = 0;
        const auto* data = reinterpret_cast<const unsigned char*> (namedResource (e.id, size));
        ASSERT_NE (data, nullptr) << e.id;
        EXPECT_FALSE (size >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf) << e.name;
        EXPECT_TRUE (isUtf8 (data, static_cast<size_t> (size))) << e.name;
    }

    const unsigned char bad[][4] = { { 0xc0, 0xaf }, { 0xed, 0xa0, 0x80 }, { 0x80 }, { 0xe2, 0x80 } };
    const size_t badSizes[] = { 2, 3, 1, 2 };
    for (size_t i = 0; i < std::size (bad); ++i)
        EXPECT_FALSE (isUtf8 (bad[i], badSizes[i])) << i;
    const unsigned char good[] = { 0xe2, 0x80, 0x94, 0xc3, 0x97, 0x41 }; // "—×A"
    EXPECT_TRUE (isUtf8 (good, sizeof good));
}

TEST (PageResources, FontsHaveTheirReleaseSizesAndMontserratIsOneFile)
{
    int italiana = 0, m400 = 0, m500 = 0, m600 = 0;
    ASSERT_NE (namedResource ("Italianan400_woff2", italiana), nullptr);
    const char* d400 = namedResource ("Montserratn400_woff2", m400);
    const char* d500 = namedResource ("Montserratn500_woff2", m500);
    const char* d600 = namedResource ("Montserratn600_woff2", m600);
    EXPECT_EQ (italiana, 10100);
    EXPECT_EQ (m400, 37956);
    EXPECT_EQ (m500, m400);
    EXPECT_EQ (m600, m400);
    EXPECT_EQ (std::memcmp (d400, d500, static_cast<size_t> (m400)), 0);
    EXPECT_EQ (std::memcmp (d400, d600, static_cast<size_t> (m400)), 0);
    EXPECT_EQ (std::memcmp (d400, "wOF2", 4), 0);
}

TEST (PageResources, UnknownIdsGiveNothing)
{
    const char* const missing[] = { nullptr, "", "index.html", "INDEX_HTML", "Index_html", "index_htm",
                                    "index_html ", "qxhost_js\x80", "\xff", "Montserrat-n400.woff2" };
    for (const char* id : missing)
    {
        int size = 1234;
        EXPECT_EQ (namedResource (id, size), nullptr) << (id ? id : "(null)");
        EXPECT_EQ (size, 0) << (id ? id : "(null)");
        if (id != nullptr)
        {
            EXPECT_EQ (namedResourceFilename (id), nullptr) << id;
        }
    }
    EXPECT_STREQ (namedResourceFilename ("index_html"), "index.html");
}

// The entry is found by hash. Two bytes (a, b) and (a + 1, b - 31) hash alike, so "jOdex_html"
// shares the hash of "index_html"; it is still not an id of the table and gives nothing. High
// bytes count as negative.
TEST (PageResources, AnIdThatSharesAHashIsStillForeign)
{
    EXPECT_EQ (resourceIdHash (""), 0u);
    EXPECT_EQ (resourceIdHash ("a"), 97u);
    EXPECT_EQ (resourceIdHash ("ab"), 97u * 31u + 98u);
    EXPECT_EQ (resourceIdHash ("\x80"), static_cast<std::uint32_t> (-128));
    EXPECT_EQ (resourceIdHash ("\xff\x01"), static_cast<std::uint32_t> (-31 + 1));

    std::string twin = "index_html";
    twin[0] = static_cast<char> (twin[0] + 1);
    twin[1] = static_cast<char> (twin[1] - 31);
    ASSERT_EQ (twin, "jOdex_html");
    ASSERT_EQ (resourceIdHash (twin.c_str()), resourceIdHash ("index_html"));
    int size = 99;
    EXPECT_EQ (namedResource (twin.c_str(), size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (namedResourceFilename (twin.c_str()), nullptr);
}

TEST (PageResources, IdsHavePairwiseDistinctHashes)
{
    for (int i = 0; i < resourceCount; ++i)
        for (int j = i + 1; j < resourceCount; ++j)
            EXPECT_NE (resourceIdHash (resourceIds[i]), resourceIdHash (resourceIds[j])) << i << " " << j;
}

// Everything the page refers to by name is one of the served files, at the top level.
TEST (PageResources, PageReferencesOnlyServedFiles)
{
    const auto html = resourceText ("index_html");
    const auto css = resourceText ("limittova_css");
    ASSERT_EQ (html.rfind ("<!doctype html>", 0), 0u);
    const char* scripts[] = { "veyra.js", "qx-host.js", "qx-window.js", "veyra-audio.js",
                              "veyra-worklet.js", "qx-tova.js", "limit-dsp.js", "limit-tova.js" };
    size_t last = 0;
    for (const char* s : scripts)
    {
        const auto at = html.find (std::string ("<script src=\"") + s + "\"></script>");
        ASSERT_NE (at, std::string::npos) << s;
        EXPECT_GT (at, last) << s;
        last = at;
    }
    EXPECT_LT (html.find ("href=\"qx-tova.css\""), html.find ("href=\"limit-tova.css\""));
    for (const char* font : { "Italiana-n400.woff2", "Montserrat-n400.woff2", "Montserrat-n500.woff2", "Montserrat-n600.woff2" })
        EXPECT_NE (css.find (std::string ("url(") + font + ")"), std::string::npos) << font;
    EXPECT_EQ (html.find ("http"), std::string::npos);
}
