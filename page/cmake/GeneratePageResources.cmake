# Turns the page's files into a C++ source holding the resource table of PageResources.h.
# Inputs: MANIFEST (a file setting PAGE_ENTRIES to "served name|source file" items in table order),
# OUTPUT (the .cpp to write), STAGE (a folder that receives every file under its served name).
cmake_minimum_required(VERSION 3.22)
include("${MANIFEST}")
file(MAKE_DIRECTORY "${STAGE}")

set(arrays "")
set(ids "")
set(names "")
set(cases "")
set(count 0)
set(seen_sources "")
set(seen_symbols "")

foreach(entry IN LISTS PAGE_ENTRIES)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 source)
    if(NOT name MATCHES "^[A-Za-z0-9._-]+$")
        message(FATAL_ERROR "Served name not plain ASCII: ${name}")
    endif()
    string(REPLACE "-" "" id "${name}")
    string(REPLACE "." "_" id "${id}")
    file(SIZE "${source}" size)

    # Byte-identical entries made from the same source file share one array.
    list(FIND seen_sources "${source}" index)
    if(index GREATER_EQUAL 0)
        list(GET seen_symbols ${index} symbol)
    else()
        set(symbol "data${count}")
        list(APPEND seen_sources "${source}")
        list(APPEND seen_symbols "${symbol}")
        file(READ "${source}" hex HEX)
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
        string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
        string(APPEND arrays "// ${source}\nalignas (16) const unsigned char ${symbol}[] = {\n    ${bytes}0x00 };\n\n")
    endif()

    string(APPEND ids "    \"${id}\",\n")
    string(APPEND names "    \"${name}\",\n")
    string(APPEND cases "            case resourceIdHash (\"${id}\"):\n                if (std::strcmp (resourceId, \"${id}\") != 0)\n                    break;\n                sizeInBytes = ${size};\n                return reinterpret_cast<const char*> (${symbol});\n")
    file(COPY_FILE "${source}" "${STAGE}/${name}" ONLY_IF_DIFFERENT)
    math(EXPR count "${count} + 1")
endforeach()

set(text "// Generated at build time from the page's files. Do not edit.
#include \"PageResources.h\"

#include <cstring>

namespace qx::page
{
namespace
{
${arrays}}

static_assert (resourceCount == ${count}, \"the page table and PageResources.h disagree on the count\");

const char* const resourceIds[resourceCount] = {
${ids}};

const char* const resourceFilenames[resourceCount] = {
${names}};

const char* namedResource (const char* resourceId, int& sizeInBytes) noexcept
{
    if (resourceId != nullptr && resourceId[0] != 0)
    {
        // The hash picks the entry; the text is then confirmed, so an id that is not in the table
        // never aliases an entry whose hash it happens to share. Two table ids with equal hashes
        // would be duplicate case labels and fail to compile.
        switch (resourceIdHash (resourceId))
        {
${cases}            default: break;
        }
    }
    sizeInBytes = 0;
    return nullptr;
}

const char* namedResourceFilename (const char* resourceId) noexcept
{
    for (int i = 0; i < resourceCount; ++i)
        if (std::strcmp (resourceIds[i], resourceId) == 0)
            return resourceFilenames[i];
    return nullptr;
}
}
")

# Rewrite only on change, so the library is not rebuilt for nothing.
set(old "")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
    file(WRITE "${OUTPUT}" "${text}")
endif()
