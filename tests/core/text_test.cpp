#include "core/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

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
