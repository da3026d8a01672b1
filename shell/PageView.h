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
};
} // namespace qx
