#include "BrowserMeasure.h"

#include <algorithm>
#include <cmath>

namespace qx
{
std::optional<BrowserWidths> findBrowserWidths (void* nativeWindowHandle)
{
    // WebKitGTK offers no counterpart of the separate outer and page-area windows (see header).
    (void) nativeWindowHandle;
    return std::nullopt;
}

bool isMeasureTick (int tick)
{
    return tick < 150 || tick % 30 == 0;
}

bool applyBrowserMeasure (const BrowserWidths& widths, double& browserScale, double& clip)
{
    if (widths.window < 50.0 || widths.outer < 50.0 || widths.pageArea < 50.0)
        return false;

    const auto r = widths.window / widths.outer;
    const auto corrected = r * browserScale;

    if (std::abs (r - 1.0) > 0.015 && corrected > 0.4 && corrected < 4.0)
    {
        browserScale = corrected;
        return true;
    }

    clip = std::clamp (std::min (widths.outer, widths.window) / widths.pageArea, 0.2, 1.0);
    return false;
}
} // namespace qx
