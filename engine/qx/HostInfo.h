#pragma once

#include <cstdint>

namespace qx
{
/** The host's transport for one block. Built by the processor on the audio thread for each block
    and passed by const reference; a field the host does not report keeps its default. */
struct HostInfo
{
    double bpm = 120.0;          ///< beats per minute; the host's only when finite and above 1
    bool hasBpm = false;         ///< bpm came from the host
    bool playing = false;        ///< the host's transport is running
    bool hasPosition = false;    ///< ppq came from the host
    double ppq = 0.0;            ///< song position in quarter notes (finite; may be negative)
    int32_t timeSigNumerator = 4;   ///< 1..64, taken together with a valid denominator
    int32_t timeSigDenominator = 4; ///< 1, 2, 4, 8, 16 or 32
};
} // namespace qx
