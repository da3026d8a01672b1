#pragma once

#include "qx/ParamSpec.h"

#include <cstdint>
#include <vector>

namespace limit
{
/** Positions of the limiter's eleven parameters in the engine parameter vector. */
namespace param
{
    constexpr int gain = 0;     ///< dB, 0..24
    constexpr int ceiling = 1;  ///< dB, -12..0
    constexpr int look = 2;     ///< ms, 0.1..10
    constexpr int attack = 3;   ///< %, 0..100
    constexpr int release = 4;  ///< ms, 1..1000
    constexpr int link = 5;     ///< %, 0..100
    constexpr int out = 6;      ///< dB, -24..0 (the frame's output gain)
    constexpr int style = 7;    ///< choice index 0..4
    constexpr int autoRelease = 8; ///< toggle
    constexpr int truePeak = 9; ///< toggle
    constexpr int bypass = 10;  ///< toggle (the frame's bypass)
    constexpr int count = 11;
} // namespace param

/** The limiter's eleven parameter specifications in engine order: gain, ceiling, look, attack,
    release, link, out, style, auto, tp, bypass. A new vector on every call. */
std::vector<qx::ParamSpec> makeLimiterParams();

/** One limiting style. */
struct StyleSpec
{
    const char* name; ///< display name, equal to the "Style" choice text at the same index
    double rel;       ///< multiplier on the RELEASE time
    int32_t smooth;   ///< attack smoothing: 1 = one moving average, 2 = two in a row
    double knee;      ///< knee width in dB either side of the ceiling; 0 = hard knee
    int32_t pre;      ///< pre-clip stage: 0 none, 1 soft clipper, 2 transient clipper
    int32_t linear;   ///< 1 = release at a steady dB per second, 0 = exponential release
};

constexpr int styleCount = 5;

/** The five styles in choice order: Transparent, Punch, Loud, Smooth, Vintage. */
extern const StyleSpec styleTable[styleCount];

/** The style index for a "style" value: rounded to the nearest integer with halves going to the
    even one, then clamped to 0..4. NaN gives 0. */
int styleIndexFor (float styleValue) noexcept;
} // namespace limit
