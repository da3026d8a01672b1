#pragma once

#include "PageBridge.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace qx
{
class ShellProcessor;

/** The editor the processor hands to the host: its whole face is the page, shown in a web view
    that is served from the product's resource table. Sized at a fixed aspect over the design
    size (40 % to 200 %), opened at the remembered scale within what fits the display. A 33 ms
    timer measures how much of the page shows and pushes the state to the page.

    Lives from createEditor until the host closes it; the processor outlives it. Message thread. */
class ShellEditor : public juce::AudioProcessorEditor,
                    public juce::Timer
{
public:
    explicit ShellEditor (ShellProcessor& owner);

    /** Ends every change gesture the page left open before the web view goes. */
    ~ShellEditor() override;

    /** Fills the editor with the page's background colour 0xff050506. */
    void paint (juce::Graphics& g) override;

    /** Gives the web view the editor's size times browserScale, remembers the window scale
        (width over design width, for widths above 50) and restarts the measure's tick count. */
    void resized() override;

    /** The largest window scale that fits the display the editor shows on (else the main
        display), at least 0.4; 1.0 without any display. */
    double fitScale() const;

    /** Handles one page request (event "qx"). */
    void onPageEvent (juce::var request);

    /** Sends the page one state push, full or partial. */
    void pushState (bool full);

    /** Answers a web view request for a page file. */
    std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path) const;

    /** Whether the page has said "ready". */
    bool isPageReady() const noexcept            { return bridge.isPageReady(); }

    /** The web view, or null. */
    juce::WebBrowserComponent* getBrowser() const noexcept { return browser.get(); }

    /** The page's background colour, shared by the editor, the web view and the page. */
    static constexpr juce::uint32 backgroundColour = 0xff050506;

    /** Period of the measure-and-push timer, in milliseconds. */
    static constexpr int timerMilliseconds = 33;

private:
    void timerCallback() override;
    void measureBrowser();
    void layOutBrowser();

    /** The bridge's view of this editor. */
    class BridgeWindow : public PageBridge::Window
    {
    public:
        explicit BridgeWindow (ShellEditor& e) : editor (e) {}
        bool hasBrowser() const override;
        void emitState (const juce::var& state) override;
        double fitScale() const override;
        void setWindowSize (int width, int height) override;
        double visibleFraction() const override;

    private:
        ShellEditor& editor;
    };

    ShellProcessor& shell;
    BridgeWindow bridgeWindow { *this };
    PageBridge bridge { shell, bridgeWindow };       ///< page requests, gestures left open, "ready"
    std::unique_ptr<juce::WebBrowserComponent> browser;
    int32_t lastGeneration = -1;                     ///< processor's state generation at the last tick
    int32_t tick = 0;                                ///< timer ticks since the last resized
    double browserScale = 1.0;                       ///< editor size to web view bounds
    double clip = 1.0;                               ///< visible fraction of the page area, 0.2 .. 1

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShellEditor)
};
} // namespace qx
