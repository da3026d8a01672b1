#include "limit/LoudnessMeter.h"

#include "limit/Lanes.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace limit
{
namespace
{
constexpr double lufsOffset = -0.691;
constexpr double silenceFloor = 1e-20;

double toLufs (double meanSquare) noexcept
{
    return meanSquare > silenceFloor ? 10.0 * std::log10 (meanSquare) + lufsOffset : LoudnessMeter::none;
}

void setPassThrough (double* c) noexcept
{
    c[0] = 1.0;
    c[1] = c[2] = c[3] = c[4] = 0.0;
}
} // namespace

LoudnessMeter::LoudnessMeter() noexcept
{
    setPassThrough (kShelf);
    setPassThrough (kHighPass);
    std::fill (&kState[0][0], &kState[0][0] + 8, 0.0);
    std::fill (std::begin (blockMeans), std::end (blockMeans), 0.0);
    std::fill (std::begin (histEnergy), std::end (histEnergy), 0.0);
    std::fill (std::begin (histCount), std::end (histCount), 0.0);
    std::fill (std::begin (binEnergy), std::end (binEnergy), 0.0);
}

void LoudnessMeter::prepare (double sampleRate) noexcept
{
    const double sr = sampleRate;

    // High shelf of +4 dB above about 1.7 kHz (the head's acoustic effect).
    {
        const double K = std::tan (5284.078578647628 / sr);
        const double Q = 0.7071752369554196;
        const double Vh = std::pow (10.0, 0.19999219269866736);
        const double Vb = std::pow (Vh, 0.4996667741545416);
        const double a0 = 1.0 + K / Q + K * K;
        kShelf[0] = (Vh + Vb * K / Q + K * K) / a0;
        kShelf[1] = 2.0 * (K * K - Vh) / a0;
        kShelf[2] = (Vh - Vb * K / Q + K * K) / a0;
        kShelf[3] = 2.0 * (K * K - 1.0) / a0;
        kShelf[4] = (1.0 - K / Q + K * K) / a0;
    }

    // Second-order high-pass at about 38 Hz; its numerator is left undivided on purpose.
    {
        const double K = std::tan (119.8061151453059 / sr);
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;
        kHighPass[0] = 1.0;
        kHighPass[1] = -2.0;
        kHighPass[2] = 1.0;
        kHighPass[3] = 2.0 * (K * K - 1.0) / a0;
        kHighPass[4] = (1.0 - K / Q + K * K) / a0;
    }

    std::fill (&kState[0][0], &kState[0][0] + 8, 0.0);

    blockLength = std::max (1, (int32_t) std::lround (0.025 * sr));
    blockSum = 0.0;
    blockFill = 0;
    std::fill (std::begin (blockMeans), std::end (blockMeans), 0.0);
    blockIndex = 0;
    gateStep = 0;
    warmBlocks = 0;
    std::fill (std::begin (histEnergy), std::end (histEnergy), 0.0);
    std::fill (std::begin (histCount), std::end (histCount), 0.0);

    for (int i = 0; i < histogramBins; ++i)
        binEnergy[i] = std::pow (10.0, (((i + 0.5) / 10.0 - 70.0 + 0.691) / 10.0));

    lufsI = lufsS = lufsM = none;
}

void LoudnessMeter::clearIntegrated() noexcept
{
    std::fill (std::begin (histEnergy), std::end (histEnergy), 0.0);
    std::fill (std::begin (histCount), std::end (histCount), 0.0);
    lufsI = none;
    gateStep = 0;
    warmBlocks = 0;
}

void LoudnessMeter::endChunk() noexcept
{
    for (auto& pair : kState)
        for (auto& z : pair)
            if (! std::isfinite (z) || std::abs (z) < silenceFloor)
                z = 0.0;

    if (! (blockSum >= 0.0 && blockSum < 1e30))
    {
        blockSum = 0.0;
        std::fill (&kState[0][0], &kState[0][0] + 8, 0.0);
    }
}

template <typename Sample>
void LoudnessMeter::run (const Sample* left, const Sample* right, int numSamples) noexcept
{
#if VEYRA_LANES
    // Both channels side by side, left in lane 0: each lane does exactly the arithmetic of feed.
    auto both = [] (double l, double r) noexcept { return Lanes { l, r }; };
    const Lanes s0 = both (kShelf[0], kShelf[0]), s1 = both (kShelf[1], kShelf[1]), s2 = both (kShelf[2], kShelf[2]),
                s3 = both (kShelf[3], kShelf[3]), s4 = both (kShelf[4], kShelf[4]);
    const Lanes h0 = both (kHighPass[0], kHighPass[0]), h1 = both (kHighPass[1], kHighPass[1]),
                h2 = both (kHighPass[2], kHighPass[2]), h3 = both (kHighPass[3], kHighPass[3]),
                h4 = both (kHighPass[4], kHighPass[4]);
    Lanes zs0 = both (kState[0][0], kState[2][0]), zs1 = both (kState[0][1], kState[2][1]);
    Lanes zh0 = both (kState[1][0], kState[3][0]), zh1 = both (kState[1][1], kState[3][1]);

    for (int i = 0; i < numSamples; ++i)
    {
        const Lanes x = both ((double) left[i], (double) right[i]);
        const Lanes shelf = s0 * x + zs0;
        zs0 = s1 * x - s3 * shelf + zs1;
        zs1 = s2 * x - s4 * shelf;
        const Lanes y = h0 * shelf + zh0;
        zh0 = h1 * shelf - h3 * y + zh1;
        zh1 = h2 * shelf - h4 * y;
        const Lanes squares = y * y;
        blockSum += squares[0];
        blockSum += squares[1];

        if (++blockFill >= blockLength)
        {
            closeBlock();
            blockSum = 0.0;
            blockFill = 0;
        }
    }

    kState[0][0] = zs0[0];
    kState[2][0] = zs0[1];
    kState[0][1] = zs1[0];
    kState[2][1] = zs1[1];
    kState[1][0] = zh0[0];
    kState[3][0] = zh0[1];
    kState[1][1] = zh1[0];
    kState[3][1] = zh1[1];
#else
    for (int i = 0; i < numSamples; ++i)
        feed ((double) left[i], (double) right[i]);
#endif
    endChunk();
}

void LoudnessMeter::process (const float* left, const float* right, int numSamples) noexcept
{
    run (left, right, numSamples);
}

void LoudnessMeter::process (const double* left, const double* right, int numSamples) noexcept
{
    run (left, right, numSamples);
}

void LoudnessMeter::closeBlock() noexcept
{
    const double mean = blockSum / blockFill;
    blockMeans[blockIndex] = mean;
    blockIndex = (blockIndex + 1) % ringBlocks;

    // Blocks never written since prepare hold 0 and count as silence.
    double sumM = 0.0;
    for (int k = 1; k <= momentaryBlocks; ++k)
        sumM += blockMeans[(blockIndex - k + ringBlocks) % ringBlocks];

    double sumS = 0.0;
    for (double m : blockMeans)
        sumS += m;

    const double M = sumM * 0.0625;
    const double S = sumS / ringBlocks;
    lufsM = toLufs (M);
    lufsS = toLufs (S);

    // The first entry comes with the 16th block (the first full momentary window), then every
    // 4th block: windows of 400 ms that overlap by 75 %.
    if (warmBlocks < momentaryBlocks)
    {
        if (++warmBlocks < momentaryBlocks)
            return;
        gateStep = 3;
    }

    if (++gateStep < 4)
        return;
    gateStep = 0;

    if (std::isfinite (lufsM) && lufsM >= -70.0)
    {
        const int bin = std::min ((int) std::floor ((lufsM + 70.0) * 10.0), histogramBins - 1);
        histCount[bin] += 1.0;
        histEnergy[bin] += M;
    }

    double count = 0.0, energy = 0.0;
    for (int b = 0; b < histogramBins; ++b)
    {
        count += histCount[b];
        energy += histEnergy[b];
    }

    if (count == 0.0)
    {
        lufsI = none;
        return;
    }

    const double gate = energy / count * 0.1;
    double gatedEnergy = 0.0, gatedCount = 0.0;
    for (int b = 0; b < histogramBins; ++b)
    {
        if (histCount[b] > 0.0 && binEnergy[b] >= gate)
        {
            gatedEnergy += histEnergy[b];
            gatedCount += histCount[b];
        }
    }

    lufsI = (gatedCount > 0.0 && gatedEnergy > silenceFloor) ? 10.0 * std::log10 (gatedEnergy / gatedCount) + lufsOffset
                                                             : none;
}
} // namespace limit
