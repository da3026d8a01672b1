#pragma once

#include <juce_core/juce_core.h>

namespace qx
{
/** The web view's data folder: <user application data>/Orlent/WebView/<program>-dpi<awareness>,
    one per program that shows the page and per DPI awareness it runs under.

    On Linux the user application data folder is JUCE's (XDG_CONFIG_HOME, else ~/.config), the
    program is the running executable (/proc/self/exe: the host program for the plug-in) and the
    awareness is fixed (linuxDpiAwareness). Message thread. */

/** DPI awareness number used in the folder name on Linux. JUCE scales each window to its
    display's scale factor there, which is what the per-monitor awareness (2) means elsewhere. */
constexpr int linuxDpiAwareness = 2;

/** The program part of the folder name: executable's name without its extension (JUCE's
    getFileNameWithoutExtension), stripped of everything but ASCII letters and digits, cut to 40
    characters. */
juce::String webViewProgramName (const juce::File& executable);

/** The folder's leaf: program name, "-dpi", the awareness as decimal text. */
juce::String webViewFolderLeaf (const juce::File& executable, int dpiAwareness);

/** The data folder under appDataFolder. A default juce::File when appDataFolder cannot be named
    (a default File, or not an absolute path below the root), so no folder is ever placed at
    the file-system root. */
juce::File webViewDataFolderIn (const juce::File& appDataFolder, const juce::File& executable, int dpiAwareness);

/** The data folder for the running program on this system; a default juce::File when it cannot
    be named. */
juce::File webViewDataFolder();

/** Creates folder and its missing parents unless it is a default juce::File; failure is ignored
    (the web view is created all the same). */
void createWebViewDataFolder (const juce::File& folder);
} // namespace qx
