// The page's files, embedded in the binary at build time (embed_assets.cmake
// writes the table from page/): looked up by name only, never by path.
#pragma once

#include <cstddef>
#include <string_view>

namespace gui {

struct Asset {
    const char* name;          // "index.html", "app.js", ...
    const char* contentType;   // "text/html; charset=utf-8", ...
    const unsigned char* data;
    size_t size;
};

// The asset of that exact name; null when there is none.
const Asset* FindAsset(std::string_view name);

}  // namespace gui
