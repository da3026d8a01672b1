#pragma once

#include <juce_graphics/juce_graphics.h>

namespace veyra::test
{
/** The image reduced by a whole factor in each direction, each pixel the mean of a factor x factor
    block (edges that do not fill a block are left out). The stored references are such images. */
juce::Image reduceImage (const juce::Image& image, int factor);

/** How far an image is from its reference, both of the same size. */
struct ImageDifference
{
    double mean = 0.0;    ///< mean absolute difference over every pixel and colour channel, 0..255
    int off = 0;          ///< pixels whose largest channel difference exceeds the threshold
    int pixels = 0;
    bool sameSize = false;
};

ImageDifference compareImages (const juce::Image& image, const juce::Image& reference, int threshold);
} // namespace veyra::test
