#include "core/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <limits>
#include <random>
#include <string_view>

namespace tallowen {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, RepairReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"é€😀", "é€😀"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xC3", R},                                   // truncated two-byte sequence
        {"\xE2\x82", R},                               // truncated three-byte sequence: one replacement
        {"\xE2\x82" "x", R + "x"},
        {"\xF0\x9F\x98", R},                           // truncated four-byte sequence
        {"\xC0\xAF", R + R},                           // overlong: both bytes invalid
        {"\xED\xA0\x80", R + R + R},                   // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},           // above U+10FFFF
        {"\x80\x80", R + R},                           // stray continuation bytes
        {"\xEF\xBB\xBFtext", "\xEF\xBB\xBFtext"},      // a byte-order mark is valid text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repair_utf8(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(Utf8, APrefixNeverEndsInsideACharacter) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a, é (2 bytes), 😀 (4 bytes), z
    struct Case {
        std::size_t max;
        std::string prefix;
    } cases[] = {
        {0, ""}, {1, "a"}, {2, "a"}, {3, "a\xC3\xA9"}, {6, "a\xC3\xA9"}, {7, "a\xC3\xA9\xF0\x9F\x98\x80"}, {100, text},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_prefix(text, c.max), c.prefix) << c.max;
}

TEST(WhiteSpace, TrimAndFoldUseTheUnicodeSet) {
    EXPECT_EQ(trim("\t\n\v\f\r \xC2\x85\xC2\xA0x y\xE2\x80\x80\xE2\x80\xA8\xE3\x80\x80"), "x y");
    EXPECT_EQ(trim("   "), "");
    // U+200B ZERO WIDTH SPACE is not White_Space.
    EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
    EXPECT_EQ(fold_whitespace("  a \t\n b\xE2\x80\xAF" "c  "), "a b c");
    EXPECT_EQ(fold_whitespace(""), "");
    // Invalid bytes are words like any other; control characters too, unless folding to one line.
    EXPECT_EQ(fold_whitespace(" \xFF a\x01" "b\x7F "), "\xFF a\x01" "b\x7F");
    EXPECT_EQ(fold_to_one_line("\r\n two\nlines\x01\x1F\x7F\xC2\x80\xC2\x9F\xE2\x80\xA8" "end \xFF\t"),
              "two lines end \xFF");

    for (char32_t c : {U'\u0009', U'\u000D', U'\u0020', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                       U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
        EXPECT_TRUE(is_white_space(c)) << std::hex << unsigned(c);
    for (char32_t c : {U'\u0008', U'\u000E', U'\u001F', U'\u200B', U'\u2060', U'\uFEFF', U'a'})
        EXPECT_FALSE(is_white_space(c)) << std::hex << unsigned(c);
}

// The general loops the fast helpers stand for: every code point decoded
// from the start of the text.
namespace plain {

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();)
        if (!next_code_point(text, pos)) return false;
    return true;
}

// The first byte of the first invalid sequence, or the end.
std::size_t skip_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (!next_code_point(text, pos)) return start;
    }
    return text.size();
}

std::string_view trim_start(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        auto c = next_code_point(text, next);
        if (!c || !is_white_space(*c)) break;
        begin = next;
    }
    return text.substr(begin);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = next_code_point(text, pos);
        if (!c || !is_white_space(*c)) end = pos;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

template <class Separator>
std::string fold(std::string_view text, Separator is_separator) {
    std::string out;
    bool pending_blank = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const auto c = next_code_point(text, pos);
        if (c && is_separator(*c)) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        out.append(text, start, pos - start);
    }
    return out;
}

}  // namespace plain

// Texts made of pieces that each helper treats differently: ASCII words and
// white space, white space beyond ASCII, Arabic, controls, and broken UTF-8.
std::string random_text(std::mt19937& random, std::size_t pieces) {
    static constexpr std::string_view PIECES[] = {
        "a", "Word", "9.", "<i>", "&amp;", " ", "  ", "\t", "\n", "\v", "\f", "\r", "\r\n",
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
        "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",                      // white space beyond ASCII
        "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE2\x81\xA0", "\xE1\xA0\x8E",            // U+200B, U+FEFF, U+2060, U+180E: no white space
        "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "\xD9\x8B", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",  // Arabic, é, €, 😀
        "\x01", "\x1F", "\x7F", "\xC2\x80", "\xC2\x9F",                          // controls
        "\xC3", "\xE2\x80", "\xF0\x9F\x98", "\xE3\x80",                         // truncated sequences
        "\xC0\xAF", "\xE0\x80\xA0", "\xF0\x80\x80\xA0", "\xC1\xBF",             // overlong forms
        "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80",         // surrogates, beyond U+10FFFF
        "\x80", "\xBF\xBF", "\xFE", "\xFF",                                    // stray bytes
    };
    std::string text;
    for (std::size_t i = 0; i < pieces; ++i)
        text += PIECES[std::uniform_int_distribution<std::size_t>(0, std::size(PIECES) - 1)(random)];
    return text;
}

// Every window of a text that starts in its first bytes, so that each piece
// meets every position inside an eight-byte word and is cut at either end.
template <class Check>
void for_windows(std::string_view text, Check check) {
    for (std::size_t begin = 0; begin <= std::min<std::size_t>(text.size(), 17); ++begin)
        for (std::size_t end = begin; end <= text.size(); ++end) check(text.substr(begin, end - begin));
}

TEST(FastText, GivesTheBytesOfTheGeneralLoop) {
    const auto line_separator = [](char32_t c) { return is_white_space(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F); };
    std::mt19937 random(17);
    for (int round = 0; round < 300; ++round) {
        const std::string text = random_text(random, 1 + round % 24);
        for_windows(text, [&](std::string_view window) {
            if (HasFailure()) return;  // one faulty window is enough to show
            ASSERT_EQ(is_valid_utf8(window), plain::is_valid_utf8(window)) << testing::PrintToString(window);
            ASSERT_EQ(skip_valid_utf8(window), plain::skip_valid_utf8(window)) << testing::PrintToString(window);
            if (!window.empty()) {
                std::size_t decoded = 0;
                const bool valid = next_code_point(window, decoded).has_value();
                ASSERT_EQ(valid_utf8_length(window, 0), valid ? decoded : 0) << testing::PrintToString(window);
            }
            // The same bytes at the same place.
            const auto same_view = [&](std::string_view fast, std::string_view general) {
                ASSERT_EQ(fast, general) << testing::PrintToString(window);
                if (!general.empty()) {
                    ASSERT_EQ(fast.data(), general.data()) << testing::PrintToString(window);
                }
            };
            same_view(trim(window), plain::trim(window));
            same_view(trim_start(window), plain::trim_start(window));
            same_view(trim_end(window), plain::trim_end(window));
            ASSERT_EQ(fold_whitespace(window), plain::fold(window, is_white_space)) << testing::PrintToString(window);
            ASSERT_EQ(fold_to_one_line(window), plain::fold(window, line_separator)) << testing::PrintToString(window);
        });
    }
}

TEST(FastText, LongTextsAcrossManyWords) {
    std::mt19937 random(4);
    for (int round = 0; round < 50; ++round) {
        std::string text = random_text(random, 400);
        // Long ASCII stretches, where the eight-byte steps run.
        text.insert(std::uniform_int_distribution<std::size_t>(0, text.size())(random), std::string(70, 'x'));
        EXPECT_EQ(is_valid_utf8(text), plain::is_valid_utf8(text));
        EXPECT_EQ(skip_valid_utf8(text), plain::skip_valid_utf8(text));
        EXPECT_EQ(trim(text), plain::trim(text));
        EXPECT_EQ(fold_whitespace(text), plain::fold(text, is_white_space));
        const std::string repaired = repair_utf8(text);
        EXPECT_TRUE(is_valid_utf8(repaired));
        EXPECT_EQ(fold_whitespace(repaired), plain::fold(repaired, is_white_space));
    }
}

TEST(PlainNames, ControlCharactersAndDirectionMarks) {
    struct Case {
        std::string text;
        bool control;
        bool direction;
    } cases[] = {
        {"gemma4:e4b", false, false},
        {"Grüße ✓ 日本", false, false},
        {std::string("a\0b", 3), true, false},
        {"a\tb", true, false},
        {"a\x7f", true, false},
        {"a\u0085", true, false},   // NEL, a C1 control
        {"a\u00a0b", false, false},  // no-break space is no control
        {"\u202Agpj.exe", false, true},
        {"\u202Egpj.exe", false, true},
        {"a\u2066b\u2069", false, true},
        {"a\u2029b", false, false},  // a paragraph separator turns nothing round
        {"a\u200Fb", false, false},  // nor does a right-to-left mark
        {"a\xE2\x80", false, false},  // cut short at the end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_control_character(c.text), c.control) << c.text;
        EXPECT_EQ(has_direction_control(c.text), c.direction) << c.text;
    }
}

TEST(Numbers, ReadsDecimalNumbersOnly) {
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"1500.7", 1500.7}, {"+2", 2.0},         {"-3.5", -3.5},     {".5", 0.5},       {"5.", 5.0},
        {"1e3", 1000.0},     {"1.5E-1", 0.15},    {"0", 0.0},         {"", std::nullopt}, {" 1", std::nullopt},
        {"1 ", std::nullopt}, {".", std::nullopt}, {"e3", std::nullopt}, {"1e", std::nullopt},
        {"0x10", std::nullopt}, {"1,5", std::nullopt}, {"++1", std::nullopt}, {"nan(1)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto value = parse_decimal(c.text);
        ASSERT_EQ(value.has_value(), c.value.has_value()) << c.text;
        if (value) {
            EXPECT_DOUBLE_EQ(*value, *c.value) << c.text;
        }
    }
    EXPECT_TRUE(std::isinf(*parse_decimal("Infinity")));
    EXPECT_TRUE(std::isinf(*parse_decimal("-inf")));
    EXPECT_TRUE(std::isnan(*parse_decimal("NaN")));
    EXPECT_TRUE(std::isinf(*parse_decimal("1e400")));
}

TEST(Numbers, TheLocaleDoesNotChangeTheReading) {
    // A French locale writes decimals with a comma; the reader ignores it.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) GTEST_SKIP() << "no French locale installed";
    EXPECT_DOUBLE_EQ(*parse_decimal("1.5"), 1.5);
    EXPECT_FALSE(parse_decimal("1,5"));
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Numbers, SaturatingConversionToMilliseconds) {
    EXPECT_EQ(saturating_u64(1500.7), 1500u);
    EXPECT_EQ(saturating_u64(1.005 * 1000), 1004u);  // the product falls just below 1005
    EXPECT_EQ(saturating_u64(-1), 0u);
    EXPECT_EQ(saturating_u64(std::numeric_limits<double>::quiet_NaN()), 0u);
    EXPECT_EQ(saturating_u64(18446744073709551616.0), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_u64(std::numeric_limits<double>::infinity()), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace tallowen
