#pragma once

#include <optional>

namespace qx
{
/** How much of the page really shows. Where the browser engine draws the page in native windows
    of its own, their widths tell whether the web view's outer window has the editor window's width
    and which fraction of the page area the visible window covers.

    Widths in physical pixels, read on the message thread. */
struct BrowserWidths
{
    double window = 0.0;    ///< the editor's native window
    double outer = 0.0;     ///< the browser's outer host window
    double pageArea = 0.0;  ///< the browser's page-area window
};

/** Reads the widths of the browser windows below the editor's native window (a platform window
    handle from ComponentPeer::getNativeHandle). nullopt when either browser window is not found.

    On Linux the web view is a WebKitGTK widget embedded from a child process; it draws the page in
    one window of the editor's size and has no outer and page-area windows to compare, so this
    always answers nullopt and the page is taken as fully visible. */
std::optional<BrowserWidths> findBrowserWidths (void* nativeWindowHandle);

/** Whether the measure runs on this tick: every tick for the first 150 after a resize, then on
    every 30th. */
bool isMeasureTick (int tick);

/** Applies one measure to the editor's browser factor and visible fraction.

    Any width below 50: nothing changes. When the outer window's width differs from the editor
    window's by more than 1.5 % and the corrected factor stays inside (0.4, 4), browserScale takes
    the correction and true is returned (the web view's bounds must be set again; clip is left).
    Otherwise clip becomes min(outer, window) / pageArea, kept within 0.2 .. 1. */
bool applyBrowserMeasure (const BrowserWidths& widths, double& browserScale, double& clip);
} // namespace qx
