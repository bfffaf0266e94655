// WebAssets - lookup of the embedded console files.
#include "ui/WebAssets.h"

namespace qelta {

const WebAsset* FindWebAsset(std::string_view path) {
    if (path == "/") path = "/index.html";
    for (size_t i = 0; i < kWebAssetCount; ++i) {
        if (path == kWebAssets[i].path) return &kWebAssets[i];
    }
    return nullptr;
}

const char* WebAssetType(std::string_view path) {
    struct Type {
        std::string_view ext;
        const char* type;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
    };
    if (path == "/") return kTypes[0].type;
    for (const Type& t : kTypes) {
        if (path.size() >= t.ext.size() && path.substr(path.size() - t.ext.size()) == t.ext) return t.type;
    }
    return "application/octet-stream";
}

}  // namespace qelta
