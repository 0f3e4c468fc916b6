#pragma once
// Time marks in a distilled note: "[12:34]" in its text becomes a link to
// that moment; "(12:40)" or "[1:02:03]" inside a point or a quote is
// dropped, since the point gets its own link.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallowen {

// The seconds of a time mark's inside: two or three ":"-separated groups of
// ASCII digits, the first of one to three digits, the others of exactly two
// with a value of at most 59. "1:05:30" is 3930.
[[nodiscard]] std::optional<std::uint64_t> time_mark_seconds(std::string_view inside);

// Copies a line, turning every "[m:ss]" or "[h:mm:ss]" not already a link
// (no "(" right after it) into a link to that moment, unless it lies past the
// video's end (`length_seconds` 0: the length is unknown).
void link_time_marks(std::string_view line, std::string_view video_id, std::uint64_t length_seconds, std::string& out);

// Drops every "(...)" or "[...]" whose inside is only digits and ":" with at
// least one ":", then folds white space. "(2024)" and "[note]" stay.
[[nodiscard]] std::string strip_time_marks(std::string_view text);

}  // namespace tallowen
