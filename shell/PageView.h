#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace qx
{
/** The editor's web view. It only ever shows the compiled-in page: every navigation of the main
    frame to an address outside the resource provider's root is refused, so no other page can
    reach the bridge (set parameters, store page text) and nothing is fetched from the network.
    Message thread. */
class PageView : public juce::WebBrowserComponent
{
public:
    explicit PageView (const Options& options);

    /** Whether url lies under the resource provider's root (getResourceProviderRoot). */
    static bool isPageAddress (const juce::String& url);

    bool pageAboutToLoad (const juce::String& newURL) override;

    /** Shows no error page of its own (it would be a navigation away from the page). */
    bool pageLoadHadNetworkError (const juce::String& errorInfo) override;

    /** New windows are never opened (JUCE already refuses them); nothing is loaded instead. */
    void newWindowAttemptingToLoad (const juce::String& newURL) override;

    /** Delivers object to the page's listeners of eventId, as emitEventIfBrowserIsVisible does:
        nothing while this component is not visible.

        JUCE's Linux web view hands every script to its child process in a message whose length
        counts characters where the reader expects bytes, so one character outside ASCII (a page
        text with an accent) desynchronises that channel and every later event and request is lost.
        The object is therefore written as JSON in ASCII only (other characters as \u escapes),
        which the page parses back to the same object. */
    void emitEventIfVisible (const juce::Identifier& eventId, const juce::var& object);

    /** The script that emitEventIfVisible runs: JUCE's own event delivery to the page
        (window.__JUCE__.backend.emitByBackend) with the object as one-line ASCII JSON. */
    static juce::String eventScript (const juce::Identifier& eventId, const juce::var& object);
};
} // namespace qx
