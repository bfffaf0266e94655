// WebAssets - the console's pages, styles and scripts, embedded at build
// time (cmake/EmbedAssets.cmake) so the program needs no installed files.
#pragma once

#include <cstddef>
#include <string_view>

namespace qelta {

struct WebAsset {
    const char* path;            // URL path, "/index.html"
    const unsigned char* data;
    size_t size;
};

extern const WebAsset kWebAssets[];
extern const size_t kWebAssetCount;

// The asset served at path ("/" is "/index.html"), or nullptr.
const WebAsset* FindWebAsset(std::string_view path);
// Content type by the file's extension.
const char* WebAssetType(std::string_view path);

}  // namespace qelta
