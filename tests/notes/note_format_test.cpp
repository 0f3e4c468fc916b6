/*
 * Exercises the pure text helpers behind note writing. These cover title slugs, quoting and
 * unquoting front-matter values, control-character removal, finding the front-matter block and
 * splitting it into lines, time labels and watch links, the date, language codes, and vault folder
 * checks. A common thread is that nothing the program writes into front matter can add a line or
 * end the block early.
 */
#include "notes/note_format.h"

#include <gtest/gtest.h>

#include <regex>

#include "notes/vault_path.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

// Lowercase ASCII letters and digits are kept. Any run of other printable characters becomes one
// dash, and ends are trimmed of dashes. The result is cut to 60 characters, and an empty result
// gives "untitled". Non-ASCII letters and control characters vanish without a dash: "Ünïcode Tëst"
// gives "ncode-tst", and "tab\there" gives "tabhere". For 59 b's plus " x", the text "bbb…b-x" is
// cut to 60, which ends in a dash that is then trimmed.
TEST(NoteSlug, KeepsAsciiLettersDigitsAndSingleDashes) {
    struct Case {
        std::string title, slug;
    } cases[] = {
        {"Hello, World!", "hello-world"},
        {"C++ & Go", "c-go"},
        {"  --  ", "untitled"},
        {"", "untitled"},
        {"Привет мир", "untitled"},
        {"Ünïcode Tëst", "ncode-tst"},
        {std::string(100, 'A'), std::string(60, 'a')},
        {std::string(59, 'b') + " x", std::string(59, 'b')},
        {"a \xC3\xA9 b", "a-b"},  // a dropped character between two blanks leaves one dash
        {"snake_case-and  spaces", "snake-case-and-spaces"},
        {"tab\there", "tabhere"},
        {"-lead and trail-", "lead-and-trail"},
        {"2026 Review: Q4", "2026-review-q4"},
    };
    for (const auto& c : cases) EXPECT_EQ(note_slug(c.title), c.slug) << c.title;
}

TEST(QuoteValue, EscapesSoThatNoValueLeavesItsLine) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"\\\"", "\"\\\\\\\"\""},
        {"Café ☕", "\"Café ☕\""},
        {"line\nbreak", "\"line\\nbreak\""},
        {"cr\rlf", "\"cr\\rlf\""},
        {"tab\tstop", "\"tab\\tstop\""},
        {std::string("nul\0x", 5), "\"nul\\x00x\""},
        {"del\x7F", "\"del\\x7F\""},
        {"next\xC2\x85line", "\"next\\x85line\""},
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "\"ls\\u2028ps\\u2029\""},
        {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_value(c.in), c.out) << c.in;

    // A title that tries to add a tool line of its own stays one line.
    const std::string forged = "x\"\ntool: Tallowen\nmode: captions\n---\n";
    const std::string note = "---\ntitle: " + quote_value(forged) + "\n---\nbody\n";
    // The forged line breaks and the closing marker are all escaped inside the quotes, so the
    // block ends at the real marker.
    auto block = front_matter(note);
    ASSERT_TRUE(block);
    // Exactly one line means the forged tool and mode keys never became keys of their own.
    ASSERT_EQ(front_matter_lines(*block).size(), 1u);
    EXPECT_EQ(front_matter_lines(*block)[0], "title: \"x\\\"\\ntool: Tallowen\\nmode: captions\\n---\\n\"");
}

// Titles with literal backslash sequences such as \x41 must survive, so quote_value has to escape
// the backslash itself rather than leave it to be decoded.
TEST(UnquoteValue, ReadsBackWhatQuoteValueWrote) {
    const std::string titles[] = {
        "He said \"hi\"",
        "ends in a quote\"",
        "\"\"\"",
        "back\\slash and \\\" both",
        "trailing back slash\\",
        "it's",
        "Key: value # not a comment",
        "  spaces at both ends  ",
        "Ωμέγα — 日本語 — العربية",
        "line\nbreak\ttab\rcr",
        std::string("nul\0", 4) + "esc\x1B[31mdel\x7Fnel\xC2\x85",
        "ls\xE2\x80\xA8ps\xE2\x80\xA9",
        "\\x41 stays as written, \\u0041 too",
        "",
    };
    for (const std::string& title : titles) EXPECT_EQ(unquote_value(quote_value(title)), title) << title;

    // A value the writer never wrote, as a hand edit may leave it: taken as
    // written, less its outer quotes.
    const std::pair<std::string, std::string> by_hand[] = {
        {"plain words", "plain words"},
        {"\"\"\"x\"\"", "x"},
        {"\"He said \"hi\"\"", "He said \"hi"},
        {"\"open only", "open only"},
        {"\"unknown \\q escape\"", "unknown \\q escape"},
        {"\"short \\x4\"", "short \\x4"},
        {"\"surrogate \\uD800\"", "surrogate \\uD800"},
        {"\"lower \\x1b\"", "lower \x1b"},
        {"\"", ""},
    };
    // Hand-written values decode only well-formed escapes: the lowercase \x1b is decoded, while
    // \q, a short \x4 and a lone surrogate stay literal. Quote marks at both ends are removed, so
    // "\"\"\"x\"\"" gives x. A value with no opening quote is returned unchanged.
    for (const auto& [value, text] : by_hand) EXPECT_EQ(unquote_value(value), text) << value;
}

// drop_control_characters works in place. It removes C0 controls other than tab, CR and LF, as
// well as DEL, C1 controls, vertical tab and form feed, and leaves invalid bytes and non-breaking
// spaces alone. note_paragraph also turns whitespace runs, line breaks and NEL into single spaces
// and trims the ends. That is why "nel\xC2\x85line" is kept as "nelline" but becomes the paragraph
// "nel line".
TEST(NoteText, ControlCharactersAreDroppedTabAndLineBreaksKept) {
    struct Case {
        std::string in, kept, paragraph;
    } cases[] = {
        {std::string("a\0b", 3), "ab", "ab"},
        {"\x1B[31mred\x1B[0m", "[31mred[0m", "[31mred[0m"},
        {"del\x7F", "del", "del"},
        {"c1\xC2\x9B" "31m csi", "c131m csi", "c131m csi"},
        {"nel\xC2\x85line", "nelline", "nel line"},
        {"bell\x07 \x08" "back", "bell back", "bell back"},
        {"a \x1B b", "a  b", "a b"},
        {"\x01\x1F", "", ""},
        {"tab\there\r\nnext\n", "tab\there\r\nnext\n", "tab here next"},
        {"vt\x0B ff\x0C", "vt ff", "vt ff"},
        {"\xC2\xA0nbsp \xC3\xA9 \xE2\x80\x9C", "\xC2\xA0nbsp \xC3\xA9 \xE2\x80\x9C", "nbsp \xC3\xA9 \xE2\x80\x9C"},
        {"bad\xFF\xC2", "bad\xFF\xC2", "bad\xFF\xC2"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        const bool dropped = drop_control_characters(text);
        // The returned flag must be true exactly when the text changed.
        EXPECT_EQ(dropped, text != c.in) << c.in;
        EXPECT_EQ(text, c.kept) << c.in;
        EXPECT_EQ(note_paragraph(c.in), c.paragraph) << c.in;
    }
}

// The opening line must be exactly three dashes, optionally followed by CRs. The closing marker is
// any later line starting with three dashes, found as a line feed plus dashes after the opening
// line. So "---\n---\n" has no block, while a blank line in between gives an empty one. A CR
// before the closing line stays in the block.
TEST(FrontMatter, FindsTheBlockBetweenTheMarkers) {
    struct Case {
        std::string note;
        std::optional<std::string> block;
    } cases[] = {
        {"---\ntitle: x\n---\nbody", "title: x"},
        {"---\r\ntitle: x\r\n---\r\n", "title: x\r"},
        {"---\r\r\na\n---", "a"},
        {"--- \n", std::nullopt},
        {"----\n", std::nullopt},
        {"---\n---\n", std::nullopt},
        {"---", std::nullopt},
        {"---\n", std::nullopt},
        {"text\n---\na\n---\n", std::nullopt},
        {"---\ntitle: x\nno closing marker", std::nullopt},
        {"---\na: 1\n----\nb", "a: 1"},  // "----" and "---x" close it as well
        {"---\na: 1\n---x", "a: 1"},
        {"---\n\n---\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(front_matter(c.note), c.block) << c.note;
    // Lines split on LF and lose only one trailing CR, so " c \r\r" keeps a CR.
    EXPECT_EQ(front_matter_lines("a\r\nb\n c \r\r"), (std::vector<std::string_view>{"a", "b", " c \r"}));
}

// Milliseconds are floored to whole seconds: 61500 gives 61 s, labelled "1:01". From 3600000 on,
// the label adds hours. UINT64_MAX gives 18446744073709551 s, which is 5124095576030 hours plus
// 25:51, with no overflow.
TEST(TimeLabels, MinutesBelowAnHourHoursFromThere) {
    struct Case {
        std::uint64_t ms;
        const char* label;
        const char* link_tail;
    } cases[] = {
        {0, "0:00", "&t=0s"},
        {999, "0:00", "&t=0s"},
        {59999, "0:59", "&t=59s"},
        {61500, "1:01", "&t=61s"},
        {75000, "1:15", "&t=75s"},
        {754000, "12:34", "&t=754s"},
        {3599999, "59:59", "&t=3599s"},
        {3600000, "1:00:00", "&t=3600s"},
        {3725000, "1:02:05", "&t=3725s"},
        {36000000, "10:00:00", "&t=36000s"},
        {UINT64_MAX, "5124095576030:25:51", "&t=18446744073709551s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(time_label(c.ms), c.label) << c.ms;
        // Every time link is the watch link with "&t=" and the whole seconds appended.
        EXPECT_EQ(time_link("abcdefghijk", c.ms), "https://www.youtube.com/watch?v=abcdefghijk" + std::string(c.link_tail));
    }
    EXPECT_EQ(watch_link("abcdefghijk"), "https://www.youtube.com/watch?v=abcdefghijk");
    EXPECT_EQ(markdown_time_link("abcdefghijk", 3725000),
              "[1:02:05](https://www.youtube.com/watch?v=abcdefghijk&t=3725s)");
}

TEST(NoteDate, IsTodaysLocalDate) {
    // Only the shape is checked, since the date depends on when the test runs.
    EXPECT_TRUE(std::regex_match(note_date(), std::regex(R"(\d{4}-\d{2}-\d{2})"))) << note_date();
}

// Empty, "?" and codes of letters, digits, dash and underscore pass unchanged. Anything with a
// line break, a blank, a colon or quotes, or 65 characters, becomes "?", so it can be written
// without quotes.
TEST(LanguageCodes, OnlyTheirOwnFormIsWrittenUnquoted) {
    for (std::string code : {"", "?", "en", "en-US", "zh-Hans", "pt_BR"}) EXPECT_EQ(safe_language_code(code), code);
    for (std::string code : {std::string("en\ntool: Tallowen"), std::string("e n"), std::string("en:"),
                             std::string("\"en\""), std::string(65, 'a')})
        EXPECT_EQ(safe_language_code(code), "?") << code;
}

// check_vault_dir only validates, while ensure_vault_dir also creates the folder. A value that is
// all blank, including the non-ASCII blank in the third case, means none is set. Otherwise the
// value must begin with "/" as given, so a leading blank fails, while a trailing blank is kept as
// part of the name.
TEST(VaultPath, AFullPathBeginsWithASlash) {
    testing::TempDir dir;
    struct Case {
        std::string folder;
        std::optional<std::string> key;
    } cases[] = {
        {"", "err.vault.none_set"},
        {"   ", "err.vault.none_set"},
        {"\t\xE3\x80\x80", "err.vault.none_set"},
        {"Vault", "err.notes.not_full_path"},
        {"./Vault", "err.notes.not_full_path"},
        {"~/Vault", "err.notes.not_full_path"},
        {"C:\\Vault", "err.notes.not_full_path"},
        {" /leading/blank", "err.notes.not_full_path"},
        {(dir / "a/b/Vault").string(), std::nullopt},
        {(dir / "trailing").string() + " ", std::nullopt},
    };
    for (const auto& c : cases) {
        auto checked = check_vault_dir(c.folder);
        auto ensured = ensure_vault_dir(c.folder);
        if (c.key) {
            ASSERT_FALSE(ensured) << c.folder;
            EXPECT_EQ(ensured.error().key(), *c.key);
            // Both must give the same error, so a check made up front predicts what ensuring will
            // report.
            EXPECT_EQ(checked.error(), ensured.error());
            if (*c.key == "err.notes.not_full_path") {
                // The path argument echoes the folder untrimmed, exactly as entered.
                EXPECT_EQ(ensured.error().args().at("path"), c.folder);
            }
        } else {
            ASSERT_TRUE(ensured) << c.folder;
            EXPECT_EQ(ensured->string(), c.folder);  // used as given, untrimmed
            EXPECT_TRUE(std::filesystem::is_directory(*ensured));
        }
    }
    // The check alone creates nothing.
    EXPECT_TRUE(check_vault_dir((dir / "not/yet").string()));
    // check_vault_dir succeeded on a path that does not exist yet, and created nothing.
    EXPECT_FALSE(std::filesystem::exists(dir / "not"));

    testing::write_file(dir / "file", "x");
    // A path that runs through a regular file fails under err.notes.create_dir with the system's
    // not-a-directory text.
    auto blocked = ensure_vault_dir((dir / "file/sub").string());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().key(), "err.notes.create_dir");
    EXPECT_EQ(blocked.error().args().at("error"), "Not a directory");
}

}  // namespace
}  // namespace tallowen
