#include "limit/LoudnessMeter.h"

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

void LoudnessMeter::process (const float* left, const float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        feed ((double) left[i], (double) right[i]);
    endChunk();
}

void LoudnessMeter::process (const double* left, const double* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        feed (left[i], right[i]);
    endChunk();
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
