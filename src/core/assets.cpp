/*
 * Looks up a page file by path in two built-in tables: first the files of ui/, then the files the
 * build generates. The file's bytes are paired with a content type chosen from the path's suffix.
 */
#include "core/assets.h"

#include <array>
#include <utility>

#include "core/embedded.h"

// Files the build generates for the page (the catalog modules), served beside
// the files of ui/.
std::span<const tallowen::EmbeddedFile> embedded_page_generated();

namespace tallowen {
namespace {

std::string_view content_type_of(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> types = {{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
    }};
    // The first suffix that matches decides. A path with no listed suffix is served as opaque
    // bytes.
    for (auto [suffix, type] : types)
        if (path.ends_with(suffix)) return type;
    return "application/octet-stream";
}

}  // namespace

// Leading slashes are stripped, so "/js/app.js" and "js/app.js" find the same entry. The first
// table holding the exact path wins.
std::optional<Asset> find_asset(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    for (auto table : {embedded_page(), embedded_page_generated()})
        for (const EmbeddedFile& file : table)
            if (file.path == path) return Asset{content_type_of(path), file.bytes};
    return std::nullopt;
}

}  // namespace tallowen
