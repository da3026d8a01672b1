#pragma once

#include <cstring>

namespace limit
{
/** Doubles worked on side by side, as GCC/Clang vector types: Lanes (two, one SSE2 register on any
    x86-64) and WideLanes (four, one AVX register; only in code compiled for AVX2).

    The block filters put one output in each lane, so every lane does exactly the arithmetic of
    the plain one-output loop, in the same order: results are bit for bit those of the plain
    code, whatever the width. (No fused multiply-add: AVX2 code is compiled without FMA.) */
// WideLanes values are only passed between functions compiled for AVX2 (or inlined into them), so
// the ABI note GCC gives for vector types wider than the baseline does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

typedef double Lanes __attribute__ ((vector_size (2 * sizeof (double))));
typedef double WideLanes __attribute__ ((vector_size (4 * sizeof (double))));

constexpr int laneCount = 2;

/** Number of doubles in V. */
template <typename V>
constexpr int widthOf = (int) (sizeof (V) / sizeof (double));

/** widthOf<V> doubles from p (no alignment needed). */
template <typename V>
__attribute__ ((always_inline)) inline V loadLanes (const double* p) noexcept
{
    V v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

/** widthOf<V> doubles to p (no alignment needed). */
template <typename V>
__attribute__ ((always_inline)) inline void storeLanes (double* p, V v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}

#pragma GCC diagnostic pop
} // namespace limit
