#include "captions/timed_text.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tallowen {
namespace {

using Segments = std::vector<Segment>;

std::string fixture(const std::string& name) {
    return testing::read_file(std::filesystem::path(TALLOWEN_SOURCE_DIR) / "tests/captions/fixtures" / name);
}

TEST(TimedTextXml, ParsesElementsTimesEntitiesAndWhiteSpace) {
    struct Case {
        std::string name;
        std::string body;
        Segments expected;
    } cases[] = {
        {"an inner element's own time is not read",
         R"(<p t="1000" d="500">Hello <s t="1200">world</s></p>)", {{1000, "Hello world"}}},
        {"start in seconds", R"(<text start="2.5" dur="3">two and a half</text>)", {{2500, "two and a half"}}},
        {"t that is no number falls back to start", R"(<p t="soon" start="2.5">x</p>)", {{2500, "x"}}},
        {"neither attribute starts at 0", R"(<p d="5">x</p>)", {{0, "x"}}},
        {"start of 1.005 s is 1004 ms", R"(<text start="1.005">x</text>)", {{1004, "x"}}},
        {"t of 1500.7 truncates", R"(<p t="1500.7">x</p>)", {{1500, "x"}}},
        {"negative start gives 0", R"(<text start="-3">x</text>)", {{0, "x"}}},
        {"nan and infinity", R"(<p t="nan">a</p><p t="-inf">b</p><p t="Infinity">c</p>)",
         {{0, "a"}, {0, "b"}, {18446744073709551615ull, "c"}}},
        {"huge start saturates", R"(<text start="1e300">x</text>)", {{18446744073709551615ull, "x"}}},
        {"single-quoted attributes are not found", R"(<p t='1000'>x</p>)", {{0, "x"}}},
        {"the t ending start is no t attribute", R"(<text start="3">x</text>)", {{3000, "x"}}},
        {"t without a closing quote", R"(<p t="12>x</p>)", {{0, "x"}}},
        {"doubly escaped apostrophe", R"(<p t="1">it&amp;#39;s</p>)", {{1, "it's"}}},
        {"&amp; first, the rest once", R"(<p t="1">&amp;amp; &amp;lt; &quot;q&quot; &apos;a&apos; &eacute; &amp</p>)",
         {{1, "&amp; < \"q\" 'a' &eacute; &amp"}}},
        {"white space is folded", "<p t=\"1\">one\ntwo  three\r\tfour\r\n</p>", {{1, "one two three four"}}},
        {"markup and white space only is dropped", R"(<p t="1"><br/> </p><p t="2">kept</p>)", {{2, "kept"}}},
        {"overlapping and unsorted times stay as they stand",
         R"(<p t="5000" d="9000">a</p><p t="1000" d="9000">b</p><p t="1000">c</p>)",
         {{5000, "a"}, {1000, "b"}, {1000, "c"}}},
        {"p elements win when one has text",
         R"(<text start="1">legacy</text><p t="7">new</p>)", {{7, "new"}}},
        {"text elements are read when every p is empty",
         R"(<p t="7"> </p><text start="1">legacy</text>)", {{1000, "legacy"}}},
        {"an opening without > ends the scan, keeping what came before",
         R"(<p t="1">a</p><p t="2">b</p><p t="3")", {{1, "a"}, {2, "b"}}},
        {"an element without its closing text ends the scan", R"(<p t="1">a</p><p t="2">b)", {{1, "a"}}},
        {"<paragraph> is no p element", R"(<paragraph t="1">x</paragraph>)", {}},
        {"invalid UTF-8 is repaired", "<p t=\"1\">caf\xC3 \xFF</p>", {{1, "caf\xEF\xBF\xBD \xEF\xBF\xBD"}}},
        {"Unicode white space is trimmed", "<p t=\"1\">\xE2\x80\x83word\xC2\xA0</p>", {{1, "word"}}},
        {"empty body", "", {}},
        {"a byte order mark before the body", "\xEF\xBB\xBF<p t=\"1\">x</p>", {{1, "x"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_timedtext_xml(c.body), c.expected) << c.name;
}

TEST(TimedTextXml, DecodesReferencesAndDropsTheMarkupTheyReveal) {
    struct Case {
        std::string inner;
        std::string text;
    } cases[] = {
        // Escaped markup goes once decoded, attributes and all.
        {"this is &lt;i&gt;not&lt;/i&gt; it", "this is not it"},
        {"&lt;font color=&quot;#E5E5E5&quot;&gt;so&lt;/font&gt; it goes", "so it goes"},
        {"&amp;lt;b&amp;gt;twice&amp;lt;/b&amp;gt; escaped", "twice escaped"},
        {"&#60;i&#62;by number&#x3C;/i&#x3e;", "by number"},
        // A "<" that no tag can follow is text, raw or escaped; so is a ">" outside a tag.
        {"By the way, 2 < 3 !", "By the way, 2 < 3 !"},
        {"2 &lt; 3 &gt; 1, I &lt;3 it, a&lt;&gt;b", "2 < 3 > 1, I <3 it, a<>b"},
        {"<s>x</s> < y", "x < y"},
        // Numeric references, decimal and hex, give UTF-8.
        {"&#38; &#34; &#39; &#x27; &#X41; &#233; &#xe9; &#x1F600; &#x10FFFF;",
         "& \" ' ' A \xC3\xA9 \xC3\xA9 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        {"a&#10;b&#13;&#9;c &#xA0;", "a b c"},   // white space they name is folded
        // A reference to no character XML allows stays as written.
        {"&#xD800; &#xDFFF; &#0; &#x0; &#1; &#xFFFE; &#x110000; &#1114112; &#99999999999999999999;",
         "&#xD800; &#xDFFF; &#0; &#x0; &#1; &#xFFFE; &#x110000; &#1114112; &#99999999999999999999;"},
        // So does what is no reference at all.
        {"&#; &#x; &#12 &#x2G; &# 38; &#38", "&#; &#x; &#12 &#x2G; &# 38; &#38"},
        // A reference is decoded once: "&#38;lt;" is "&lt;", not "<".
        {"&#38;lt;", "&lt;"},
    };
    for (const auto& c : cases) {
        const std::string body = "<p t=\"5\">" + c.inner + "</p>";
        EXPECT_EQ(parse_timedtext_xml(body), (Segments{{5, c.text}})) << c.inner;
    }
}

TEST(TimedTextXml, ReadsATrackOfEscapedMarkupAfterAByteOrderMark) {
    EXPECT_EQ(parse_timedtext_xml(fixture("track_escaped.xml")),
              (Segments{{0, "this is not it"},
                        {2000, "so the bezels, so"},
                        {4000, "fish & chips, \"fresh\" \xE2\x80\x94 by 2 < 3"},
                        {6000, "&#xD800; &#0; &#1114112; stay"}}));
}

TEST(TimedTextXml, ReadsTheFixtureTrack) {
    const Segments segments = parse_timedtext_xml(fixture("track_srv3.xml"));
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments.front(), (Segment{120, "So today we're going to talk about caf\xC3\xA9 culture"}));
    EXPECT_EQ(segments.back(), (Segment{9000, "Tom & Jerry's \"best\" episode < 2"}));
    EXPECT_EQ(parse_timedtext_xml(fixture("track_legacy.xml")).at(1), (Segment{3420, "and the second line"}));
}

TEST(CaptionEventsJson, ParsesEventsAndSkipsWhatHoldsNoText) {
    struct Case {
        std::string name;
        std::string body;
        Segments expected;
    } cases[] = {
        {"pieces are joined", R"({"events":[{"tStartMs":10,"segs":[{"utf8":"a "},{"utf8":"b"},{"x":1},7]}]})",
         {{10, "a b"}}},
        {"no segs, or only a line feed", R"({"events":[{"tStartMs":1},{"tStartMs":2,"segs":[{"utf8":"\n"}]}]})", {}},
        {"a fractional start starts at 0", R"({"events":[{"tStartMs":1500.0,"segs":[{"utf8":"x"}]}]})", {{0, "x"}}},
        {"negative, string and huge starts start at 0",
         R"({"events":[{"tStartMs":-1,"segs":[{"utf8":"a"}]},{"tStartMs":"5","segs":[{"utf8":"b"}]},)"
         R"({"tStartMs":18446744073709551616,"segs":[{"utf8":"c"}]}]})",
         {{0, "a"}, {0, "b"}, {0, "c"}}},
        {"the largest start", R"({"events":[{"tStartMs":18446744073709551615,"segs":[{"utf8":"x"}]}]})",
         {{18446744073709551615ull, "x"}}},
        {"white space folded, no entity decoding",
         R"({"events":[{"segs":[{"utf8":" a\nb &amp; <i>c</i> "}]}]})", {{0, "a b &amp; <i>c</i>"}}},
        {"carriage returns and doubled blanks", R"({"events":[{"segs":[{"utf8":"bezels, \n"},{"utf8":"so\r\n\tit  goes"}]}]})",
         {{0, "bezels, so it goes"}}},
        {"a byte order mark before the value", "\xEF\xBB\xBF\xEF\xBB\xBF{\"events\":[{\"segs\":[{\"utf8\":\"x\"}]}]}", {{0, "x"}}},
        {"overlapping times stay", R"({"events":[{"tStartMs":900,"segs":[{"utf8":"a"}]},{"tStartMs":100,"segs":[{"utf8":"b"}]}]})",
         {{900, "a"}, {100, "b"}}},
        {"no events member", R"({"wireMagic":"pb3"})", {}},
        {"events that is no array", R"({"events":{"segs":[]}})", {}},
        {"a value of another shape", R"([1,2,3])", {}},
        {"JSON white space around the value", " \n{\"events\":[]}\r\n\t", {}},
        {"a repeated member: the last wins", R"({"events":[],"events":[{"segs":[{"utf8":"x"}]}]})", {{0, "x"}}},
    };
    for (const auto& c : cases) {
        const auto segments = parse_caption_events_json(c.body);
        ASSERT_TRUE(segments) << c.name << ": " << segments.error().to_string();
        EXPECT_EQ(*segments, c.expected) << c.name;
    }
}

TEST(CaptionEventsJson, FailsOnlyWhenTheBodyIsNotOneJsonValue) {
    for (const std::string& body : std::initializer_list<std::string>{"", "{\"events\":[]} trailing", "{\"events\":[", "\xEF\xBB\xBF", " \xEF\xBB\xBF{}", "{\"a\":\"\xFF\"}",
                                   "\xC2\xA0{}", std::string(300, '[') + std::string(300, ']')}) {
        const auto segments = parse_caption_events_json(body);
        ASSERT_FALSE(segments) << body;
        EXPECT_EQ(segments.error().key(), "err.transcript.unparsable");
        ASSERT_TRUE(segments.error().args().contains("error"));
        EXPECT_FALSE(segments.error().args().at("error").empty());
    }
}

TEST(CaptionEventsJson, ReadsTheFixtureTrack) {
    const auto segments = parse_caption_events_json(fixture("track_json3.json"));
    ASSERT_TRUE(segments) << segments.error().to_string();
    EXPECT_EQ(*segments, (Segments{{0, "[Music]"}, {1320, "welcome back everyone"}, {4080, "to the channel caf\xC3\xA9"}}));
}

TEST(JoinUtf8Fields, JoinsOnlyStringPieces) {
    EXPECT_EQ(join_utf8_fields(Json::parse(R"([{"utf8":"a"},{"utf8":1},"b",{"utf8":"c"}])")), "ac");
    EXPECT_EQ(join_utf8_fields(Json::array()), "");
}

}  // namespace
}  // namespace tallowen
