#pragma once
// Text helpers shared by every subsystem: UTF-8 checking and repair, Unicode
// white space, and a number reader that ignores the process locale (GTK sets
// it, and a French locale would make strtod read "1,5").

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallowen {

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// Decodes the code point at `pos` and advances past it. An invalid sequence
// gives nothing and advances past its maximal subpart (at least one byte).
[[nodiscard]] std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);
// The code point that ends at `end` (above 0), and where it starts. Nothing
// when the bytes before `end` are no whole, valid code point: `start` is then
// end - 1, a stray byte standing for itself.
[[nodiscard]] std::optional<char32_t> code_point_before(std::string_view text, std::size_t end, std::size_t& start);

void append_utf8(std::string& out, char32_t code_point);

[[nodiscard]] bool is_valid_utf8(std::string_view text);
// The length of the valid UTF-8 character at `pos` (1 to 4), 0 when the
// bytes there are none. Inline: text in Arabic or Japanese calls it for
// nearly every character.
[[nodiscard]] inline std::size_t valid_utf8_length(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continues = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
    const unsigned char lead = byte(pos);
    const std::size_t left = text.size() - pos;
    if (lead < 0x80) return 1;
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) return left >= 2 && continues(pos + 1) ? 2 : 0;
    if (lead < 0xF0) {
        if (left < 3 || !continues(pos + 2)) return 0;
        const unsigned char second = byte(pos + 1);
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        return second >= low && second <= high ? 3 : 0;
    }
    if (lead > 0xF4 || left < 4 || !continues(pos + 2) || !continues(pos + 3)) return 0;
    const unsigned char second = byte(pos + 1);
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return second >= low && second <= high ? 4 : 0;
}
// Where the valid UTF-8 that begins at `pos` ends: the first byte of the
// first invalid sequence, or the end of the text.
[[nodiscard]] std::size_t skip_valid_utf8(std::string_view text, std::size_t pos = 0);
// Each maximal invalid subpart becomes one U+FFFD.
[[nodiscard]] std::string repair_utf8(std::string_view bytes);

// The Unicode White_Space property.
[[nodiscard]] constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// A Unicode control character (general category Cc: U+0000 to U+001F and
// U+007F to U+009F) anywhere in the text; invalid UTF-8 is not looked into.
[[nodiscard]] bool has_control_character(std::string_view text);
// A mark that embeds, overrides or isolates the direction of the text around
// it (U+202A to U+202E, U+2066 to U+2069): "\u202Egpj.exe" shows as
// "exe.jpg".
[[nodiscard]] bool has_direction_control(std::string_view text);

// The longest start of a valid UTF-8 text that fits in `max_bytes`, never
// ending inside a character.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Remove white space at the start, at the end, or at both ends. They look
// only at the edges: scans trim every line of a vault or a caption track, and
// decoding a whole line to find where it ends would cost them dearly.
[[nodiscard]] std::string_view trim_start(std::string_view text);
[[nodiscard]] std::string_view trim_end(std::string_view text);
[[nodiscard]] std::string_view trim(std::string_view text);
// Splits at runs of white space and joins the words with one blank.
[[nodiscard]] std::string fold_whitespace(std::string_view text);
// The same, appended to `out` (which must not hold `text`).
void append_folded(std::string& out, std::string_view text);
// As fold_whitespace, control characters counting as white space too: a name
// from outside as one line of text.
[[nodiscard]] std::string fold_to_one_line(std::string_view text);
[[nodiscard]] std::string ascii_lower(std::string_view text);
// Replaces every occurrence of `from` (not empty), left to right.
void replace_all(std::string& text, std::string_view from, std::string_view to);
// The same, the result appended to `out` (which must not hold `text`).
void append_replaced(std::string& out, std::string_view text, std::string_view from, std::string_view to);
// The first `count` code points (an invalid sequence counts as one).
[[nodiscard]] std::string first_characters(std::string_view text, std::size_t count);
// RFC 3986 unreserved characters stay; every other byte becomes %XX: a value
// that stands for itself in a query or as one path segment.
[[nodiscard]] std::string percent_encode(std::string_view text);
// Appends two lower-case hexadecimal digits per byte.
void hex_encode(std::span<const std::uint8_t> bytes, std::string& out);

// A decimal floating-point number making up the whole text: optional sign,
// digits with an optional point (which may begin or end the number) and
// exponent, or inf, infinity, nan in any case.
[[nodiscard]] std::optional<double> parse_decimal(std::string_view text);
// Truncates toward zero; negative or NaN gives 0, 2^64 or more gives 2^64 - 1.
[[nodiscard]] std::uint64_t saturating_u64(double value);

}  // namespace tallowen
