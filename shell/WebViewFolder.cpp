#include "WebViewFolder.h"

namespace qx
{
juce::String webViewProgramName (const juce::File& executable)
{
    static constexpr const char* kept = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    return executable.getFileNameWithoutExtension().retainCharacters (kept).substring (0, 40);
}

juce::String webViewFolderLeaf (const juce::File& executable, int dpiAwareness)
{
    return webViewProgramName (executable) + "-dpi" + juce::String (dpiAwareness);
}

juce::File webViewDataFolderIn (const juce::File& appDataFolder, const juce::File& executable, int dpiAwareness)
{
    const auto& base = appDataFolder.getFullPathName();

    if (base.isEmpty() || ! juce::File::isAbsolutePath (base) || appDataFolder == juce::File ("/"))
        return {};

    return appDataFolder.getChildFile ("Orlent")
                        .getChildFile ("WebView")
                        .getChildFile (webViewFolderLeaf (executable, dpiAwareness));
}

juce::File webViewDataFolder()
{
    return webViewDataFolderIn (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory),
                                juce::File::getSpecialLocation (juce::File::hostApplicationPath),
                                linuxDpiAwareness);
}

void createWebViewDataFolder (const juce::File& folder)
{
    if (folder != juce::File())
        (void) folder.createDirectory();
}
} // namespace qx
