#pragma once

#include <cstdint>

namespace qx
{
/** The page's compiled-in files, as a product hands them to the shell. Owns nothing: the names
    and the data are constant data of the deliverable, valid for the whole run. A table left at its
    defaults serves no file. */
struct ResourceTable
{
    /** Looks a resource up by id: its bytes and, through sizeOut, their count; an id that is not
        in the table gives null and a size of 0. */
    using ResourceLookup = const char* (*) (const char* id, int& sizeOut);

    /** The file name under which a resource is served; null for an id that is not in the table. */
    using FilenameLookup = const char* (*) (const char* id);

    const char* const* names = nullptr;          ///< count resource ids, in table order
    int32_t count = 0;                           ///< number of ids in names
    ResourceLookup getResource = nullptr;
    FilenameLookup getResourceFilename = nullptr;
};
} // namespace qx
