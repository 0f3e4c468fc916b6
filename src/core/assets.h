#pragma once
// The page's files, built into the program: every file of ui/ and the
// catalog modules the build generates (js/catalogs/<code>.js and
// js/languages.js). Both hosts serve them from this table and from nowhere
// else.

#include <optional>
#include <string_view>

namespace tallowen {

// The page's Content-Security-Policy. index.html carries it too, and both
// hosts send it with every page. No frame may load: nothing but the page
// itself ever reaches the host's message handler.
inline constexpr std::string_view PAGE_CONTENT_POLICY =
    "default-src 'self'; base-uri 'none'; form-action 'none'; object-src 'none'; frame-src 'none'; "
    "child-src 'none'";

struct Asset {
    std::string_view content_type;
    std::string_view bytes;
};

// `path` is relative to the page's root ("index.html", "js/app.js"); an
// empty path or "/" is the index.
[[nodiscard]] std::optional<Asset> find_asset(std::string_view path);

}  // namespace tallowen
