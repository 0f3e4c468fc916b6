#pragma once
// A fetched video's chapters: from the page data the watch page embeds, or
// failing that from time stamps at the start of description lines. Every
// failure only means "no chapters"; nothing here reports an error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "captions/transcript.h"
#include "core/json.h"

namespace tallowen {

// One "chapters" array found in the page data, with the nearest "key" string
// on the way down to it. The label points into the page data that was
// walked: a long key inherited by many groups is never copied.
struct ChapterGroup {
    std::optional<std::string_view> label;
    std::vector<Chapter> chapters;  // at least one; titles may still be empty

    bool operator==(const ChapterGroup&) const = default;
};

// Chapters the site lists itself (in its page data, or as the extension
// reads them) need at least two, each starting after the one before.
inline constexpr std::size_t MIN_LISTED_CHAPTERS = 2;
inline constexpr std::uint64_t MIN_LISTED_CHAPTER_GAP_MS = 1;

// The page data's chapters when they validate, else the description's.
[[nodiscard]] std::vector<Chapter> find_chapters(std::string_view page, const Json& player_answer);

// The balanced {...} after the first occurrence of `marker`, braces inside
// JSON strings not counted.
[[nodiscard]] std::optional<std::string_view> cut_json_object(std::string_view text, std::string_view marker);

[[nodiscard]] std::vector<Chapter> chapters_from_page_data(const Json& value);
// Depth first, members in ascending byte order of their names; a group is
// added before the walk descends into its object.
void collect_chapter_groups(const Json& value, std::optional<std::string_view> label,
                            std::vector<ChapterGroup>& groups);
// The next element that holds a chapter, consuming the elements up to it.
[[nodiscard]] std::optional<Chapter> next_page_chapter(std::span<const Json>& elements);

[[nodiscard]] std::vector<Chapter> chapters_from_description(std::string_view description);
// The next line that starts with a time stamp, consuming the lines up to it.
[[nodiscard]] std::optional<Chapter> next_description_chapter(std::span<const std::string_view>& lines);

[[nodiscard]] std::string_view trim_chapter_bullets(std::string_view text);
[[nodiscard]] std::string_view trim_title_separators(std::string_view text);

// Drops chapters without a title, then answers the list when it has at least
// `min_count` chapters, starts at 0 and every start lies at least
// `min_gap_ms` after the one before; else the empty list.
[[nodiscard]] std::vector<Chapter> validate_chapters(std::vector<Chapter> chapters, std::size_t min_count,
                                                     std::uint64_t min_gap_ms);

}  // namespace tallowen
