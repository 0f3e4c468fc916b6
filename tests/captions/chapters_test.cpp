/*
 * Tests how chapters are found for a video. cut_json_object lifts the balanced JSON object after a
 * marker out of a watch page. chapters_from_page_data walks the parsed object for "chapters"
 * groups, each labelled by the nearest enclosing "key". chapters_from_description reads time
 * stamps at the start of description lines. validate_chapters keeps or drops a list whole.
 * find_chapters tries the page data first and falls back to the player's
 * videoDetails.shortDescription. The helpers build chapterRenderer JSON by string concatenation,
 * so titles must already be JSON-escaped.
 */
#include "captions/chapters.h"
#include "core/json_member.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tallowen {
namespace {

using Chapters = std::vector<Chapter>;

// The title is pasted in unescaped: "  Part\\t two  " in C++ source is the JSON escape \t, so the
// parsed title contains a real tab.
std::string chapter(std::uint64_t start, const std::string& title) {
    return R"({"chapterRenderer":{"title":{"simpleText":")" + title + R"("},"timeRangeStartMillis":)" +
           std::to_string(start) + "}}";
}

// Wraps already comma-joined chapter elements as the "chapters" array of one object.
std::string group(const std::string& chapters) { return R"({"chapters":[)" + chapters + "]}"; }

// Only the one member find_chapters falls back on; no page data is involved.
Json player_with_description(const std::string& description) {
    return Json{{"videoDetails", {{"shortDescription", description}}}};
}

// The cut starts at the first { after the marker and counts braces, skipping those inside strings.
// It gives nullopt when the marker or brace is missing or the braces never balance.
TEST(CutJsonObject, CutsTheBalancedObjectAfterTheMarker) {
    struct Case {
        std::string text;
        std::string marker;
        std::optional<std::string> cut;
    } cases[] = {
        {R"(var ytInitialData = {"a":{"b":1}};x)", "ytInitialData = ", R"({"a":{"b":1}})"},
        {R"(m: junk {"a":1} {"b":2})", "m:", R"({"a":1})"},  // the brace need not follow the marker directly
        {R"(m{"s":"}{"})", "m", R"({"s":"}{"})"},
        {R"(m{"s":"a\"}"})", "m", R"({"s":"a\"}"})"},      // an escaped quote keeps the string open
        {R"(m{"s":"a\\"}x"})", "m", R"({"s":"a\\"})"},     // an escaped backslash does not
        {R"(m{"a":{"b":1})", "m", std::nullopt},             // never balances
        {R"(m no brace)", "m", std::nullopt},
        {R"(no marker {"a":1})", "ytInitialData", std::nullopt},
        {R"(m\{"a":1})", "m", R"({"a":1})"},                 // a backslash outside a string is nothing
    };
    for (const auto& c : cases) EXPECT_EQ(cut_json_object(c.text, c.marker), c.cut) << c.text;
}

// An empty expectation means no chapters. A group labelled DESCRIPTION_CHAPTERS beats all others;
// otherwise the first group found wins. The winning group is then validated alone, so its failure
// drops everything.
TEST(PageDataChapters, ChoosesTheGroupAndValidatesIt) {
    const std::string two = chapter(0, "Intro") + "," + chapter(60000, "Main");
    struct Case {
        std::string name;
        std::string page_data;
        Chapters expected;
    } cases[] = {
        {"one group", group(two), {{0, "Intro"}, {60000, "Main"}}},
        {"the DESCRIPTION_CHAPTERS group wins over the first one",
         R"({"a":{"key":"AUTO_CHAPTERS","value":)" + group(chapter(0, "Auto") + "," + chapter(5, "Auto 2")) +
             R"(},"b":{"key":"DESCRIPTION_CHAPTERS","value":)" + group(two) + "}}",
         {{0, "Intro"}, {60000, "Main"}}},
        {"without that label the first group in member byte order",
         R"({"b":)" + group(two) + R"(,"a":)" + group(chapter(0, "A first") + "," + chapter(1, "A second")) + "}",
         {{0, "A first"}, {1, "A second"}}},
        {"a label set far up applies below",
         R"({"a":)" + group(chapter(0, "Other") + "," + chapter(9, "Other 2")) +
             R"(,"z":{"key":"DESCRIPTION_CHAPTERS","x":{"y":[)" + group(two) + "]}}}",
         {{0, "Intro"}, {60000, "Main"}}},
        {"a nearer key overrides the inherited label",
         R"({"a":{"key":"DESCRIPTION_CHAPTERS","inner":{"key":"AUTO","v":)" +
             group(chapter(0, "Near") + "," + chapter(9, "Near 2")) + R"(}},"b":{"key":"DESCRIPTION_CHAPTERS","v":)" +
             group(two) + "}}",
         {{0, "Intro"}, {60000, "Main"}}},
        {"a group of one chapter fails", group(chapter(0, "Only")), {}},
        {"a first chapter after 0 fails", group(chapter(1000, "Late") + "," + chapter(2000, "Later")), {}},
        {"two chapters at the same start fail", group(chapter(0, "A") + "," + chapter(0, "B")), {}},
        {"a 1 ms gap is enough", group(chapter(0, "A") + "," + chapter(1, "B")), {{0, "A"}, {1, "B"}}},
        {"the chosen group failing drops the others too",
         R"({"a":)" + group(chapter(0, "Lonely")) + R"(,"b":)" + group(two) + "}", {}},
        {"titles are folded; runs are joined",
         group(R"({"chapterRenderer":{"title":{"runs":[{"text":" Part "},{"text":"  one "},{"x":1}]},"timeRangeStartMillis":0}},)" +
               chapter(10, "  Part\\t two  ")),
         {{0, "Part one"}, {10, "Part two"}}},
        {"elements without a usable start are skipped",
         group(R"({"chapterRenderer":{"title":{"simpleText":"x"},"timeRangeStartMillis":"5"}},)"
               R"({"chapterRenderer":{"title":{"simpleText":"y"},"timeRangeStartMillis":-1}},)"
               R"({"chapterRenderer":{"title":{"simpleText":"z"},"timeRangeStartMillis":1.5}},)"
               R"({"other":1},7,)" + two),
         {{0, "Intro"}, {60000, "Main"}}},
        {"an untitled chapter is dropped before counting",
         group(R"({"chapterRenderer":{"timeRangeStartMillis":0}},)" + chapter(0, "A") + "," + chapter(5, "B")),
         {{0, "A"}, {5, "B"}}},
        {"no chapters member anywhere", R"({"a":[1,{"b":null}]})", {}},
    };
    for (const auto& c : cases) {
        // A parse failure here is a broken case, not a result under test, hence ASSERT.
        const auto value = read_json(c.page_data);
        ASSERT_TRUE(value) << c.name << ": " << value.error();
        EXPECT_EQ(chapters_from_page_data(*value), c.expected) << c.name;
    }
}

// The top-level "K" labels a.chapters, while the nearer "L" labels the deeper group. Groups come
// out in walk order, and the untitled chapter is kept because collecting does no validation.
TEST(PageDataChapters, CollectsGroupsWithTheirLabels) {
    const auto page_data = read_json(R"({"key":"K","a":{"chapters":[)" + chapter(0, "x") +
                                     R"(],"deeper":{"key":"L","chapters":[)" + chapter(1, "") + "]}}}");
    ASSERT_TRUE(page_data);
    std::vector<ChapterGroup> groups;
    collect_chapter_groups(*page_data, std::nullopt, groups);
    EXPECT_EQ(groups, (std::vector<ChapterGroup>{{"K", {{0, "x"}}}, {"L", {{1, ""}}}}));
}

TEST(PageDataChapters, ALongLabelInheritedByManyGroupsIsNotCopied) {
    // 4000 groups under one 1 MiB key: copying the label into each would take gigabytes.
    std::string page_data = R"({"key":")" + std::string(1 << 20, 'k') + R"(","list":[)";
    // Each group has chapters at 0 and 5 ms, so each is valid on its own; the numbered first title
    // shows which group wins.
    for (int i = 0; i < 4000; ++i) {
        if (i > 0) page_data += ",";
        page_data += R"({"x":{"y":)" + group(chapter(0, "A" + std::to_string(i)) + "," + chapter(5, "B")) + "}}";
    }
    page_data += "]}";
    const auto value = read_json(page_data);
    ASSERT_TRUE(value) << value.error();
    std::vector<ChapterGroup> groups;
    collect_chapter_groups(*value, std::nullopt, groups);
    ASSERT_EQ(groups.size(), 4000u);
    // The last group still sees the full 1 MiB label through the pointer-like label member, so
    // sharing did not cut it short.
    EXPECT_EQ(groups.back().label->size(), std::size_t(1) << 20);
    // No group is labelled DESCRIPTION_CHAPTERS, so the first one, A0, wins.
    EXPECT_EQ(chapters_from_page_data(*value), (Chapters{{0, "A0"}, {5, "B"}}));
}

// Stamps take h:mm:ss or m:ss with at most two leading digits, so 1:02:03 and 62:03 both give 3723
// s = 3723000 ms. 99:59:59 is the largest, 359999000 ms. "123:45", one-digit seconds, seconds of
// 60, four fields, a leading +, or a colon right after the stamp all give nothing.
TEST(DescriptionChapters, ReadsTimeStampsAtTheStartOfLines) {
    struct Case {
        std::string line;
        std::optional<Chapter> chapter;
    } cases[] = {
        {"0:00 Intro", Chapter{0, "Intro"}},
        {"\xE2\x80\xA2 0:00 Intro", Chapter{0, "Intro"}},
        {"[0:00] Intro", Chapter{0, "Intro"}},
        {"(0:00) Intro", Chapter{0, "Intro"}},
        {"0:00 - Intro", Chapter{0, "Intro"}},
        {"0:00 \xE2\x80\x93 Intro", Chapter{0, "Intro"}},
        {"0:00 \xE2\x80\x94 Intro", Chapter{0, "Intro"}},
        {"0:00 | Intro", Chapter{0, "Intro"}},
        {"0:00Intro", Chapter{0, "Intro"}},
        {"  * - 0:00   Intro   with   blanks  ", Chapter{0, "Intro with blanks"}},
        {"1:02:03 Part", Chapter{3723000, "Part"}},
        {"62:03 Part", Chapter{3723000, "Part"}},
        {"99:59:59 Last", Chapter{359999000, "Last"}},
        {"5:00", Chapter{300000, ""}},
        {"123:45 x", std::nullopt},
        {"1:2 x", std::nullopt},
        {"0:60 x", std::nullopt},
        {"1:00:00:00 x", std::nullopt},
        {"+0:00 x", std::nullopt},
        {"0:00: Intro", std::nullopt},
        {"12 Intro", std::nullopt},
        {"Intro 0:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> lines{c.line};
        std::span<const std::string_view> rest(lines);
        // The chapter is read from the front of the span, and the span is advanced past what was
        // read.
        EXPECT_EQ(next_description_chapter(rest), c.chapter) << c.line;
        // A lone line is consumed whether or not it held a chapter.
        EXPECT_TRUE(rest.empty());
    }
}

// A description list needs at least three titled chapters, starting at 0, rising, and at least 10
// s apart. Trailing \r is stripped from each line, and lines without stamps are ignored.
TEST(DescriptionChapters, ValidatesTheWholeList) {
    struct Case {
        std::string description;
        Chapters expected;
    } cases[] = {
        {"Links below\n0:00 Intro\n0:10 Two\r\n0:20 Three\nThanks", {{0, "Intro"}, {10000, "Two"}, {20000, "Three"}}},
        {"0:00 A\r\n1:00 B\r\n2:00 C\r", {{0, "A"}, {60000, "B"}, {120000, "C"}}},
        {"0:00 A\n0:05 B\n0:20 C", {}},          // 5 s is under the 10 s gap
        {"0:00 A\n1:00 B", {}},                  // fewer than three
        {"0:00\n1:00 A\n2:00 B\n3:00 C", {}},    // the untitled first one goes; the rest starts at 60 s
        {"0:00 A\n2:00 B\n1:00 C", {}},          // not ascending
        {"no time stamps at all", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(chapters_from_description(c.description), c.expected) << c.description;
}

TEST(ValidateChapters, KeepsOnlyValidListsWhole) {
    // The arguments are a minimum count of 2 and a minimum gap of 10. The untitled 5 is dropped
    // first, leaving 0 and 10, a gap of exactly 10, which passes; a gap of 9 fails.
    EXPECT_EQ(validate_chapters({{0, "a"}, {5, ""}, {10, "b"}}, 2, 10), (Chapters{{0, "a"}, {10, "b"}}));
    EXPECT_EQ(validate_chapters({{0, "a"}, {9, "b"}}, 2, 10), Chapters{});
    EXPECT_EQ(validate_chapters({}, 0, 0), Chapters{});
    // A gap measured near the top of the range must not wrap around.
    EXPECT_EQ(validate_chapters({{0, "a"}, {18446744073709551615ull, "b"}}, 2, 10),
              (Chapters{{0, "a"}, {18446744073709551615ull, "b"}}));
    // A start of 3 after the largest value goes down, so the list fails even though the values
    // near the top of the range are otherwise accepted.
    EXPECT_EQ(validate_chapters({{0, "a"}, {18446744073709551615ull, "b"}, {3, "c"}}, 2, 10), Chapters{});
}

// The two markers are "ytInitialData = " and "\"ytInitialData\":", tried in that order. A later
// marker is used only when an earlier one yields no object. Any failure in the page data, from
// cutting through parsing to validation, falls back to the description.
TEST(FindChapters, PrefersThePageDataAndFallsBackToTheDescription) {
    const std::string page_data = group(chapter(0, "Page") + "," + chapter(500, "Data"));
    const Json player = player_with_description("0:00 D1\n0:10 D2\n0:20 D3");
    const Chapters from_page{{0, "Page"}, {500, "Data"}};
    const Chapters from_description{{0, "D1"}, {10000, "D2"}, {20000, "D3"}};
    struct Case {
        std::string name;
        std::string page;
        Chapters expected;
    } cases[] = {
        {"first marker", "<script>var ytInitialData = " + page_data + ";</script>", from_page},
        {"second marker", R"({"ytInitialData":)" + page_data + "}", from_page},
        {"the first marker wins", "ytInitialData = " + group(chapter(0, "First") + "," + chapter(1, "One")) +
                                      " \"ytInitialData\":" + page_data,
         {{0, "First"}, {1, "One"}}},
        {"the second marker when the first never balances", "\"ytInitialData\":" + page_data + " ytInitialData = {",
         from_page},
        {"page data that does not parse", "ytInitialData = {\"a\":tru}", from_description},
        {"page data with no valid chapters", "ytInitialData = " + group(chapter(0, "Only")), from_description},
        {"page data nested too deep", "ytInitialData = " + [] {
             // 200 nested objects; the expected description fallback shows this page data is
             // rejected for its depth.
             std::string deep;
             for (int i = 0; i < 200; ++i) deep += R"({"a":)";
             return deep + "1" + std::string(200, '}');
         }(),
         from_description},
        {"no page data", "<html></html>", from_description},
    };
    for (const auto& c : cases) EXPECT_EQ(find_chapters(c.page, player), c.expected) << c.name;

    // With neither page data nor a description there are no chapters.
    EXPECT_EQ(find_chapters("", Json()), Chapters{});
    // A shortDescription that is not a string gives no chapters rather than an error.
    EXPECT_EQ(find_chapters("", Json{{"videoDetails", {{"shortDescription", 5}}}}), Chapters{});
}

TEST(FindChapters, ReadsTheFixtureWatchPage) {
    const std::string page =
        testing::read_file(std::filesystem::path(TALLOWEN_SOURCE_DIR) / "tests/captions/fixtures/watch_page.html");
    // An empty player leaves the page data as the only source.
    EXPECT_EQ(find_chapters(page, Json()),
              (Chapters{{0, "Introduction"}, {95000, "Setting up the loom"}, {421000, "Weaving: the first row"}}));
}

TEST(DescriptionChapters, ReadsTheFixtureDescription) {
    const std::string description =
        testing::read_file(std::filesystem::path(TALLOWEN_SOURCE_DIR) / "tests/captions/fixtures/description.txt");
    // 12:05 gives 725000 ms and 1:02:03 gives 3723000 ms. The | inside "Weaving | first row" stays
    // because only leading separators are trimmed.
    EXPECT_EQ(chapters_from_description(description),
              (Chapters{{0, "Intro"}, {90000, "The loom"}, {725000, "Weaving | first row"}, {3723000, "Finishing"}}));
}

TEST(JoinTextFields, JoinsTheTextOfObjectsOnly) {
    // Only string "text" members of object elements count; a numeric text, a bare string and other
    // members are skipped.
    EXPECT_EQ(join_text_fields(Json::parse(R"([{"text":"a"},{"text":1},"text",{"text":"b","x":2}])")), "ab");
    EXPECT_EQ(join_text_fields(Json::array()), "");
    EXPECT_EQ(join_text_fields(Json::object()), "");
}

TEST(ChapterTrims, RemoveOnlyTheirOwnCharacters) {
    // The bullet trim removes only leading space, (, *, -, [ and the bullet character, so a +
    // stays and the stamp "+0:00" is later rejected.
    EXPECT_EQ(trim_chapter_bullets(" (*-[\xE2\x80\xA2 0:00"), "0:00");
    EXPECT_EQ(trim_chapter_bullets("+0:00"), "+0:00");
    // The separator trim stops at the first other character, so the " - " inside the title
    // survives.
    EXPECT_EQ(trim_title_separators(" )-:]\xE2\x80\x93\xE2\x80\x94| Title - x"), "Title - x");
}

}  // namespace
}  // namespace tallowen
