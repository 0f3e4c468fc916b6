#pragma once
// White space (the Unicode White_Space property) removed from the edges of
// a text by looking only at the edges: the scans trim every line of a vault,
// and a trim that decodes a whole line to find its end costs them dearly.
// Also a UTF-8 check that skips ASCII eight bytes at a time.

#include <string_view>

namespace tallowen {

[[nodiscard]] std::string_view trim_start(std::string_view text);
[[nodiscard]] std::string_view trim_end(std::string_view text);
[[nodiscard]] inline std::string_view trim_edges(std::string_view text) { return trim_end(trim_start(text)); }

// The same answer as is_valid_utf8.
[[nodiscard]] bool is_valid_utf8_fast(std::string_view text);

}  // namespace tallowen
