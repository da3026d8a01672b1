#pragma once

#include "ResourceTable.h"

#include <cstring>
#include <iterator>

namespace veyra::test
{
/** A small table in the form the page's generator makes: ids, served names, bodies. */
namespace pageFiles
{
    inline const char* const ids[] = { "Italianan400_woff2", "index_html", "qxhost_js", "limittova_css", "logo_PNG", "data_bin" };
    inline const char* const names[] = { "Italiana-n400.woff2", "index.html", "qx-host.js", "limit-tova.css", "logo.PNG", "data.bin" };
    inline const char* const bodies[] = { "wOF2font", "<!doctype html>", "'use strict';", "body{}", "PNG", "\x01\x02" };

    inline const char* getResource (const char* id, int& size)
    {
        for (size_t i = 0; i < std::size (ids); ++i)
            if (std::strcmp (id, ids[i]) == 0)
            {
                size = (int) std::strlen (bodies[i]);
                return bodies[i];
            }

        size = 0;
        return nullptr;
    }

    inline const char* getResourceFilename (const char* id)
    {
        for (size_t i = 0; i < std::size (ids); ++i)
            if (std::strcmp (id, ids[i]) == 0)
                return names[i];

        return nullptr;
    }

    inline const qx::ResourceTable table { ids, (int32_t) std::size (ids), getResource, getResourceFilename };
} // namespace pageFiles
} // namespace veyra::test
