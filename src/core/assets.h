#pragma once
// The page's files, built into the program: every file of ui/ and the
// catalogs module the build generates (js/catalogs.js). Both hosts serve them
// from this table and from nowhere else.

#include <optional>
#include <string_view>

namespace tallowen {

struct Asset {
    std::string_view content_type;
    std::string_view bytes;
};

// `path` is relative to the page's root ("index.html", "js/app.js"); an
// empty path or "/" is the index.
[[nodiscard]] std::optional<Asset> find_asset(std::string_view path);

}  // namespace tallowen
