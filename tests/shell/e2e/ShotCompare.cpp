#include "ShotCompare.h"

#include <algorithm>
#include <cstdlib>

namespace veyra::test
{
juce::Image reduceImage (const juce::Image& image, int factor)
{
    const auto w = image.getWidth() / factor, h = image.getHeight() / factor;
    juce::Image out (juce::Image::RGB, juce::jmax (1, w), juce::jmax (1, h), false);
    const juce::Image::BitmapData in (image, juce::Image::BitmapData::readOnly);
    const auto area = factor * factor;

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            int r = 0, g = 0, b = 0;
            for (int dy = 0; dy < factor; ++dy)
                for (int dx = 0; dx < factor; ++dx)
                {
                    const auto c = in.getPixelColour (x * factor + dx, y * factor + dy);
                    r += c.getRed();
                    g += c.getGreen();
                    b += c.getBlue();
                }
            out.setPixelAt (x, y, juce::Colour ((juce::uint8) ((r + area / 2) / area), (juce::uint8) ((g + area / 2) / area),
                                                (juce::uint8) ((b + area / 2) / area)));
        }
    return out;
}

ImageDifference compareImages (const juce::Image& image, const juce::Image& reference, int threshold)
{
    ImageDifference d;
    d.sameSize = image.getBounds() == reference.getBounds();
    if (! d.sameSize)
        return d;

    long long sum = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto a = image.getPixelAt (x, y), b = reference.getPixelAt (x, y);
            const int dr = std::abs (a.getRed() - b.getRed()), dg = std::abs (a.getGreen() - b.getGreen()),
                      db = std::abs (a.getBlue() - b.getBlue());
            sum += dr + dg + db;
            d.off += std::max ({ dr, dg, db }) > threshold ? 1 : 0;
        }
    d.pixels = image.getWidth() * image.getHeight();
    d.mean = (double) sum / (3.0 * juce::jmax (1, d.pixels));
    return d;
}
} // namespace veyra::test
