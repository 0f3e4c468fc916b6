/*
 * Finds a video's chapters in two places. find_chapters cuts the first embedded page-data object
 * out of the watch page by brace matching, reads it, and walks its whole tree, collecting every
 * "chapters" array as a labelled group. The DESCRIPTION_CHAPTERS group, or else the first group
 * found, is validated with the listed-chapter minimums. When that yields nothing, the
 * description's lines are scanned for leading clock stamps and validated with stricter minimums.
 * validate_chapters is the single gate both paths pass through, and every failure along the way
 * just yields an empty list.
 */
#include "captions/chapters.h"

#include <algorithm>

#include "core/json_member.h"
#include "core/text.h"

namespace tallowen {
namespace {

// The page data's markers, tried in this order.
constexpr std::string_view PAGE_DATA_MARKERS[] = {"ytInitialData = ", "\"ytInitialData\":"};
constexpr std::string_view PREFERRED_GROUP = "DESCRIPTION_CHAPTERS";

struct Minimums {
    std::size_t count;
    std::uint64_t gap_ms;
};
constexpr Minimums PAGE_DATA_MINIMUMS{MIN_LISTED_CHAPTERS, MIN_LISTED_CHAPTER_GAP_MS};
// Description stamps need three chapters at least 10 s apart, which is stricter than the page
// data's two chapters at least 1 ms apart.
constexpr Minimums DESCRIPTION_MINIMUMS{3, 10'000};

constexpr char32_t BULLET = U'\u2022';
constexpr char32_t EN_DASH = U'\u2013';
constexpr char32_t EM_DASH = U'\u2014';

// Removes leading white space and the given characters.
std::string_view trim_leading(std::string_view text, std::u32string_view also) {
    // Steps one code point at a time; a byte sequence that does not decode stops the trim, as does
    // the first character that is neither white space nor in `also`.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        const auto c = next_code_point(text, next);
        if (!c || (!is_white_space(*c) && also.find(*c) == std::u32string_view::npos)) break;
        pos = next;
    }
    return text.substr(pos);
}

bool is_clock_character(char c) { return (c >= '0' && c <= '9') || c == ':'; }

// "m:ss", "mm:ss", "h:mm:ss" or "hh:mm:ss" in seconds.
std::optional<std::uint64_t> clock_seconds(std::string_view stamp) {
    std::uint64_t seconds = 0;
    std::size_t parts = 0;
    std::size_t start = 0;
    while (true) {
        const auto colon = stamp.find(':', start);
        const std::string_view part = stamp.substr(start, colon == std::string_view::npos ? colon : colon - start);
        ++parts;
        if (parts > 3 || part.empty() || part.size() > 2 || (parts > 1 && part.size() != 2)) return std::nullopt;
        std::uint64_t value = 0;
        // Assumes digits only: the caller passes just a run of digits and colons, and the colons
        // are split off above.
        for (char c : part) value = value * 10 + std::uint64_t(c - '0');
        if (parts > 1 && value > 59) return std::nullopt;
        seconds = seconds * 60 + value;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (parts < 2) return std::nullopt;
    return seconds;
}

}  // namespace

std::optional<std::string_view> cut_json_object(std::string_view text, std::string_view marker) {
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    // Whatever lies between the marker and the first "{" is skipped.
    const auto open = text.find('{', at + marker.size());
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (escaped) {
            escaped = false;
        } else if (c == '"') {
            in_string = !in_string;
        } else if (c == '\\') {
            // A backslash escapes only inside a string, so the escaped quote in "a\"b" is not
            // taken as the string's end.
            escaped = in_string;
        } else if (!in_string && c == '{') {
            ++depth;
        } else if (!in_string && c == '}') {
            // Returns at the brace that closes the first one, both braces included; text with no
            // such brace gives nothing.
            if (--depth == 0) return text.substr(open, i - open + 1);
        }
    }
    return std::nullopt;
}

std::optional<Chapter> next_page_chapter(std::span<const Json>& elements) {
    while (!elements.empty()) {
        const Json& element = elements.front();
        // The element is consumed before it is checked, so the span is already past the element
        // that gets returned.
        elements = elements.subspan(1);
        const Json* renderer = member(element, "chapterRenderer");
        const auto start = unsigned_value(member(renderer, "timeRangeStartMillis"));
        if (!start) continue;
        std::string title;
        const Json* title_value = member(renderer, "title");
        if (const std::string* simple = string_member(title_value, "simpleText")) {
            title = fold_whitespace(*simple);
        } else if (const Json* runs = member(title_value, "runs"); runs != nullptr && runs->is_array()) {
            title = fold_whitespace(join_text_fields(*runs));
        }
        // A title in neither form stays empty here, and validate_chapters later drops the chapter.
        return Chapter{*start, std::move(title)};
    }
    return std::nullopt;
}

void collect_chapter_groups(const Json& value, std::optional<std::string_view> label,
                            std::vector<ChapterGroup>& groups) {
    if (value.is_array()) {
        for (const auto& element : value) collect_chapter_groups(element, label, groups);
        return;
    }
    if (!value.is_object()) return;
    const std::string* key = string_member(&value, "key");
    // A "key" on this object replaces the inherited label for this object and for everything below
    // it.
    const std::optional<std::string_view> own_label = key != nullptr ? std::optional<std::string_view>(*key) : label;
    if (const Json* list = member(value, "chapters"); list != nullptr && list->is_array()) {
        std::span<const Json> elements(list->get_ref<const Json::array_t&>());
        std::vector<Chapter> chapters;
        while (auto chapter = next_page_chapter(elements)) chapters.push_back(std::move(*chapter));
        if (!chapters.empty()) groups.push_back({own_label, std::move(chapters)});
    }
    // The children include the "chapters" array just read, so chapters nested inside its elements
    // form groups of their own.
    for (const auto& [name, child] : value.items()) collect_chapter_groups(child, own_label, groups);
}

std::vector<Chapter> chapters_from_page_data(const Json& value) {
    std::vector<ChapterGroup> groups;
    collect_chapter_groups(value, std::nullopt, groups);
    if (groups.empty()) return {};
    auto chosen = std::ranges::find(groups, std::optional<std::string_view>(PREFERRED_GROUP), &ChapterGroup::label);
    // Only the chosen group is validated; when it fails, no other group is tried.
    if (chosen == groups.end()) chosen = groups.begin();
    return validate_chapters(std::move(chosen->chapters), PAGE_DATA_MINIMUMS.count, PAGE_DATA_MINIMUMS.gap_ms);
}

std::string_view trim_chapter_bullets(std::string_view text) {
    // Accepts lines such as "- 0:00 Intro", "• 0:00 Intro" or "(0:00) Intro".
    static constexpr char32_t bullets[] = {U'(', U'*', U'-', U'[', BULLET};
    return trim_leading(text, std::u32string_view(bullets, std::size(bullets)));
}

std::string_view trim_title_separators(std::string_view text) {
    static constexpr char32_t separators[] = {U')', U'-', U':', U']', EN_DASH, EM_DASH, U'|'};
    return trim_leading(text, std::u32string_view(separators, std::size(separators)));
}

std::optional<Chapter> next_description_chapter(std::span<const std::string_view>& lines) {
    while (!lines.empty()) {
        const std::string_view line = trim_chapter_bullets(lines.front());
        lines = lines.subspan(1);
        std::size_t run = 0;
        while (run < line.size() && is_clock_character(line[run])) ++run;
        const auto seconds = clock_seconds(line.substr(0, run));
        if (!seconds) continue;
        // Example: the line "0:00) Intro" gives the stamp "0:00", and trimming the separators from
        // ") Intro" leaves the title "Intro".
        return Chapter{*seconds * 1000, fold_whitespace(trim_title_separators(line.substr(run)))};
    }
    return std::nullopt;
}

std::vector<Chapter> chapters_from_description(std::string_view description) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < description.size()) {
        const auto end = description.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(description.substr(start));
            break;
        }
        std::string_view line = description.substr(start, end - start);
        // Drops the "\r" of a "\r\n" line end so that it cannot reach a title.
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    std::span<const std::string_view> rest(lines);
    std::vector<Chapter> chapters;
    while (auto chapter = next_description_chapter(rest)) chapters.push_back(std::move(*chapter));
    return validate_chapters(std::move(chapters), DESCRIPTION_MINIMUMS.count, DESCRIPTION_MINIMUMS.gap_ms);
}

std::vector<Chapter> validate_chapters(std::vector<Chapter> chapters, std::size_t min_count, std::uint64_t min_gap_ms) {
    // Untitled chapters are dropped first, so the count and the gaps are checked over what
    // remains.
    std::erase_if(chapters, [](const Chapter& chapter) { return chapter.title.empty(); });
    // The empty check guards front() when min_count is 0.
    if (chapters.size() < min_count || chapters.empty() || chapters.front().start_ms != 0) return {};
    for (std::size_t i = 1; i < chapters.size(); ++i) {
        const std::uint64_t earlier = chapters[i - 1].start_ms, later = chapters[i].start_ms;
        // Compared as a difference, so a start near the top of the range cannot wrap.
        if (later < earlier || later - earlier < min_gap_ms) return {};
    }
    return chapters;
}

std::vector<Chapter> find_chapters(std::string_view page, const Json& player_answer) {
    std::optional<std::string_view> page_data;
    for (const auto marker : PAGE_DATA_MARKERS)
        if ((page_data = cut_json_object(page, marker))) break;
    if (page_data) {
        JsonReadOptions options;
        options.reject_duplicate_keys = false;
        if (auto value = read_json(*page_data, options)) {
            auto chapters = chapters_from_page_data(*value);
            if (!chapters.empty()) return chapters;
        }
    }
    const std::string* description = string_member(member(player_answer, "videoDetails"), "shortDescription");
    // A missing description reads as empty text and gives no chapters.
    return chapters_from_description(description != nullptr ? std::string_view(*description) : std::string_view());
}

}  // namespace tallowen
