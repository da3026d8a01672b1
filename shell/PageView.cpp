#include "PageView.h"

namespace qx
{
PageView::PageView (const Options& options)
    : juce::WebBrowserComponent (options)
{
}

bool PageView::isPageAddress (const juce::String& url)
{
    const auto& root = getResourceProviderRoot();
    return root.isNotEmpty() && url.startsWith (root);
}

bool PageView::pageAboutToLoad (const juce::String& newURL)
{
    return isPageAddress (newURL);
}

bool PageView::pageLoadHadNetworkError (const juce::String&)
{
    return false;
}

void PageView::newWindowAttemptingToLoad (const juce::String&)
{
}
} // namespace qx
