#pragma once
// The tallowen:// scheme: the page's files, served from an asset table and
// from nowhere else, with the page's Content-Security-Policy. The window's
// page host serves it, and so does the bare window the start-up benchmark
// compares the program with, so both load the page the same way.

#include <functional>
#include <optional>
#include <string_view>

#include <webkit2/webkit2.h>

#include "core/assets.h"

namespace tallowen {

inline constexpr std::string_view PAGE_SCHEME = "tallowen";
inline constexpr std::string_view PAGE_URI = "tallowen://localhost/";

using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

// Whether `uri` is a page of ours: tallowen://localhost/...
[[nodiscard]] bool is_page_uri(std::string_view uri);

// Serves the scheme in `context` from `assets`, as a secure, CORS-enabled
// scheme (the page's modules load through CORS).
void register_page_scheme(WebKitWebContext* context, AssetLookup assets);

}  // namespace tallowen
