#include "limit/HalfBandOversampler.h"

#include "limit/KaiserWindow.h"

#include <cmath>

namespace limit
{
std::vector<double> designHalfBandKaiser (int M, double beta)
{
    const double pi = 3.14159265358979323846;
    const int count = (M + 1) / 2;
    const double n = static_cast<double> (M + 1);
    const double i0Beta = besselI0 (beta);

    std::vector<double> taps (static_cast<size_t> (count));
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double d = 2.0 * i + 1.0;
        const double r = d / n;
        taps[static_cast<size_t> (i)] = std::sin (pi * d / 2.0) / (pi * d)
                                        * besselI0 (beta * std::sqrt (1.0 - r * r)) / i0Beta;
        sum += taps[static_cast<size_t> (i)];
    }

    const double scale = 0.25 / sum;
    for (auto& t : taps)
        t *= scale;
    return taps;
}

HalfBandOversampler::HalfBandOversampler()
{
    // Built once per process on the first construction, shared by every oversampler.
    static const std::vector<double> halfBandKernel71 = designHalfBandKaiser (71, 10.5);
    static const std::vector<double> halfBandKernel15 = designHalfBandKaiser (15, 13.0);

    kernel1x = halfBandKernel71.data();
    kernel2x = halfBandKernel15.data();
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& v : inRing)
        v = 0.0;
    for (auto& v : downRing2x)
        v = 0.0;
    for (auto& v : upRing2x)
        v = 0.0;
    for (auto& v : outRing4x)
        v = 0.0;
    basePos = 0;
    midPos = 0;
}
} // namespace limit
