#pragma once

#include <cstdint>

// The page's files compiled into the deliverable: one entry per served file, each with its id
// (the served name with every "-" removed and every "." replaced by "_"), its bytes and its size.
// Every entry's data is followed by one NUL byte that its size does not count, so a text file can
// be read as a C string. All data is constant, lives as long as the module is loaded and is never
// freed or written. The lookups keep no state, allocate nothing and may be called from any thread.
namespace qx::page
{
    /** Number of entries in the table (the page's fifteen files). */
    constexpr int resourceCount = 15;

    /** The resource ids, in table order. */
    extern const char* const resourceIds[resourceCount];

    /** The served file names, parallel to resourceIds (entry i names the file of resourceIds[i]). */
    extern const char* const resourceFilenames[resourceCount];

    /** Data and size (in bytes, without the trailing NUL) of the entry with this id. A null or empty
        id, or one that is not in the table (compared exactly, case-sensitive), gives null and a size
        of 0. The entry is found by the id's hash (resourceIdHash; the table's ids have distinct
        hashes), then the id is confirmed, so a foreign id that shares a hash gives nothing too. */
    const char* namedResource (const char* resourceId, int& sizeInBytes) noexcept;

    /** Served file name of the entry with this id (exact, case-sensitive), or null. The id must not
        be null. */
    const char* namedResourceFilename (const char* resourceId) noexcept;

    /** The hash that selects an entry: starting from 0, for each byte up to the NUL,
        hash = hash * 31 + the byte taken as a signed 8-bit value, in wrapping 32-bit arithmetic. */
    constexpr std::uint32_t resourceIdHash (const char* text) noexcept
    {
        std::uint32_t hash = 0;
        for (; *text != 0; ++text)
            hash = hash * 31u + static_cast<std::uint32_t> (static_cast<std::int32_t> (static_cast<signed char> (*text)));
        return hash;
    }
}
