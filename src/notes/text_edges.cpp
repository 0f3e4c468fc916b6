/*
 * Trims white space from either end of UTF-8 text by narrowing a view, without copying: both ASCII
 * spaces and the multi-byte spaces in a fixed table. It also checks UTF-8 validity, with an
 * eight-byte ASCII fast path. The trimmed results are views into the caller's text, so they stay
 * valid only as long as that text does.
 */
#include "notes/text_edges.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/text.h"

namespace tallowen {
namespace {

// The UTF-8 forms of the white space characters outside ASCII.
constexpr std::array<std::string_view, 19> WIDE_SPACES = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Space, plus the range from tab through carriage return: tab, line feed, vertical tab, form feed
// and carriage return.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view trim_start(std::string_view text) {
    while (!text.empty()) {
        if (is_ascii_space(text.front())) {
            text.remove_prefix(1);
            continue;
        }
        // A byte below 0x80 that is not a space cannot begin a multi-byte form, so the scan stops
        // without searching the table.
        if (static_cast<unsigned char>(text.front()) < 0x80) break;
        bool removed = false;
        for (std::string_view space : WIDE_SPACES)
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                removed = true;
                break;
            }
        // A non-ASCII character outside the table ends the trim, so other multi-byte text is kept
        // whole.
        if (!removed) break;
    }
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        if (is_ascii_space(text.back())) {
            text.remove_suffix(1);
            continue;
        }
        // Multi-byte forms end in a continuation byte of 0x80 or above, so a final byte below 0x80
        // ends the trim.
        if (static_cast<unsigned char>(text.back()) < 0x80) break;
        bool removed = false;
        for (std::string_view space : WIDE_SPACES)
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                removed = true;
                break;
            }
        if (!removed) break;
    }
    return text;
}

// One mask of each byte's high bit tests eight bytes at once, and a zero result skips all eight as
// ASCII. memcpy reads the block regardless of alignment. Otherwise a single ASCII byte is stepped
// over, and any other byte goes to next_code_point; the text is rejected as soon as that yields no
// code point.
bool is_valid_utf8_fast(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (pos + 8 <= text.size()) {
            std::uint64_t block;
            std::memcpy(&block, text.data() + pos, 8);
            if ((block & 0x8080808080808080ull) == 0) {
                pos += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        if (!next_code_point(text, pos)) return false;
    }
    return true;
}

}  // namespace tallowen
