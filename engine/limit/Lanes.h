#pragma once

#include <cstring>

/** Doubles worked on side by side, as GCC/Clang vector types: Lanes (two, one SSE2 register on any
    x86-64) and, on x86-64, WideLanes (four, one AVX register; only in code compiled for AVX2).
    Without vector types (another compiler, or VEYRA_NO_LANES defined) Lanes is a plain double and
    the same code runs one output at a time.

    The block filters put one output in each lane, so every lane does exactly the arithmetic of
    the plain one-output loop, in the same order: results are bit for bit those of the plain
    code, whatever the width. (No fused multiply-add: AVX2 code is compiled without FMA.) */
#if defined(__GNUC__) && ! defined(VEYRA_NO_LANES)
#define VEYRA_LANES 1
#define VEYRA_ALWAYS_INLINE __attribute__ ((always_inline)) inline
#else
#define VEYRA_LANES 0
#define VEYRA_ALWAYS_INLINE inline
#endif

#if VEYRA_LANES && defined(__x86_64__)
#define VEYRA_AVX2_LANES 1
#else
#define VEYRA_AVX2_LANES 0
#endif

namespace limit
{
#if VEYRA_LANES
// WideLanes values are only passed between functions compiled for AVX2 (or inlined into them), so
// the ABI note GCC gives for vector types wider than the baseline does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

typedef double Lanes __attribute__ ((vector_size (2 * sizeof (double))));
#if VEYRA_AVX2_LANES
typedef double WideLanes __attribute__ ((vector_size (4 * sizeof (double))));
#endif
#else
typedef double Lanes;
#endif

/** Number of doubles in V. */
template <typename V>
constexpr int widthOf = (int) (sizeof (V) / sizeof (double));

constexpr int laneCount = widthOf<Lanes>;

/** widthOf<V> doubles from p (no alignment needed). */
template <typename V>
VEYRA_ALWAYS_INLINE V loadLanes (const double* p) noexcept
{
    V v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

/** widthOf<V> doubles to p (no alignment needed). */
template <typename V>
VEYRA_ALWAYS_INLINE void storeLanes (double* p, V v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}

/** Whether any lane of a comparison's result is true (one sign-bit gather on x86-64). */
template <typename Mask>
VEYRA_ALWAYS_INLINE bool anyLane (Mask mask) noexcept
{
#if VEYRA_LANES && defined(__x86_64__)
    typedef double Pair __attribute__ ((vector_size (16)));
    if constexpr (sizeof (Mask) == sizeof (Pair))
    {
        return __builtin_ia32_movmskpd ((Pair) mask) != 0;
    }
    else
    {
        // Four lanes: the two halves or-ed together first.
        const auto halves = __builtin_shufflevector (mask, mask, 0, 1) | __builtin_shufflevector (mask, mask, 2, 3);
        return __builtin_ia32_movmskpd ((Pair) halves) != 0;
    }
#elif VEYRA_LANES
    bool any = false;
    for (int lane = 0; lane < (int) (sizeof (Mask) / sizeof (mask[0])); ++lane)
        any = any || mask[lane] != 0;
    return any;
#else
    return mask != 0;
#endif
}

#if VEYRA_LANES
#pragma GCC diagnostic pop
#endif
} // namespace limit
