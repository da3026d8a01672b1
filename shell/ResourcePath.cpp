#include "ResourcePath.h"

#include <cstring>

namespace qx::resourcePath
{
std::string requestedName (const juce::String& path)
{
    // JUCE's own text stepping trusts lead bytes: a path such as F0 F0 2F would be read past its end.
    const char* const bytes = path.toRawUTF8();
    const char* const end = bytes + std::strlen (bytes);

    const char* start = end;
    while (start != bytes && start[-1] != '/')
        --start;

    const char* stop = start;
    while (stop != end && *stop != '?')
        ++stop;

    if (stop == start)
        return "index.html";

    return std::string (start, stop);
}

std::optional<File> find (const ResourceTable& table, const juce::String& path)
{
    if (table.names == nullptr || table.getResource == nullptr || table.getResourceFilename == nullptr)
        return std::nullopt;

    const auto name = requestedName (path);

    for (int32_t i = 0; i < table.count; ++i)
    {
        const auto* id = table.names[i];

        if (id == nullptr)
            continue;

        const auto* served = table.getResourceFilename (id);

        if (served == nullptr || name != served)
            continue;

        File file;
        file.name = served;
        file.data = table.getResource (id, file.size);
        if (file.data == nullptr || file.size < 0)
            file.size = 0;
        return file;
    }

    return std::nullopt;
}
} // namespace qx::resourcePath
