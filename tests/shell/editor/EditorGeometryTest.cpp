#include "BrowserMeasure.h"
#include "EditorGeometry.h"
#include "WebViewFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace geo = qx::editorGeometry;

namespace
{
TEST (EditorGeometry, FitScaleFromTheUserArea)
{
    struct Case { std::optional<juce::Rectangle<int>> area; int w; int h; double expected; };
    const Case cases[] = {
        { juce::Rectangle<int> (0, 0, 1920, 1040), 900, 560, 1040.0 * 0.86 / 560.0 },   // 1.5971...
        { juce::Rectangle<int> (0, 0, 1366, 728), 900, 560, 728.0 * 0.86 / 560.0 },     // 1.118
        { juce::Rectangle<int> (0, 0, 3840, 1000), 900, 560, 1000.0 * 0.86 / 560.0 },   // height bound
        { juce::Rectangle<int> (0, 0, 900, 2000), 900, 560, 0.88 },                     // width bound
        { juce::Rectangle<int> (0, 0, 300, 200), 900, 560, 0.4 },                       // 0.2933 raised
        { juce::Rectangle<int> (), 900, 560, 0.4 },
        { std::nullopt, 900, 560, 1.0 },                                                // no display
        { juce::Rectangle<int> (), 0, 0, 1.0 },                                         // not finite
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (geo::fitScaleForArea (c.area, c.w, c.h), c.expected);

    EXPECT_NEAR (geo::fitScaleForArea (juce::Rectangle<int> (0, 0, 1920, 1040), 900, 560), 1.5971, 1e-4);
}

TEST (EditorGeometry, OpeningScaleAndSize)
{
    const auto fit1080 = geo::fitScaleForArea (juce::Rectangle<int> (0, 0, 1920, 1040), 900, 560);
    const auto fit768 = geo::fitScaleForArea (juce::Rectangle<int> (0, 0, 1366, 728), 900, 560);

    struct Case { double remembered; double fit; int w; int h; };
    const Case cases[] = {
        { 0.0, fit1080, 900, 560 },     // nothing remembered
        { 1.5, fit1080, 1350, 840 },
        { 1.8, fit768, 1006, 626 },     // limited by the display
        { 0.39, fit1080, 900, 560 },    // bounds are strict
        { 2.01, fit1080, 900, 560 },
        { 0.395, fit1080, 356, 221 },   // remembered below the 40 % limit is kept
        { 2.0, 3.0, 1800, 1120 },
        { 1.0, 0.4, 360, 224 },
        { std::numeric_limits<double>::quiet_NaN(), fit1080, 900, 560 },
    };

    for (const auto& c : cases)
    {
        const auto size = geo::sizeForScale (900, 560, geo::openingScale (c.remembered, c.fit));
        EXPECT_EQ (size, juce::Point<int> (c.w, c.h)) << c.remembered;
    }

    EXPECT_EQ (geo::minimumSize (900, 560), juce::Point<int> (360, 224));
    EXPECT_EQ (geo::maximumSize (900, 560), juce::Point<int> (1800, 1120));
    EXPECT_EQ (geo::minimumSize (901, 561), juce::Point<int> (360, 224)); // truncating division
}

TEST (EditorGeometry, ZoomScaleIsFiniteClampedAndFitted)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    EXPECT_DOUBLE_EQ (*geo::zoomScale (1.25, 1.5), 1.25);
    EXPECT_DOUBLE_EQ (*geo::zoomScale (0.1, 1.5), 0.5);
    EXPECT_DOUBLE_EQ (*geo::zoomScale (-3.0, 1.5), 0.5);
    EXPECT_DOUBLE_EQ (*geo::zoomScale (10.0, 1.5), 1.5);
    EXPECT_DOUBLE_EQ (*geo::zoomScale (10.0, 9.0), 4.0);
    EXPECT_DOUBLE_EQ (*geo::zoomScale (0.45, 0.4), 0.4); // the fit wins over the floor
    EXPECT_FALSE (geo::zoomScale (nan, 1.5).has_value());
    EXPECT_FALSE (geo::zoomScale (inf, 1.5).has_value());
    EXPECT_FALSE (geo::zoomScale (-inf, 1.5).has_value());
}

TEST (BrowserMeasure, CorrectsTheFactorOrMeasuresTheVisibleFraction)
{
    struct Case { const char* name; qx::BrowserWidths widths; double scale; double newScale; double newClip; bool relayout; };
    const Case cases[] = {
        { "outer window narrower", { 1000, 900, 900 }, 1.0, 1000.0 / 900.0, 0.6, true },
        { "within 1.5 %, half shows", { 905, 900, 1800 }, 1.0, 1.0, 0.5, false },
        { "raised to 0.2", { 905, 900, 5000 }, 1.0, 1.0, 0.2, false },
        { "lowered to 1", { 905, 900, 800 }, 1.0, 1.0, 1.0, false },
        { "factor of exactly 4 not taken", { 400, 100, 200 }, 1.0, 1.0, 0.5, false },
        { "factor of exactly 0.4 not taken", { 800, 1000, 1000 }, 0.5, 0.5, 0.8, false },
        { "a width below 50 skips", { 49, 900, 900 }, 1.0, 1.0, 0.6, false },
        { "page area below 50 skips", { 900, 900, 49.9 }, 1.0, 1.0, 0.6, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto scale = c.scale;
        auto clip = 0.6;
        EXPECT_EQ (qx::applyBrowserMeasure (c.widths, scale, clip), c.relayout);
        EXPECT_DOUBLE_EQ (scale, c.newScale);
        EXPECT_DOUBLE_EQ (clip, c.newClip);
    }

    // With a factor of 1.111 a 900 x 560 editor gives the web view 1000 x 622.
    EXPECT_EQ (geo::sizeForScale (900, 560, 1000.0 / 900.0), juce::Point<int> (1000, 622));

    // This platform has no separate browser windows: the page counts as fully visible.
    EXPECT_FALSE (qx::findBrowserWidths (nullptr).has_value());
}

TEST (BrowserMeasure, RunsOnTheFirst150TicksThenEvery30th)
{
    for (int tick = 0; tick < 150; ++tick)
        EXPECT_TRUE (qx::isMeasureTick (tick)) << tick;

    for (int tick = 150; tick < 400; ++tick)
        EXPECT_EQ (qx::isMeasureTick (tick), tick % 30 == 0) << tick;
}

TEST (WebViewFolder, OneCleanedLeafPerProgramAndAwareness)
{
    struct Case { const char* exe; int dpi; const char* leaf; };
    const Case cases[] = {
        { "/opt/My Host 2 (x64).exe", 2, "MyHost2x64-dpi2" },
        { "/opt/Host 3.5.exe", 1, "Host35-dpi1" },
        { "/usr/bin/reaper", 2, "reaper-dpi2" },
        { "/usr/bin/.hidden", 2, "hidden-dpi2" },
        { "/usr/bin/\xc3\xa9\xc3\xa9.bin", 0, "-dpi0" },
        { "/usr/bin/abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX", -1, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN-dpi-1" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (qx::webViewFolderLeaf (juce::File (juce::String::fromUTF8 (c.exe)), c.dpi), juce::String (c.leaf)) << c.exe;
}

TEST (WebViewFolder, LiesInTheMakersFolderAndNeverAtTheRoot)
{
    const juce::File exe ("/usr/bin/My Host");
    EXPECT_EQ (qx::webViewDataFolderIn (juce::File ("/home/u/.config"), exe, 2).getFullPathName(),
               "/home/u/.config/Orlent/WebView/MyHost-dpi2");
    EXPECT_EQ (qx::webViewDataFolderIn (juce::File(), exe, 2), juce::File());
    EXPECT_EQ (qx::webViewDataFolderIn (juce::File ("/"), exe, 2), juce::File());

    const auto folder = qx::webViewDataFolder();
    EXPECT_TRUE (folder.getFullPathName().endsWith ("/Orlent/WebView/" + qx::webViewFolderLeaf (
                     juce::File::getSpecialLocation (juce::File::hostApplicationPath), qx::linuxDpiAwareness)));

    // Created with its parents on demand; a folder that cannot be named creates nothing.
    const auto temp = juce::File::createTempFile ("webview-folder");
    const auto made = qx::webViewDataFolderIn (temp, exe, 2);
    qx::createWebViewDataFolder (made);
    EXPECT_TRUE (made.isDirectory());
    temp.deleteRecursively();
    qx::createWebViewDataFolder (juce::File());
    EXPECT_FALSE (juce::File ("/Orlent").exists());
}
} // namespace
