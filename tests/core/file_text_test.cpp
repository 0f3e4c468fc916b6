/*
 * Checks decode_file_text. A leading FF FE or FE FF mark selects little- or big-endian UTF-16; all
 * other bytes are read as UTF-8. Anything that does not decode becomes U+FFFD, and a UTF-8 mark is
 * kept in the text.
 */
#include "core/file_text.h"

#include <gtest/gtest.h>

namespace tallowen {
namespace {

TEST(FileText, DecodesUtf16ByItsByteOrderMarkAndReadsTheRestAsUtf8) {
    using namespace std::string_literals;
    // U+FFFD encoded as UTF-8.
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::string name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"UTF-8 keeps its mark for the readers to skip", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"invalid UTF-8 is repaired", "a\xFF", "a" + replacement},
        {"nothing", "", ""},
        {"little endian", "\xFF\xFEh\0i\0"s, "hi"},
        {"big endian", "\xFE\xFF\0h\0i"s, "hi"},
        {"a mark and nothing else", "\xFF\xFE", ""},
        {"two and three bytes in UTF-8", "\xFF\xFE\xE9\0\x45\x06\xAC\x20"s, "\xC3\xA9\xD9\x85\xE2\x82\xAC"},
        {"a surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
        {"a surrogate pair, big endian", "\xFE\xFF\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"},
        // What does not decode becomes U+FFFD, never the surrogate's own bytes.
        {"a lone high surrogate", "\xFF\xFE\x3D\xD8" "a\0"s, replacement + "a"},
        {"a lone low surrogate", "\xFF\xFE\x00\xDE" "a\0"s, replacement + "a"},
        {"two high surrogates", "\xFF\xFE\x3D\xD8\x3D\xD8\x00\xDE"s, replacement + "\xF0\x9F\x98\x80"},
        {"a high surrogate at the end", "\xFF\xFE" "a\0\x3D\xD8"s, "a" + replacement},
        {"half a unit at the end", "\xFF\xFE" "a\0b"s, "a" + replacement},
    };
    // The s suffix keeps embedded zero bytes, and splitting a literal stops \xD8 from taking the
    // following a as a hex digit. Worked pair: D83D then DE00 gives 0x3D shifted left 10 plus
    // 0x200 plus 0x10000, which is U+1F600, encoded as F0 9F 98 80.
    for (const auto& c : cases) EXPECT_EQ(decode_file_text(c.bytes), c.text) << c.name;
}

}  // namespace
}  // namespace tallowen
