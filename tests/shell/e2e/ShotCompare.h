#pragma once

#include <juce_graphics/juce_graphics.h>

namespace veyra::test
{
/** The image reduced by a whole factor in each direction, each pixel the mean of a factor x factor
    block (edges that do not fill a block are left out). The stored references are such images. */
juce::Image reduceImage (const juce::Image& image, int factor);

/** How far an image is from its reference, reduced by a factor. */
struct ImageDifference
{
    double mean = 0.0;    ///< mean absolute difference of the reduction over every pixel and channel, 0..255
    int off = 0;          ///< reference pixels that no block near its place matches within the threshold
    int pixels = 0;
    bool sameSize = false;
};

/** Compares the image, reduced by factor, with a reference made by reduceImage. A reference pixel
    counts as off when, at every block grid shifted by up to shift image pixels in each direction,
    the image's block differs from it by more than threshold in some channel: content that moved
    by a pixel or two (sub-pixel layout) still matches; content that is missing does not. */
ImageDifference compareImages (const juce::Image& image, const juce::Image& reference, int factor, int threshold, int shift);
} // namespace veyra::test
