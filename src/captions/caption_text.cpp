/*
 * Low-level scanning helpers shared by the caption parsers: stripping leading byte order marks,
 * finding the first of two bytes a word at a time, sizing a segment vector from a count of marks
 * before parsing and trimming it afterwards, and telling what follows a "<". Callers reserve with
 * reserve_per_mark before filling their segments, then call release_spare_room once filling ends.
 */
#include "captions/caption_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace tallowen {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";  // U+FEFF

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits, ":" and "." up to a ">", with at least one ":": 00:02.100 or
// 1:00:02.100. Loose on purpose: only the shape tells a time stamp from "<3".
bool is_time_stamp(std::string_view after) {
    if (after.empty() || !is_digit(after.front())) return false;
    bool colon = false;
    for (const char c : after) {
        // The first ">" settles it: "<12>" has no colon and stays text, while "<0:02.1>" is a
        // stamp.
        if (c == '>') return colon;
        if (c == ':') colon = true;
        else if (!is_digit(c) && c != '.') return false;
    }
    return false;
}

}  // namespace

std::string_view skip_byte_order_marks(std::string_view text) {
    while (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    return text;
}

std::size_t find_either(std::string_view text, std::size_t pos, char a, char b) {
    // Words are scanned only on little-endian machines, where the lowest set bit belongs to the
    // earliest byte; elsewhere the byte loop below does all the work.
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ONES = 0x0101010101010101, HIGHS = 0x8080808080808080;
        // The high bit of each byte equal to `c`, and perhaps of bytes after
        // one, never before one: the lowest bit set marks the first.
        const auto bytes_equal = [](std::uint64_t word, char c) {
            const std::uint64_t x = word ^ (ONES * static_cast<unsigned char>(c));
            return (x - ONES) & ~x & HIGHS;
        };
        for (; pos + sizeof(std::uint64_t) <= text.size(); pos += sizeof(std::uint64_t)) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + pos, sizeof word);
            if (const std::uint64_t found = bytes_equal(word, a) | bytes_equal(word, b))
                return pos + std::size_t(std::countr_zero(found)) / 8;
        }
    }
    // Finishes the tail that is shorter than a word, or the whole text when words were not used.
    for (; pos < text.size(); ++pos)
        if (text[pos] == a || text[pos] == b) return pos;
    return std::string_view::npos;
}

void reserve_per_mark(std::vector<Segment>& segments, std::string_view text, std::string_view mark,
                      std::size_t rare) {
    std::size_t count = 0;
    for (std::size_t at = rare; at < text.size();) {
        const void* found = std::memchr(text.data() + at, mark[rare], text.size() - at);
        if (!found) break;
        // Starting the search at `rare` keeps start from going below 0, and `rare` must index a
        // byte of `mark`. Example: with mark "-->", rare 2 and text "a-->b", the ">" at 3 gives
        // start 1, which matches, and the next search begins at 6.
        const std::size_t start = std::size_t(static_cast<const char*>(found) - text.data()) - rare;
        if (text.substr(start, mark.size()) == mark) {
            ++count;
            at = start + mark.size() + rare;
        } else {
            at = start + rare + 1;
        }
    }
    segments.reserve(count);
}

void release_spare_room(std::vector<Segment>& segments) {
    // Shrinks only when more than half the room is unused: capacity 1000 with 400 segments
    // shrinks, but with 500 segments it stays.
    if (segments.capacity() / 2 > segments.size()) segments.shrink_to_fit();
}

TagStart tag_start(std::string_view after) {
    if (after.empty()) return TagStart::none;
    if (is_ascii_letter(after.front()) || after.front() == '/') return TagStart::tag;
    return is_time_stamp(after) ? TagStart::time_stamp : TagStart::none;
}

}  // namespace tallowen
