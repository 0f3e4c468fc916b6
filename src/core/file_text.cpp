/*
 * Turns a file's bytes into UTF-8. A leading UTF-16 byte order mark picks the byte order, and
 * utf8_from_utf16 decodes the rest two bytes at a time, pairing surrogates. Bytes without a mark
 * go to repair_utf8. Nothing here fails: whatever cannot be decoded is written out as
 * REPLACEMENT_CHARACTER.
 */
#include "core/file_text.h"

#include <bit>

#include "core/text.h"

namespace tallowen {
namespace {

constexpr std::string_view UTF16_LE_MARK = "\xFF\xFE";
constexpr std::string_view UTF16_BE_MARK = "\xFE\xFF";

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Takes the bytes after the mark, which are already dropped by decode_file_text. The loop stops
// while fewer than two bytes remain, so an odd last byte is left for the check after it.
std::string utf8_from_utf16(std::string_view bytes, std::endian order) {
    const auto unit_at = [&](std::size_t pos) -> char32_t {
        const auto first = static_cast<unsigned char>(bytes[pos]), second = static_cast<unsigned char>(bytes[pos + 1]);
        return order == std::endian::little ? char32_t(first | second << 8) : char32_t(first << 8 | second);
    };
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    std::size_t pos = 0;
    for (; pos + 1 < bytes.size(); pos += 2) {
        const char32_t unit = unit_at(pos);
        // A high surrogate is paired only when a whole next unit exists and is a low surrogate.
        // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra pos
        // += 2 moves four bytes in all. A surrogate with no partner falls to the else branch.
        if (is_high_surrogate(unit) && pos + 3 < bytes.size() && is_low_surrogate(unit_at(pos + 2))) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (unit_at(pos + 2) - 0xDC00));
            pos += 2;
        } else {
            append_utf8(out, is_high_surrogate(unit) || is_low_surrogate(unit) ? REPLACEMENT_CHARACTER : unit);
        }
    }
    if (pos < bytes.size()) append_utf8(out, REPLACEMENT_CHARACTER);  // half a unit at the end
    return out;
}

}  // namespace

std::string decode_file_text(std::string_view bytes) {
    if (bytes.starts_with(UTF16_LE_MARK)) return utf8_from_utf16(bytes.substr(UTF16_LE_MARK.size()), std::endian::little);
    if (bytes.starts_with(UTF16_BE_MARK)) return utf8_from_utf16(bytes.substr(UTF16_BE_MARK.size()), std::endian::big);
    return repair_utf8(bytes);
}

}  // namespace tallowen
