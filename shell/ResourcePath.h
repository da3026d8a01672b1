#pragma once

#include "ResourceTable.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace qx
{
/** Which of the page's files a web view request asks for. A path is the request's address with
    the resource provider's root taken off; it is read as bytes, so that any byte string, valid
    UTF-8 or not, is read within its bounds ("/" and "?" are single bytes that no UTF-8 sequence
    holds, and every served name is ASCII). Pure functions; any thread. */
namespace resourcePath
{
    /** One file of a table: its served name, its bytes and their count. */
    struct File
    {
        const char* name = nullptr;
        const char* data = nullptr;
        int size = 0;
    };

    /** The name a path asks for: the bytes after its last "/" (the whole path when it holds
        none), cut before their first "?"; "index.html" when that leaves nothing. */
    std::string requestedName (const juce::String& path);

    /** The first file of the table, in table order, whose served name equals the requested name
        byte for byte (so case-sensitively); nullopt when none does or the table is incomplete. */
    std::optional<File> find (const ResourceTable& table, const juce::String& path);
} // namespace resourcePath
} // namespace qx
