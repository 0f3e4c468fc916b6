#include "core/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace tallowen {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The UTF-8 forms of the white space characters outside ASCII.
constexpr std::array<std::string_view, 19> WIDE_SPACES = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Where the run of ASCII bytes from `pos` ends, found eight bytes at a time.
std::size_t skip_ascii(std::string_view text, std::size_t pos) {
    for (; text.size() - pos >= 8; pos += 8) {
        std::uint64_t block;
        std::memcpy(&block, text.data() + pos, 8);
        if ((block & 0x8080808080808080ull) != 0) break;
    }
    while (pos < text.size() && is_ascii(text[pos])) ++pos;
    return pos;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length;
    char32_t value;
    // The allowed range of the second byte narrows for E0, ED, F0 and F4, so
    // that overlong forms, surrogates and values above U+10FFFF are refused
    // at the byte where they go wrong (the maximal-subpart rule).
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        ++pos;
        return std::nullopt;
    }
    std::size_t i = pos + 1;
    for (std::size_t n = 1; n < length; ++n, ++i) {
        if (i >= text.size()) {
            pos = i;
            return std::nullopt;
        }
        unsigned char next = byte(i);
        bool fits = n == 1 ? (next >= low && next <= high) : is_continuation(next);
        if (!fits) {
            pos = i;
            return std::nullopt;
        }
        value = (value << 6) | (next & 0x3F);
    }
    pos = i;
    return value;
}

std::optional<char32_t> code_point_before(std::string_view text, std::size_t end, std::size_t& start) {
    start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t pos = start;
    const auto c = next_code_point(text, pos);
    if (c && pos == end) return c;
    start = end - 1;
    return std::nullopt;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::size_t skip_valid_utf8(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        if (is_ascii(text[pos])) {
            pos = skip_ascii(text, pos);
            continue;
        }
        const std::size_t length = valid_utf8_length(text, pos);
        if (length == 0) return pos;
        pos += length;
    }
    return pos;
}

bool is_valid_utf8(std::string_view text) { return skip_valid_utf8(text) == text.size(); }

std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t start = pos;
        if (next_code_point(bytes, pos))
            out.append(bytes.substr(start, pos - start));
        else
            append_utf8(out, REPLACEMENT_CHARACTER);
    }
    return out;
}

bool has_control_character(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = next_code_point(text, pos);
        if (c && (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F))) return true;
    }
    return false;
}

bool has_direction_control(std::string_view text) {
    // Each of these is E2 80 AA..AE or E2 81 A6..A9 in UTF-8; no other
    // character's encoding holds those three bytes in a row.
    for (std::size_t pos = text.find('\xE2'); pos != std::string_view::npos && pos + 2 < text.size();
         pos = text.find('\xE2', pos + 1)) {
        const auto second = static_cast<unsigned char>(text[pos + 1]);
        const auto third = static_cast<unsigned char>(text[pos + 2]);
        if ((second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9))
            return true;
    }
    return false;
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty()) {
        if (is_ascii_space(text.front())) {
            text.remove_prefix(1);
            continue;
        }
        if (is_ascii(text.front())) break;
        const auto space = std::ranges::find_if(WIDE_SPACES, [&](std::string_view s) { return text.starts_with(s); });
        if (space == WIDE_SPACES.end()) break;
        text.remove_prefix(space->size());
    }
    return text;
}

// A white space character at the end is always whole to a forward decoding
// too: its first byte is never a continuation byte, so no sequence before it
// can take it in.
std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        if (is_ascii_space(text.back())) {
            text.remove_suffix(1);
            continue;
        }
        if (is_ascii(text.back())) break;
        const auto space = std::ranges::find_if(WIDE_SPACES, [&](std::string_view s) { return text.ends_with(s); });
        if (space == WIDE_SPACES.end()) break;
        text.remove_suffix(space->size());
    }
    return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

namespace {

// Splits at runs of the characters `is_separator` picks and joins the words
// with one blank. ASCII, most of caption text, is read without decoding; an
// invalid sequence is no separator.
template <class Separator>
void append_folded_at(std::string& out, std::string_view text, Separator is_separator) {
    // Never longer than the text: each blank stands for at least one separator.
    const std::size_t kept = out.size();
    out.resize(kept + text.size(), ' ');
    char* const begin = out.data() + kept;
    char* end = begin;
    bool blank = false;  // a separator stands between the last word and what follows
    for (std::size_t pos = 0; pos < text.size();) {
        if (is_ascii(text[pos])) {
            // Without branches: a separator writes a blank that the next
            // word keeps and the end leaves out.
            const bool separator = is_separator(char32_t(text[pos]));
            end += blank && !separator;
            *end = separator ? ' ' : text[pos];
            end += !separator;
            blank = separator && end != begin;
            ++pos;
            continue;
        }
        std::size_t next = pos;
        const auto c = next_code_point(text, next);
        if (c && is_separator(*c)) {
            blank = end != begin;
        } else {
            end += blank;  // the blank already there
            blank = false;
            end = std::copy(text.begin() + pos, text.begin() + next, end);
        }
        pos = next;
    }
    out.resize(kept + static_cast<std::size_t>(end - begin));
}

// The length of the white space character at `pos`, 0 when there is none.
// Outside ASCII it begins with C2, E1, E2 or E3: every other byte, including
// the bytes inside any other character, is taken as it stands.
std::size_t white_space_length(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    switch (byte(pos)) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return 1;
    case 0xC2: return byte(pos + 1) == 0x85 || byte(pos + 1) == 0xA0 ? 2 : 0;
    case 0xE1: return byte(pos + 1) == 0x9A && byte(pos + 2) == 0x80 ? 3 : 0;
    case 0xE2: {
        const unsigned char second = byte(pos + 1), third = byte(pos + 2);
        if (second == 0x80)
            return (third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF ? 3 : 0;
        return second == 0x81 && third == 0x9F ? 3 : 0;
    }
    case 0xE3: return byte(pos + 1) == 0x80 && byte(pos + 2) == 0x80 ? 3 : 0;
    default: return 0;
    }
}

// What a byte is to folding: a byte of a word, ASCII white space, or the
// first byte of what may be a wider white space character.
enum class ByteKind : unsigned char { word, ascii_space, may_begin_wide_space };
constexpr std::array<ByteKind, 256> BYTE_KINDS = [] {
    std::array<ByteKind, 256> table{};
    for (const unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = ByteKind::ascii_space;
    for (const unsigned char c : {0xC2, 0xE1, 0xE2, 0xE3}) table[c] = ByteKind::may_begin_wide_space;
    return table;
}();

}  // namespace

// Words are copied whole, a run at a time; ASCII white space is told by a
// table, and only the bytes that may begin a wider white space character are
// looked at more closely, so text in any script folds without being decoded.
void append_folded(std::string& out, std::string_view text) {
    const std::size_t kept = out.size();
    out.resize(kept + text.size());
    char* const begin = out.data() + kept;
    char* end = begin;
    const auto kind = [&](std::size_t pos) { return BYTE_KINDS[static_cast<unsigned char>(text[pos])]; };
    // The length of the white space at `pos`, 0 when a word goes on there.
    const auto space_at = [&](std::size_t pos) -> std::size_t {
        switch (kind(pos)) {
        case ByteKind::word: return 0;
        case ByteKind::ascii_space: return 1;
        case ByteKind::may_begin_wide_space: return white_space_length(text, pos);
        }
        return 0;
    };
    bool blank = false;  // white space stands between the last word and what follows
    for (std::size_t pos = 0; pos < text.size();) {
        if (const std::size_t space = space_at(pos)) {
            blank = end != begin;
            pos += space;
            continue;
        }
        std::size_t word_end = pos;
        do {
            ++word_end;
            while (word_end < text.size() && kind(word_end) == ByteKind::word) ++word_end;
        } while (word_end < text.size() && space_at(word_end) == 0);
        if (blank) *end++ = ' ';
        blank = false;
        end = std::copy(text.begin() + pos, text.begin() + word_end, end);
        pos = word_end;
    }
    out.resize(kept + static_cast<std::size_t>(end - begin));
}

std::string fold_whitespace(std::string_view text) {
    std::string out;
    append_folded(out, text);
    return out;
}

std::string fold_to_one_line(std::string_view text) {
    std::string out;
    append_folded_at(out, text, [](char32_t c) { return is_white_space(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F); });
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (text.find(from) == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    append_replaced(out, text, from, to);
    text = std::move(out);
}

void append_replaced(std::string& out, std::string_view text, std::string_view from, std::string_view to) {
    std::size_t done = 0;
    for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from, done)) {
        out.append(text.substr(done, at - done)).append(to);
        done = at + from.size();
    }
    out.append(text.substr(done));
}

std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) (void)next_code_point(text, pos);
    return std::string(text.substr(0, pos));
}

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
    return text.substr(0, end);
}

void hex_encode(std::span<const std::uint8_t> bytes, std::string& out) {
    static constexpr char digits[] = "0123456789abcdef";
    for (std::uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
}

std::optional<double> parse_decimal(std::string_view text) {
    std::string_view rest = text;
    bool negative = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    if (ascii_equal_ignoring_case(rest, "inf") || ascii_equal_ignoring_case(rest, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (ascii_equal_ignoring_case(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // digits [. digits] [e [sign] digits], with at least one digit in the mantissa.
    std::size_t i = 0, mantissa_digits = 0;
    auto digits = [&] {
        std::size_t n = 0;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++n;
        return n;
    };
    mantissa_digits += digits();
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        mantissa_digits += digits();
    }
    if (mantissa_digits == 0) return std::nullopt;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != rest.size()) return std::nullopt;

    double value = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (end != rest.data() + rest.size()) return std::nullopt;
    // Out of range: from_chars leaves the value alone; the number is still a
    // number, just too large or too small for a double.
    if (error == std::errc::result_out_of_range) {
        auto exponent_at = rest.find_first_of("eE");
        bool tiny = exponent_at != std::string_view::npos && rest.substr(exponent_at + 1).starts_with('-');
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -value : value;
}

std::uint64_t saturating_u64(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

}  // namespace tallowen
