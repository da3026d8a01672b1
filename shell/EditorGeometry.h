#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace qx
{
/** The editor window's size rules, kept free of any window so they can be checked alone. Scales
    are the editor's width over the design width (1 = design size). All functions are pure. */
namespace editorGeometry
{
    /** Smallest scale that the display fit gives, and smallest the constrainer allows. */
    constexpr double minFitScale = 0.4;

    /** The largest scale at which the design size fits a display whose user area (without task
        bars, logical pixels) is userArea: min(height x 0.86 / designHeight, width x 0.88 /
        designWidth), at least 0.4. No display (nullopt) or a non-finite result gives 1.0. */
    double fitScaleForArea (std::optional<juce::Rectangle<int>> userArea, int designWidth, int designHeight);

    /** The scale an editor opens at: the remembered scale when 0.39 < remembered < 2.01 (also
        below the 40 % limit), otherwise 1, and never more than fit. */
    double openingScale (double remembered, double fit);

    /** The scale a page's zoom request asks for: nullopt for a non-finite request (ignored),
        otherwise the request raised to 0.5, lowered to 4 and then to fit; nullopt again when that
        works out non-finite. */
    std::optional<double> zoomScale (double requested, double fit);

    /** Design size times scale, each side rounded with juce::roundToInt. */
    juce::Point<int> sizeForScale (int designWidth, int designHeight, double scale);

    /** The constrainer's limits: 40 % (integer division) to 200 % of the design size. */
    juce::Point<int> minimumSize (int designWidth, int designHeight);
    juce::Point<int> maximumSize (int designWidth, int designHeight);
} // namespace editorGeometry
} // namespace qx
