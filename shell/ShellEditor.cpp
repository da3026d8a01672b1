#include "ShellEditor.h"

#include "BrowserMeasure.h"
#include "EditorGeometry.h"
#include "PageView.h"
#include "ShellProcessor.h"
#include "WebViewFolder.h"

namespace qx
{
namespace
{
    juce::WebBrowserComponent::Options makeBrowserOptions (const juce::File& dataFolder, ShellEditor& editor)
    {
        using Options = juce::WebBrowserComponent::Options;

        // The WebView2 options only take effect on Windows; WebKitGTK keeps its own storage and
        // shows the page's own background (the page and the editor share the colour).
        const auto webView2 = Options::WinWebView2()
                                  .withUserDataFolder (dataFolder)
                                  .withBackgroundColour (juce::Colour (ShellEditor::backgroundColour));

        return Options()
            .withBackend (Options::Backend::webview2)
            .withWinWebView2Options (webView2)
            .withNativeIntegrationEnabled()
            .withKeepPageLoadedWhenBrowserIsHidden()
            .withResourceProvider ([&editor] (const juce::String& path) { return editor.serveResource (path); })
            .withEventListener ("qx", [&editor] (const juce::var& request) { editor.onPageEvent (request); });
    }
} // namespace

ShellEditor::ShellEditor (ShellProcessor& owner)
    : juce::AudioProcessorEditor (owner), shell (owner)
{
    const auto dataFolder = webViewDataFolder();
    createWebViewDataFolder (dataFolder);

    browser = std::make_unique<PageView> (makeBrowserOptions (dataFolder, *this));
    addAndMakeVisible (*browser);

    setResizable (true, false);

    const auto designWidth = shell.definition.editorWidth;
    const auto designHeight = shell.definition.editorHeight;

    if (auto* limits = getConstrainer())
    {
        const auto minSize = editorGeometry::minimumSize (designWidth, designHeight);
        const auto maxSize = editorGeometry::maximumSize (designWidth, designHeight);
        limits->setFixedAspectRatio ((double) designWidth / (double) designHeight);
        limits->setSizeLimits (minSize.x, minSize.y, maxSize.x, maxSize.y);
    }

    const auto scale = editorGeometry::openingScale (shell.winScale.load(), fitScale());
    const auto size = editorGeometry::sizeForScale (designWidth, designHeight, scale);
    setSize (size.x, size.y);

    browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    startTimer (timerMilliseconds);
}

ShellEditor::~ShellEditor()
{
    stopTimer();
    bridge.endOpenGestures();
}

void ShellEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
}

void ShellEditor::layOutBrowser()
{
    if (browser != nullptr)
        browser->setBounds (0, 0,
                            juce::roundToInt ((double) getWidth() * browserScale),
                            juce::roundToInt ((double) getHeight() * browserScale));
}

void ShellEditor::resized()
{
    layOutBrowser();

    if (getWidth() > 50)
        shell.winScale.exchange ((double) getWidth() / (double) shell.definition.editorWidth);

    tick = 0;
}

double ShellEditor::fitScale() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display = nullptr;

    if (isShowing())
        display = displays.getDisplayForRect (getScreenBounds());

    if (display == nullptr)
        display = displays.getPrimaryDisplay();

    std::optional<juce::Rectangle<int>> userArea;

    if (display != nullptr)
        userArea = display->userArea;

    return editorGeometry::fitScaleForArea (userArea, shell.definition.editorWidth, shell.definition.editorHeight);
}

void ShellEditor::measureBrowser()
{
    auto* peer = getPeer();

    if (! isMeasureTick (tick) || peer == nullptr || browser == nullptr)
        return;

    const auto widths = findBrowserWidths (peer->getNativeHandle());

    if (widths.has_value() && applyBrowserMeasure (*widths, browserScale, clip))
        layOutBrowser();
}

void ShellEditor::timerCallback()
{
    measureBrowser();
    ++tick;

    const auto generation = shell.stateGeneration.load();
    const auto full = generation != lastGeneration;
    lastGeneration = generation;
    pushState (full);
}

void ShellEditor::onPageEvent (juce::var request)
{
    bridge.onPageEvent (std::move (request));
}

void ShellEditor::pushState (bool full)
{
    bridge.pushState (full);
}

std::optional<juce::WebBrowserComponent::Resource> ShellEditor::serveResource (const juce::String& path) const
{
    return PageBridge::serveResource (shell.definition.resources, path);
}

//==================================================================================================
bool ShellEditor::BridgeWindow::hasBrowser() const
{
    return editor.browser != nullptr;
}

void ShellEditor::BridgeWindow::emitState (const juce::var& state)
{
    if (auto* view = dynamic_cast<PageView*> (editor.browser.get()))
        view->emitEventIfVisible ("qxState", state);
    else if (editor.browser != nullptr)
        editor.browser->emitEventIfBrowserIsVisible ("qxState", state);
}

double ShellEditor::BridgeWindow::fitScale() const
{
    return editor.fitScale();
}

void ShellEditor::BridgeWindow::setWindowSize (int width, int height)
{
    editor.setBounds (editor.getX(), editor.getY(), width, height);
}

double ShellEditor::BridgeWindow::visibleFraction() const
{
    return editor.clip;
}
} // namespace qx
