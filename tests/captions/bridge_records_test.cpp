#include "captions/bridge_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tallowen {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string TRANSCRIPT =
    R"({"video_id":"x","title":"T","channel":"C","length_seconds":5,"language":"en","auto_generated":false,)"
    R"("segments":[[0,"a"]]})";

TEST(SentLinkJson, ReadsEveryFormOfTheRecord) {
    struct Case {
        std::string body;
        SentLink expected;
    } cases[] = {
        {R"({"url":"https://youtu.be/x","mode":"captions"})", {"https://youtu.be/x", Mode::captions}},
        {R"({"mode":"distill","extra":[{"a":1}],"url":"u"})", {"u", Mode::distill}},
        {R"({"url":"u","mode":{"distill":null}})", {"u", Mode::distill}},
        {R"(["u","captions"])", {"u", Mode::captions}},
        {" \n{\"url\":\"u\",\"mode\":\"captions\"}\t ", {"u", Mode::captions}},
    };
    for (const auto& c : cases) {
        auto link = parse_sent_link(c.body);
        ASSERT_TRUE(link) << c.body << "\n" << link.error();
        EXPECT_EQ(*link, c.expected) << c.body;
    }
}

TEST(SentLinkJson, RefusesWhatIsNotExactlyTheRecord) {
    struct Case {
        std::string body;
        std::string message;  // how the reader's message begins
    } cases[] = {
        {R"({"url":"u","mode":"Distill"})", "unknown variant `Distill`, expected `captions` or `distill`"},
        {R"({"url":"u","mode":{"video":null}})", "unknown variant `video`"},
        {R"({"url":"u","mode":{"distill":1}})", "invalid type: an integer, expected unit variant"},
        {R"({"url":"u","mode":5})", "invalid type: an integer, expected enum Mode"},
        {R"({"url":"u"})", "missing field `mode`"},
        {R"({"url":null,"mode":"captions"})", "invalid type: null, expected a string"},
        {R"({"url":"a","url":"b","mode":"captions"})", "duplicate field `url`"},
        {R"(["u"])", "invalid length 1, expected struct SentLink with 2 elements"},
        {R"(["u","captions","x"])", "trailing characters"},
        {R"({"url":"u","mode":"captions"} {})", "trailing characters"},
        {"", "EOF while parsing a value"},
        {R"({"url":"u","mode":"captions","deep":)" + std::string(200, '[') + std::string(200, ']') + "}",
         "recursion limit exceeded"},
    };
    for (const auto& c : cases) {
        auto link = parse_sent_link(c.body);
        ASSERT_FALSE(link) << c.body;
        EXPECT_THAT(link.error(), StartsWith(c.message));
        EXPECT_THAT(link.error(), HasSubstr(" at line "));
    }
}

TEST(JobResultJson, ReadsTheAnswerWithOptionalParts) {
    auto full = parse_job_result(R"({"job_id":"j1","ok":true,"transcript":)" + TRANSCRIPT + R"(,"error":null})");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->job_id, "j1");
    ASSERT_TRUE(full->transcript);
    EXPECT_EQ(full->transcript->segments, (std::vector<Segment>{{0, "a"}}));
    EXPECT_FALSE(full->error);

    struct Case {
        std::string body;
        JobResult expected;
    } cases[] = {
        {R"({"ok":false,"job_id":"j2"})", {"j2", false, std::nullopt, std::nullopt}},
        {R"({"job_id":"j2","ok":false,"error":"blocked","transcript":null})", {"j2", false, std::nullopt, "blocked"}},
        {R"(["j3",true])", {"j3", true, std::nullopt, std::nullopt}},
        {R"(["j3",false,null,""])", {"j3", false, std::nullopt, ""}},
    };
    for (const auto& c : cases) {
        auto result = parse_job_result(c.body);
        ASSERT_TRUE(result) << c.body << "\n" << result.error();
        EXPECT_EQ(*result, c.expected) << c.body;
    }

    for (std::string body : {R"({"job_id":"j1"})", R"({"job_id":"j1","ok":true,"ok":false})", R"(["j1"])",
                             R"(["j1",true,null,null,1])", R"({"job_id":"j1","ok":"yes"})",
                             R"({"job_id":"j1","ok":true} [])"})
        EXPECT_FALSE(parse_job_result(body)) << body;
    EXPECT_THAT(parse_job_result(R"(["j1"])").error(),
                StartsWith("invalid length 1, expected struct JobResult with 4 elements"));
}

TEST(BridgeJson, WritesCompactMembersInFieldOrder) {
    EXPECT_EQ(job_json({"j1", "dQw4w9WgXcQ", "https://youtu.be/dQw4w9WgXcQ"}),
              R"({"job_id":"j1","video_id":"dQw4w9WgXcQ","url":"https://youtu.be/dQw4w9WgXcQ"})");
    EXPECT_EQ(status_json({true, 47801, "00ff", false, 71}),
              R"({"listening":true,"port":47801,"pairing_code":"00ff","extension_connected":false,"seconds_since_poll":71})");
    EXPECT_EQ(status_json({}),
              R"({"listening":false,"port":0,"pairing_code":"","extension_connected":false,"seconds_since_poll":null})");
    EXPECT_EQ(refusal_json({"no \"link\"", "bad_link", 400}), R"({"error":"no \"link\"","reason":"bad_link"})");
    EXPECT_EQ(error_json("x"), R"({"error":"x"})");
}

TEST(ExtensionTranscript, IsCleanedLikeOneTheProgramFetched) {
    Transcript sent;
    sent.video_id = "ignored here";
    sent.title = "A\ntitle\twith  breaks";
    sent.channel = "  Chan\x01nel ";
    sent.language = "en\n---";
    sent.segments = {{0, "  one \n two "}, {500, " \t "}, {900, ""}, {1000, "three"}};
    sent.chapters = {{0, "Intro\n"}, {60'000, "Main"}};

    const auto [cleaned, cuts] = clean_extension_transcript(sent);
    EXPECT_FALSE(cuts.any());
    EXPECT_EQ(cleaned.title, "A title with breaks");
    EXPECT_EQ(cleaned.channel, "Chan nel");
    EXPECT_EQ(cleaned.language, "en ---");
    EXPECT_EQ(cleaned.segments, (std::vector<Segment>{{0, "one two"}, {1000, "three"}}));
    EXPECT_EQ(cleaned.chapters, (std::vector<Chapter>{{0, "Intro"}, {60'000, "Main"}}));
}

TEST(ExtensionTranscript, KeepsOnlyChaptersThatValidate) {
    const std::vector<std::vector<Chapter>> refused = {
        {{0, "only one"}},
        {{5'000, "late start"}, {60'000, "b"}},
        {{0, "a"}, {60'000, "b"}, {30'000, "backwards"}},
    };
    for (const auto& chapters : refused) {
        Transcript sent;
        sent.segments = {{0, "x"}};
        sent.chapters = chapters;
        EXPECT_TRUE(clean_extension_transcript(sent).transcript.chapters.empty()) << chapters.front().title;
    }
}

TEST(ExtensionTranscript, CapsCountsAndSizesAtCharacterBoundaries) {
    const ExtensionTranscriptLimits limits{.segments = 3,
                                           .segment_bytes = 5,
                                           .title_bytes = 4,
                                           .channel_bytes = 3,
                                           .language_bytes = 5,
                                           .chapters = 2,
                                           .chapter_title_bytes = 2};
    Transcript sent;
    sent.title = "abc\xC3\xA9z";  // "é" would straddle the fourth byte
    sent.channel = "abcdef";
    sent.language = "en-GB-oxendict";
    sent.segments = {{0, "  "}, {1, "hello world"}, {2, "b"}, {3, "c"}, {4, "d"}};
    sent.chapters = {{0, "first"}, {10, "second"}, {20, "third"}};

    const auto [cleaned, cuts] = clean_extension_transcript(sent, limits);
    EXPECT_EQ(cleaned.title, "abc");
    EXPECT_EQ(cleaned.channel, "abc");
    EXPECT_EQ(cleaned.language, "?");
    EXPECT_EQ(cleaned.segments, (std::vector<Segment>{{1, "hello"}, {2, "b"}, {3, "c"}}));
    EXPECT_EQ(cleaned.chapters, (std::vector<Chapter>{{0, "fi"}, {10, "se"}}));
    // Title 3, channel 3, chapter titles 3 and 4.
    EXPECT_EQ(cuts, (TranscriptCuts{.segments_dropped = 1,
                                    .segment_bytes_cut = 6,
                                    .segments_shortened = 1,
                                    .chapters_dropped = 1,
                                    .other_bytes_cut = 13}));
    EXPECT_EQ(describe_cuts(cuts, limits),
              "1 segment past the first 3 dropped; 6 bytes cut from 1 segment text longer than 5 bytes; 1 chapter "
              "past the first 2 dropped; 13 bytes cut from the title, channel or chapter titles");
    EXPECT_EQ(describe_cuts({.segments_dropped = 2, .segment_bytes_cut = 1, .segments_shortened = 1}, limits),
              "2 segments past the first 3 dropped; 1 byte cut from 1 segment text longer than 5 bytes");
}

TEST(ExtensionError, StaysOneLineOfAtMostOneKibibyte) {
    EXPECT_EQ(clean_extension_error("blocked\nby the site"), "blocked by the site");
    EXPECT_EQ(clean_extension_error(""), "");
    std::string many(2000, 'a');
    many += "\xC3\xA9";
    EXPECT_EQ(clean_extension_error(many).size(), MAX_EXTENSION_ERROR_BYTES);
    const std::string straddling = std::string(MAX_EXTENSION_ERROR_BYTES - 1, 'a') + "\xC3\xA9";
    EXPECT_EQ(clean_extension_error(straddling), std::string(MAX_EXTENSION_ERROR_BYTES - 1, 'a'));
    EXPECT_THAT(clean_extension_error(std::string(3000, 'b')), EndsWith("b"));
}

}  // namespace
}  // namespace tallowen
