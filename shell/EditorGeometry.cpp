#include "EditorGeometry.h"

#include <algorithm>
#include <cmath>

namespace qx::editorGeometry
{
double fitScaleForArea (std::optional<juce::Rectangle<int>> userArea, int designWidth, int designHeight)
{
    if (! userArea.has_value())
        return 1.0;

    const auto s = std::min ((double) userArea->getHeight() * 0.86 / (double) designHeight,
                             (double) userArea->getWidth() * 0.88 / (double) designWidth);

    if (! std::isfinite (s))
        return 1.0;

    return std::max (s, minFitScale);
}

double openingScale (double remembered, double fit)
{
    if (remembered > 0.39 && remembered < 2.01)
        return std::min (fit, remembered);

    return std::min (fit, 1.0);
}

std::optional<double> zoomScale (double requested, double fit)
{
    // Tested before clamping: std::min would turn a NaN into the largest scale.
    if (! std::isfinite (requested))
        return std::nullopt;

    const auto clamped = requested < 0.5 ? 0.5 : std::min (4.0, requested);
    const auto s = std::min (fit, clamped);

    if (! std::isfinite (s))
        return std::nullopt;

    return s;
}

juce::Point<int> sizeForScale (int designWidth, int designHeight, double scale)
{
    return { juce::roundToInt ((double) designWidth * scale), juce::roundToInt ((double) designHeight * scale) };
}

juce::Point<int> minimumSize (int designWidth, int designHeight)
{
    return { (2 * designWidth) / 5, (2 * designHeight) / 5 };
}

juce::Point<int> maximumSize (int designWidth, int designHeight)
{
    return { 2 * designWidth, 2 * designHeight };
}
} // namespace qx::editorGeometry
