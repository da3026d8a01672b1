#pragma once

#include "ResourceTable.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace qx
{
class ShellProcessor;

/** The processor's end of the page protocol: the page's requests (event "qx") and the state push
    (event "qxState"), plus the file server for the page's resources.

    Requests are objects with "t" (type), "id" (parameter id, first 64 characters) and "v" (value):
    "ready", "set", "grab", "ui", "msg" and "zoom". Malformed requests are ignored without answer.
    Pushes carry, in this order, "p", "x", "peak", "rms", "clip", "bpm", "playing", "ppq", "hasPos"
    and, in a full push, "ui", "sr" and "standalone"; nothing is pushed before the page said
    "ready".

    Everything runs on the message thread. The bridge meets the audio thread only through the
    processor's atomics and its page-text lock. */
class PageBridge
{
public:
    /** What the bridge needs of the editor that shows the page. */
    class Window
    {
    public:
        virtual ~Window() = default;

        /** Whether the web view exists; no push is built without it. */
        virtual bool hasBrowser() const = 0;

        /** Hands a push to the web view as event "qxState" (dropped while the web view is hidden). */
        virtual void emitState (const juce::var& state) = 0;

        /** The largest window scale that fits the display (at least 0.4). */
        virtual double fitScale() const = 0;

        /** Resizes the editor window to width x height pixels, keeping its position. */
        virtual void setWindowSize (int width, int height) = 0;

        /** Fraction of the page area that really shows, 0.2 to 1. */
        virtual double visibleFraction() const = 0;
    };

    /** Longest parameter id read from a request, in characters. */
    static constexpr int maxIdLength = 64;

    PageBridge (ShellProcessor& processor, Window& window);

    /** Ends every change gesture the page left open. */
    ~PageBridge();

    /** Handles one request of event "qx". */
    void onPageEvent (juce::var request);

    /** Sends one push, full or partial; does nothing (reads and resets nothing) before "ready" or
        without a web view. */
    void pushState (bool full);

    /** Ends every change gesture the page opened and has not closed, in the order opened. */
    void endOpenGestures();

    bool isPageReady() const noexcept                  { return pageReady; }
    const juce::StringArray& getGrabbedIds() const     { return grabbedIds; }

    /** The page file for a request path (resource-provider root taken off, may keep a query):
        the text after the last "/", cut before its first "?", empty meaning "index.html", must
        equal a served name exactly (resourcePath, read as bytes). The bytes are copied; nullopt
        when nothing matches. */
    static std::optional<juce::WebBrowserComponent::Resource> serveResource (const ResourceTable& table,
                                                                             const juce::String& path);

    /** MIME type of a served name by its suffix, compared without regard to case. */
    static juce::String mimeTypeFor (const juce::String& name);

private:
    void setParameter (const juce::String& id, const juce::var& v);
    void grabParameter (const juce::String& id, bool on);
    void zoom (double requested);

    ShellProcessor& shell;
    Window& window;
    juce::StringArray grabbedIds;   ///< ids with a gesture the page opened and has not closed
    bool pageReady = false;         ///< set by the page's "ready"; never cleared

    JUCE_DECLARE_NON_COPYABLE (PageBridge)
};
} // namespace qx
