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

ImageDifference compareImages (const juce::Image& image, const juce::Image& reference, int factor, int threshold, int shift)
{
    ImageDifference d;
    const auto w = image.getWidth() / factor, h = image.getHeight() / factor;
    d.sameSize = reference.getWidth() == w && reference.getHeight() == h;
    if (! d.sameSize)
        return d;

    const juce::Image::BitmapData in (image, juce::Image::BitmapData::readOnly);
    const auto area = factor * factor;
    // The block mean of one channel at image pixel (x0, y0), edges clamped.
    const auto block = [&] (int x0, int y0, int channel)
    {
        int sum = 0;
        for (int dy = 0; dy < factor; ++dy)
            for (int dx = 0; dx < factor; ++dx)
            {
                const auto c = in.getPixelColour (juce::jlimit (0, image.getWidth() - 1, x0 + dx),
                                                  juce::jlimit (0, image.getHeight() - 1, y0 + dy));
                sum += channel == 0 ? c.getRed() : channel == 1 ? c.getGreen() : c.getBlue();
            }
        return (sum + area / 2) / area;
    };

    long long total = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto r = reference.getPixelAt (x, y);
            const int ref[3] = { r.getRed(), r.getGreen(), r.getBlue() };
            int best = 256;
            for (int sy = -shift; sy <= shift; ++sy)
                for (int sx = -shift; sx <= shift; ++sx)
                {
                    int most = 0;
                    for (int ch = 0; ch < 3; ++ch)
                    {
                        const auto diff = std::abs (block (x * factor + sx, y * factor + sy, ch) - ref[ch]);
                        most = std::max (most, diff);
                        if (sx == 0 && sy == 0)
                            total += diff;
                    }
                    best = std::min (best, most);
                }
            d.off += best > threshold ? 1 : 0;
        }
    d.pixels = w * h;
    d.mean = (double) total / (3.0 * juce::jmax (1, d.pixels));
    return d;
}
} // namespace veyra::test
