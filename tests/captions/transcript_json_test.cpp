/*
 * Tests read_transcript_json and, through JsonCursor, read_transcript against one baseline
 * transcript. object_form builds the baseline text, and with and without derive variants that
 * differ from it in a single member, so each case isolates one rule. Good cases cover the object
 * and array forms, skipped unknown members, full u64 range and string escapes. Bad cases compare
 * only the start of each message, but every message must end in a line and column. The last tests
 * pin exact positions, read a fixture file and read a transcript nested inside a larger record.
 */
#include "captions/transcript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captions/json_cursor.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// A transcript in object form with `members` spliced in after the required ones.
std::string object_form(const std::string& members = "") {
    // Extra members are appended right after the segments array with no separator, so callers
    // start them with a comma; the segments mix the object form and the two-element array form.
    return R"({"video_id":"dQw4w9WgXcQ","title":"T","channel":"C","length_seconds":212,"language":"en",)"
           R"("auto_generated":true,"segments":[{"start_ms":0,"text":"a"},[1500,"b"]])" +
           members + "}";
}

// The same transcript with one member's value replaced.
std::string with(const std::string& name, const std::string& value) {
    std::string text = object_form();
    const auto at = text.find("\"" + name + "\":");
    // The value starts past the opening quote, the name, the closing quote and the colon: for
    // "title" found at index at, that is at + 5 + 3.
    const auto begin = at + name.size() + 3;
    auto end = begin;
    // Depth counts open brackets and braces so that commas and closers inside a nested value do
    // not end it; the scan stops at the first comma or closer met at depth 0.
    int depth = 0;
    for (; end < text.size(); ++end) {
        const char c = text[end];
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') {
            if (depth == 0) break;
            --depth;
        }
        if (c == ',' && depth == 0) break;
    }
    // The text before the value, the new value, then everything from the separator or closer that
    // ended the old value.
    return text.substr(0, begin) + value + text.substr(end);
}

// Removes the member with its separator: with() marks the value with "@", and the text from the
// member's name up to and including the "@" and one following comma is dropped.
std::string without(const std::string& name) {
    std::string text = object_form();
    const auto at = text.find("\"" + name + "\":");
    // Before at, the marked text matches the baseline, so rest starts at the member's quoted name.
    const std::string rest = with(name, "@").substr(at);
    const auto after = rest.find('@') + 1;
    std::string result = text.substr(0, at) + rest.substr(after + (rest[after] == ',' ? 1 : 0));
    // When the removed member was last, its leading comma is left before the final brace; for
    // segments this turns ...,"auto_generated":true,} into ...,"auto_generated":true}.
    if (result[result.size() - 2] == ',') result.erase(result.size() - 2, 1);
    return result;
}

// The transcript object_form() encodes; chapters are empty because the baseline has no chapters
// member.
const Transcript EXPECTED{"dQw4w9WgXcQ", "T", "C", 212, "en", true, {{0, "a"}, {1500, "b"}}, {}};

TEST(TranscriptJson, ReadsBothFormsSkippingUnknownMembers) {
    struct Case {
        std::string text;
        Transcript expected;
    } cases[] = {
        {object_form(), EXPECTED},
        {object_form(R"(,"chapters":[{"start_ms":0,"title":"Intro"},[60000,"Two"]])"),
         {"dQw4w9WgXcQ", "T", "C", 212, "en", true, {{0, "a"}, {1500, "b"}}, {{0, "Intro"}, {60000, "Two"}}}},
        // Unknown members at every level, whatever their value.
        {object_form(R"(,"extra":{"deep":[1,2,{"x":null}]},"Chapters":null)"), EXPECTED},
        {with("segments", R"([{"start_ms":0,"text":"a","speaker":{"n":1}},{"confidence":0.5,"text":"b","start_ms":1500}])"),
         EXPECTED},
        // Empty language and video id are read unchanged.
        {with("language", R"("")"), {"dQw4w9WgXcQ", "T", "C", 212, "", true, {{0, "a"}, {1500, "b"}}, {}}},
        // The array form, with or without the chapters.
        {R"(["dQw4w9WgXcQ","T","C",212,"en",true,[[0,"a"],[1500,"b"]]])", EXPECTED},
        {R"(["dQw4w9WgXcQ","T","C",212,"en",true,[[0,"a"],[1500,"b"]],[]])", EXPECTED},
        {with("length_seconds", "18446744073709551615"),
         {"dQw4w9WgXcQ", "T", "C", 18446744073709551615ull, "en", true, {{0, "a"}, {1500, "b"}}, {}}},
        {with("video_id", R"("caf\u00e9 \ud83d\ude00 \"q\"\n")"),
         {"caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\"\n", "T", "C", 212, "en", true, {{0, "a"}, {1500, "b"}}, {}}},
    };
    // Each case must read successfully and compare equal as a whole, so a dropped or misread
    // member in either form fails.
    for (const auto& c : cases) {
        const auto read = read_transcript_json(c.text);
        ASSERT_TRUE(read) << c.text << "\n" << read.error();
        EXPECT_EQ(*read, c.expected) << c.text;
    }
}

// Each case breaks one rule, and only the start of the message is compared, so the reported fault
// must be the first one met; 2^64 is reported as a float, not as an overflow.
TEST(TranscriptJson, RefusesWhatBreaksTheRulesNamingTheFirstFaultAndItsPosition) {
    struct Case {
        std::string text;
        std::string message_start;
    } cases[] = {
        {without("title"), "missing field `title`"},
        {without("segments"), "missing field `segments`"},
        {R"({"video_id":"x","video_id":"y"})", "duplicate field `video_id`"},
        {with("segments", R"([{"start_ms":1,"start_ms":2,"text":"a"}])"), "duplicate field `start_ms`"},
        {object_form(R"(,"chapters":null)"), "invalid type: null, expected a sequence"},
        {with("title", "null"), "invalid type: null, expected a string"},
        {with("length_seconds", "1.0"), "invalid type: a floating-point number, expected u64"},
        {with("length_seconds", "1e3"), "invalid type: a floating-point number, expected u64"},
        {with("length_seconds", R"("212")"), "invalid type: a string, expected u64"},
        {with("length_seconds", "-5"), "invalid value: integer `-5`, expected u64"},
        {with("length_seconds", "18446744073709551616"), "invalid type: a floating-point number, expected u64"},
        {with("segments", R"([{"start_ms":0.0,"text":"a"}])"), "invalid type: a floating-point number, expected u64"},
        {with("auto_generated", R"("true")"), "invalid type: a string, expected a boolean"},
        {with("segments", R"({"start_ms":0})"), "invalid type: a map, expected a sequence"},
        {with("segments", R"(["a"])"), "invalid type: a string, expected struct Segment"},
        {with("segments", R"([[0]])"), "invalid length 1, expected struct Segment with 2 elements"},
        {object_form(R"(,"chapters":[[0]])"), "invalid length 1, expected struct Chapter with 2 elements"},
        {R"(["id","T","C",1,"en",true])", "invalid length 6, expected struct Transcript with 8 elements"},
        {"true", "invalid type: a boolean, expected struct Transcript"},
        {object_form() + " x", "trailing characters"},
        {R"({"video_id":"x",})", "trailing comma"},
        {R"({"video_id":"x)", "EOF while parsing a string"},
        {"", "EOF while parsing a value"},
        {"{\"video_id\":\"a\x01\"}", "control character"},
        {"{\"video_id\":\"\xFF\"}", "invalid UTF-8"},
        {std::string(200, '['), "invalid type: a sequence, expected a string"},
        {object_form(R"(,"extra":)" + std::string(200, '[')), "recursion limit exceeded"},
    };
    // The 200 opening brackets at top level fail on the type of the array form's first element
    // before any depth limit is reached; inside a skipped member the same nesting hits the
    // recursion limit.
    for (const auto& c : cases) {
        const auto read = read_transcript_json(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_THAT(read.error(), StartsWith(c.message_start)) << c.text;
        EXPECT_THAT(read.error(), ::testing::ContainsRegex(" at line [0-9]+ column [0-9]+$")) << c.text;
    }
}

TEST(TranscriptJson, PositionsCountLinesAndCharacters) {
    const auto read = read_transcript_json("{\n  \"video_id\": \"\xC3\xA9\",\n  \"title\": 5\n}");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "invalid type: an integer, expected a string at line 3 column 12");

    // The text is 16 characters, and the missing-field position is column 17, just past the
    // closing brace.
    const auto missing = read_transcript_json("{\"video_id\":\"x\"}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `title` at line 1 column 17");
}

TEST(TranscriptJson, ReadsTheFixture) {
    const auto read = read_transcript_json(
        testing::read_file(std::filesystem::path(TALLOWEN_SOURCE_DIR) / "tests/captions/fixtures/transcript.json"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (Transcript{"dQw4w9WgXcQ",
                                 "Weaving on a frame loom",
                                 "Loom Works",
                                 3725,
                                 "en",
                                 false,
                                 {{0, "Welcome back to the workshop."},
                                  {2480, "Today we warp the loom."},
                                  {95000, "First, the caf\xC3\xA9 \"tension\" rod."}},
                                 {{0, "Introduction"}, {95000, "Setting up the loom"}}}));
}

// read_transcript is called with the cursor placed after a key; the "after" member holds a "}"
// inside a string, so skip_value must skip strings to keep the object balanced for finish.
TEST(JsonCursor, ReadsATranscriptInsideALargerRecord) {
    const std::string text = R"({"ok":true,"transcript":)" + object_form() + R"(,"after":[1,{"a":"}"}]})";
    JsonCursor in(text);
    ASSERT_TRUE(in.begin_object("struct JobResult"));
    bool read_one = false;
    while (true) {
        // The outer result fails on a syntax error; an empty inner value means the object has
        // ended.
        auto key = in.next_key();
        ASSERT_TRUE(key) << key.error();
        if (!*key) break;
        if (**key == "transcript") {
            auto transcript = read_transcript(in);
            ASSERT_TRUE(transcript) << transcript.error();
            EXPECT_EQ(*transcript, EXPECTED);
            read_one = true;
        } else {
            ASSERT_TRUE(in.skip_value());
        }
    }
    EXPECT_TRUE(read_one);
    EXPECT_TRUE(in.finish());
}

}  // namespace
}  // namespace tallowen
