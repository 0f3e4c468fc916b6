/*
 * Finds time marks in a note's text. time_mark_seconds turns the inside of a bracket into seconds,
 * and link_time_marks copies a line with each valid bracketed mark replaced by a link given in
 * milliseconds. strip_time_marks drops parenthesised or bracketed runs of digits and colons
 * without parsing them, then folds white space.
 */
#include "notes/time_marks.h"

#include "core/text.h"
#include "notes/note_format.h"

namespace tallowen {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The longest inside a time mark can have: "999:59:59".
constexpr std::size_t LONGEST_MARK = 9;

}  // namespace

std::optional<std::uint64_t> time_mark_seconds(std::string_view inside) {
    std::uint64_t seconds = 0;
    std::size_t groups = 0;
    while (true) {
        const std::size_t colon = inside.find(':');
        const std::string_view group = inside.substr(0, colon);
        // Each group runs to the next colon, so an empty group (as in "1::05" or a trailing ":")
        // or any non-digit ends the parse.
        if (group.empty() || group.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : group) value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // The leading group may have up to three digits; every later group must be exactly two
        // digits worth at most 59, checked only after its value is built.
        if (groups == 0 ? group.size() > 3 : (group.size() != 2 || value > 59)) return std::nullopt;
        seconds = seconds * 60 + value;
        if (++groups > 3) return std::nullopt;
        if (colon == std::string_view::npos) break;
        inside.remove_prefix(colon + 1);
    }
    // A lone group such as "12" is no mark. "1:05:30" builds 1, then 65, then 3930.
    if (groups < 2) return std::nullopt;
    return seconds;
}

void link_time_marks(std::string_view line, std::string_view video_id, std::uint64_t length_seconds, std::string& out) {
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] != '[') {
            out += line[i++];
            continue;
        }
        // A time mark holds only digits and ":", so the first "]" after the
        // "[" is where that run stops; anything else is no mark.
        std::size_t close = i + 1;
        while (close < line.size() && close - i - 1 <= LONGEST_MARK && (is_digit(line[close]) || line[close] == ':'))
            ++close;
        if (close < line.size() && line[close] == ']') {
            auto seconds = time_mark_seconds(line.substr(i + 1, close - i - 1));
            // A mark followed by "(" is already the text of a link, as in "[1:05](...)", and is
            // copied unchanged.
            const bool already_link = close + 1 < line.size() && line[close + 1] == '(';
            if (seconds && !already_link && (length_seconds == 0 || *seconds <= length_seconds)) {
                out += markdown_time_link(video_id, *seconds * 1000);
                i = close + 1;
                continue;
            }
        }
        out += line[i++];
    }
}

std::string strip_time_marks(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char opener = text[i];
        if ((opener == '(' || opener == '[') && i + 1 < text.size()) {
            const char closer = opener == '(' ? ')' : ']';
            // The inside up to the first closer must be digits and ":" only,
            // so the scan stops at the first other character.
            std::size_t close = i + 1;
            bool colon = false;
            while (close < text.size() && (is_digit(text[close]) || text[close] == ':')) colon |= text[close++] == ':';
            // The inside must be non-empty and hold a colon, so "()" and "(2024)" are kept.
            if (close < text.size() && text[close] == closer && close > i + 1 && colon) {
                i = close + 1;
                continue;
            }
        }
        kept += text[i++];
    }
    return fold_whitespace(kept);
}

}  // namespace tallowen
