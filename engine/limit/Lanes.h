#pragma once

#include <cstring>

namespace limit
{
/** Two doubles worked on side by side (a GCC/Clang vector type: one SSE2 register on any x86-64).
    The block filters put one output in each lane, so every lane does exactly the arithmetic of
    the plain one-output loop, in the same order: results are bit for bit those of the plain code,
    whatever the instruction set. */
typedef double Lanes __attribute__ ((vector_size (2 * sizeof (double))));

constexpr int laneCount = 2;

/** Two doubles from p (no alignment needed). */
inline Lanes loadLanes (const double* p) noexcept
{
    Lanes v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

/** Two doubles to p (no alignment needed). */
inline void storeLanes (double* p, Lanes v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}
} // namespace limit
