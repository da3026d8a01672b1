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

juce::String PageView::eventScript (const juce::Identifier& eventId, const juce::var& object)
{
    using juce::JSON;
    const auto json = JSON::toString (object, JSON::FormatOptions {}
                                                  .withSpacing (JSON::Spacing::singleLine)
                                                  .withMaxDecimalPlaces (15)
                                                  .withEncoding (JSON::Encoding::ascii));

    // The JSON goes into a single-quoted script string: its backslashes and quotes are escaped
    // once more, so the page's JSON.parse sees the text as written.
    const auto literal = json.replace ("\\", "\\\\").replace ("'", "\\'");
    return "window.__JUCE__.backend.emitByBackend(" + eventId.toString().quoted() + ", '" + literal + "');";
}

void PageView::emitEventIfVisible (const juce::Identifier& eventId, const juce::var& object)
{
    // Every script gets a callback: JUCE's Linux web view answers each evaluation and hands the
    // answers to the waiting callbacks in order, so one without a callback would pass its answer
    // to the next caller's.
    if (isVisible())
        evaluateJavascript (eventScript (eventId, object), [] (EvaluationResult) {});
}
} // namespace qx
