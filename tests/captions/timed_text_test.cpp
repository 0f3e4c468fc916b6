/*
 * Tests the timed-text XML reader and the caption-events JSON reader against tables of bodies,
 * each paired with the exact segments, or the failure, it must give. The JSON reader is also held
 * to reference::parse_caption_events_json, a reader that walks a value tree.
 * expect_same_as_value_tree makes that comparison on hand-written cases, the fixture track, every
 * fuzz seed and 20000 bodies that EventBodies generates from a fixed seed. Fixtures are read from
 * under TALLOWEN_SOURCE_DIR, which the build must define.
 */
#include "captions/timed_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>

#include "captions/caption_events_reference.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

using Segments = std::vector<Segment>;

// The name is taken relative to tests/captions/fixtures in the source tree, not the build tree.
std::string fixture(const std::string& name) {
    return testing::read_file(std::filesystem::path(TALLOWEN_SOURCE_DIR) / "tests/captions/fixtures" / name);
}

// Segments compare as whole vectors, so order matters: the reader keeps document order and neither
// sorts nor merges. "1.005 s is 1004 ms" holds because 1.005 as a double lies just below 1.005, so
// times 1000 it is 1004.99… and truncation gives 1004. Starts past the range saturate to
// 18446744073709551615, the largest 64-bit unsigned value.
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
    // The case name goes into the failure message, so a failing row can be told apart from the
    // others.
    for (const auto& c : cases) EXPECT_EQ(parse_timedtext_xml(c.body), c.expected) << c.name;
}

// Each inner text is wrapped in one p element at t=5, so these cases test only how element text is
// decoded and stripped. Decoding happens once: "&#38;lt;" becomes "&lt;", and the result is not
// decoded again.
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
        // Once decoded, a "<" is markup only where it opens a whole tag: a
        // name, attributes written name=value, and its ">".
        {"x&lt;y", "x<y"},
        {"is a &lt;b and b &gt; c?", "is a <b and b > c?"},
        {"&lt;b&gt;so&lt;/b&gt; x&lt;y", "so x<y"},
        {"&lt;font color=#E5E5E5 face='Arial'&gt;bare&lt;/font&gt; and quoted", "bare and quoted"},
        {"a&lt;br/&gt;b&lt;br /&gt;c", "abc"},
        {"&lt;i x&gt; &lt;/i y&gt; &lt;i x=&quot;1&gt;", "<i x> </i y> <i x=\"1>"},
        {"x <y", "x <y"},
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
        // The wrapper fixes the start at 5, so any difference in the expected segment comes from
        // the text alone.
        const std::string body = "<p t=\"5\">" + c.inner + "</p>";
        EXPECT_EQ(parse_timedtext_xml(body), (Segments{{5, c.text}})) << c.inner;
    }
}

// The expected segments show escaped markup dropped, entities decoded, and references to
// characters that XML does not allow left as written, after a leading byte order mark.
TEST(TimedTextXml, ReadsATrackOfEscapedMarkupAfterAByteOrderMark) {
    EXPECT_EQ(parse_timedtext_xml(fixture("track_escaped.xml")),
              (Segments{{0, "this is not it"},
                        {2000, "so the bezels, so"},
                        {4000, "fish & chips, \"fresh\" \xE2\x80\x94 by 2 < 3"},
                        {6000, "&#xD800; &#0; &#1114112; stay"}}));
}

// Only the ends of the first track and one line of the second are pinned. The size assertion stops
// the test before front() and back() could be reached on a short result.
TEST(TimedTextXml, ReadsTheFixtureTrack) {
    const Segments segments = parse_timedtext_xml(fixture("track_srv3.xml"));
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments.front(), (Segment{120, "So today we're going to talk about caf\xC3\xA9 culture"}));
    EXPECT_EQ(segments.back(), (Segment{9000, "Tom & Jerry's \"best\" episode < 2"}));
    // at(1) throws when fewer than two segments come back, so a short legacy result fails the test
    // and does not read out of range.
    EXPECT_EQ(parse_timedtext_xml(fixture("track_legacy.xml")).at(1), (Segment{3420, "and the second line"}));
}

// In every case here the body parses. Some bodies hold no text and give no segments, and they must
// not give an error. A tStartMs counts only as a nonnegative integer that fits in 64 bits. 1500.0,
// -1, "5" and 18446744073709551616 all start at 0.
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
        // The assertion ends the test before *segments would be read from an error result.
        ASSERT_TRUE(segments) << c.name << ": " << segments.error().to_string();
        EXPECT_EQ(*segments, c.expected) << c.name;
    }
}

// Each body must fail with the key err.transcript.unparsable and a non-empty "error" argument. A
// byte order mark is accepted only at the very start, so one after a space fails. 300 nested
// arrays go past the 128 levels that the value-tree test shows to be the limit.
TEST(CaptionEventsJson, FailsOnlyWhenTheBodyIsNotOneJsonValue) {
    for (const std::string& body : std::initializer_list<std::string>{"", "{\"events\":[]} trailing", "{\"events\":[", "\xEF\xBB\xBF", " \xEF\xBB\xBF{}", "{\"a\":\"\xFF\"}",
                                   "\xC2\xA0{}", std::string(300, '[') + std::string(300, ']')}) {
        const auto segments = parse_caption_events_json(body);
        // The body is streamed into the message so the failing row can be seen, bytes and all.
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

// A piece counts only if it is an object whose utf8 is a string. Here the number 1 and the bare
// "b" are skipped, and an empty segs gives no segment.
TEST(CaptionEventsJson, JoinsOnlyStringPieces) {
    EXPECT_EQ(*parse_caption_events_json(R"({"events":[{"segs":[{"utf8":"a"},{"utf8":1},"b",{"utf8":"c"}]}]})"),
              (Segments{{0, "ac"}}));
    EXPECT_EQ(*parse_caption_events_json(R"({"events":[{"segs":[]}]})"), Segments{});
}

// Both readers' answers, side by side, for a failure message that shows the body.
std::string describe(const std::expected<Segments, KeyedText>& answer) {
    // An error is shown by its keyed text. Segments are shown as a count, then "[start text]" for
    // each, so two differing answers can be read side by side.
    if (!answer) return "error " + answer.error().to_string();
    std::string out = std::to_string(answer->size()) + " segments:";
    for (const auto& segment : *answer) out += " [" + std::to_string(segment.start_ms) + " " + segment.text + "]";
    return out;
}

// EXPECT_EQ on the two std::expected values compares the errors too. The streaming reader must
// therefore fail with the same keyed text as the value-tree reader, not merely fail as well.
void expect_same_as_value_tree(const std::string& body, const std::string& what) {
    const auto streamed = parse_caption_events_json(body);
    const auto walked = reference::parse_caption_events_json(body);
    EXPECT_EQ(streamed, walked) << what << "\nbody: " << body << "\nstreamed: " << describe(streamed)
                                << "\nwalked: " << describe(walked);
}

TEST(CaptionEventsJson, RepeatedMembersAndOtherShapesAsInAValueTree) {
    // 126 arrays, then the object, then its events array make 128 levels, which still read. The
    // "129 levels deep" case wraps one more array and must fail.
    const std::string deep = std::string(126, '[') + "{\"events\":[]}" + std::string(126, ']');
    struct Case {
        std::string name;
        std::string body;
        // An empty optional means the body must fail.
        std::optional<Segments> expected;  // nothing: the body fails
    } cases[] = {
        {"the last events counts even when it is no array", R"({"events":[{"segs":[{"utf8":"x"}]}],"events":7})",
         Segments{}},
        {"the last segs counts", R"({"events":[{"segs":[{"utf8":"a"}],"tStartMs":5,"segs":[{"utf8":"b"}]}]})",
         Segments{{5, "b"}}},
        {"a last segs of another shape drops the event", R"({"events":[{"segs":[{"utf8":"a"}],"segs":{}}]})",
         Segments{}},
        {"the last start counts", R"({"events":[{"tStartMs":5,"segs":[{"utf8":"a"}],"tStartMs":"7"}]})",
         Segments{{0, "a"}}},
        {"the last utf8 of a piece counts",
         R"({"events":[{"segs":[{"utf8":"a","utf8":"b"},{"utf8":"c","utf8":null},{"utf8":1,"utf8":"d"}]}]})",
         Segments{{0, "bd"}}},
        {"escaped names are the same names", R"({"ev\u0065nts":[{"s\u0065gs":[{"utf\u0038":"\u00e9\ud83d\ude00"}]}]})",
         Segments{{0, "\xC3\xA9\xF0\x9F\x98\x80"}}},
        {"events deeper than the top are not read", R"({"x":{"events":[{"segs":[{"utf8":"a"}]}]}})", Segments{}},
        {"a start of minus zero", R"({"events":[{"tStartMs":-0,"segs":[{"utf8":"a"}]}]})", Segments{{0, "a"}}},
        {"an exponent starts at 0", R"({"events":[{"tStartMs":1e3,"segs":[{"utf8":"a"}]}]})", Segments{{0, "a"}}},
        {"Arabic and wide spaces", "{\"events\":[{\"segs\":[{\"utf8\":\"\u3000\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7\u2028\xC2\xA0\xD9\x8B\"}]}]}",
         Segments{{0, "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD9\x8B"}}},
        {"128 levels deep", deep, Segments{}},
        {"129 levels deep", "[" + deep + "]", std::nullopt},
        {"a number too large for a double, anywhere", R"({"events":[],"x":[1e309]})", std::nullopt},
        {"a negative one too", R"({"events":[{"tStartMs":-1.8e308}]})", std::nullopt},
        {"an integer of 310 digits", "[1" + std::string(309, '0') + "]", std::nullopt},
        {"an integer of 309 digits reads", "[1" + std::string(308, '0') + "]", Segments{}},
        {"the largest double reads", "[1.7976931348623157e308, 0.00017976931348623157e312]", Segments{}},
        {"a tiny number reads as zero", "[1e-400, -1e-99999999999999999999, 0e99999]", Segments{}},
        {"many digits with a negative exponent", "[1" + std::string(400, '0') + "e-100, 1" + std::string(400, '0') + "e-400]",
         Segments{}},
        {"digits after the point with a large exponent", "[0.00001e314]", std::nullopt},
        {"a NUL byte after the value", std::string("{\"events\":[]}") + '\0' + " trailing", std::nullopt},
        {"a NUL byte inside the value", std::string("{\"events\":[") + '\0' + "]}", std::nullopt},
    };
    // Each case is checked against its expected result first, then against the value-tree reader.
    // A failing case is therefore held to the same error as well.
    for (const auto& c : cases) {
        const auto segments = parse_caption_events_json(c.body);
        // Stops at the first wrong outcome, since *segments below would read an error result. The
        // numeric cases bound the range: 1 followed by 309 zeros is 1e309, past the largest
        // double, and fails, while 308 zeros give 1e308 and read.
        ASSERT_EQ(segments.has_value(), c.expected.has_value()) << c.name << ": " << describe(segments);
        if (c.expected) {
            EXPECT_EQ(*segments, *c.expected) << c.name;
        }
        expect_same_as_value_tree(c.body, c.name);
    }
}

// The fixture goes first and every file in the seed folder follows, in whatever order the
// directory gives. Each file is compared on its own, so that order does not matter.
TEST(CaptionEventsJson, StreamsTheFixturesAndTheFuzzCorpusAsTheValueTreeReads) {
    std::vector<std::filesystem::path> files = {std::filesystem::path(TALLOWEN_SOURCE_DIR) /
                                                "tests/captions/fixtures/track_json3.json"};
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(TALLOWEN_SOURCE_DIR) / "fuzz/seeds/caption_events"))
        files.push_back(entry.path());
    // Fails if the seed folder is empty, which would otherwise let the test pass having compared
    // only the fixture.
    ASSERT_GT(files.size(), 1u);
    for (const auto& file : files) expect_same_as_value_tree(testing::read_file(file), file.filename());
}

// Event tracks of random shape, then cut, spliced and corrupted: the readers
// must agree on every one, errors included.
class EventBodies {
public:
    // A fixed seed replays the same engine sequence. std::uniform_int_distribution is left to each
    // standard library, though, so the exact bodies can differ between libraries.
    explicit EventBodies(unsigned seed) : random_(seed) {}

    // Draws a byte order mark, space, a track and space. It then applies one of six branches: 0
    // truncates, 1 inserts a token, 2 erases one to three bytes, 3 overwrites one byte, and 4 and
    // 5 leave the body whole, about a third of the time.
    std::string next() {
        std::string body = pick(BYTE_ORDER_MARKS) + space() + track() + space();
        switch (below(6)) {
        // below(size + 1) can return size itself, so a cut may leave the whole body. Erasing at
        // size is allowed and removes nothing.
        case 0: body.resize(below(body.size() + 1)); break;
        case 1: body.insert(below(body.size() + 1), pick(TOKENS)); break;
        case 2: body.erase(below(body.size() + 1), 1 + below(3)); break;
        case 3:
            // below(0) would wrap n - 1 to the largest size_t, so an empty body is left as it is.
            if (!body.empty()) body[below(body.size())] = char(below(256));
            break;
        default: break;
        }
        return body;
    }

private:
    // Repeated entries weight the draw: three picks in five give no mark, and SPACES gives nothing
    // two times in five.
    static constexpr std::string_view BYTE_ORDER_MARKS[] = {"", "", "", "\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF"};
    static constexpr std::string_view SPACES[] = {"", "", " ", "\n", "\r\n\t "};
    // These mix integers, a fraction, exponents, values just past the 64-bit ranges, and values
    // that are not numbers, so every start rule is reached.
    static constexpr std::string_view NUMBERS[] = {
        "0", "1320", "-1", "-0", "1.5", "1e3", "2E-2", "18446744073709551615", "18446744073709551616",
        "-9223372036854775809", "1e-400", "true", "null", "\"5\""};
    static constexpr std::string_view TEXTS[] = {
        "\"a \"", "\"welcome back\"", "\"\\n\"", "\"caf\\u00e9\"", "\"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7\"",
        "\"\xE2\x80\xA8\xE3\x80\x80 x\"", "\"\\ud83d\\ude00\"", "\"tab\\tand\\r\\n\"", "\"<i>&amp;</i>\"",
        "\"\"", "7", "null", "[\"a\"]"};
    // Each breaks the body wherever it stands.
    static constexpr std::string_view FAULTS[] = {
        "1e400", "-1e400", "01", "1.", "-", "\"\xFF\"", "\"\x01\"", "\"\xED\xA0\x80\"", "\"\\ud83d\"", "\xC2\xA0"};
    // std::string_view("\0", 1) holds one NUL byte. A plain "\0" would give an empty view.
    static constexpr std::string_view TOKENS[] = {
        "{", "}", "[", "]", ",", ":", "\"", "\\", "\"events\"", "\"segs\"", "\"utf8\"", "\"tStartMs\"",
        "\xEF\xBB\xBF", std::string_view("\0", 1), "1e999", "tru", "nul", "\xC3", "/*x*/", "\xD9\x85", "\xC2\xA0"};

    // Uniform over 0 to n - 1, so n must be positive.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    // One of `choices`, now and then a fault instead.
    template <std::size_t N>
    std::string pick(const std::string_view (&choices)[N]) {
        // One draw in 400 gives a fault instead. space() draws through here too, so faults can
        // also land where white space goes.
        if (below(400) == 0) return std::string(FAULTS[below(std::size(FAULTS))]);
        return std::string(choices[below(N)]);
    }
    std::string space() { return pick(SPACES); }

    // Members in random order, some repeated, some unknown.
    template <class Value>
    std::string object(std::initializer_list<std::string_view> names, Value value) {
        // Zero to four members, named by draws with replacement, so members repeat and an empty
        // object "{ }" is possible. A name listed twice has double odds. The callback gets the
        // name to choose the shape of the value.
        std::string out = "{" + space();
        const std::size_t count = below(5);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view name = names.begin()[below(names.size())];
            if (i > 0) out += "," + space();
            out += "\"" + std::string(name) + "\"" + space() + ":" + space() + value(name) + space();
        }
        return out + "}";
    }
    template <class Item>
    std::string array(std::size_t most, Item item) {
        // Zero to `most` items, with space after each comma and around the brackets.
        std::string out = "[" + space();
        const std::size_t count = below(most + 1);
        for (std::size_t i = 0; i < count; ++i) out += (i > 0 ? "," + space() : "") + item();
        return out + space() + "]";
    }

    // One piece in six is a bare value instead of an object. Such pieces and numeric utf8 values
    // are what the reader must skip.
    std::string piece() {
        if (below(6) == 0) return pick(TEXTS);
        return object({"utf8", "utf8", "tOffsetMs", "acAsrConf"},
                      [&](std::string_view name) { return name == "utf8" ? pick(TEXTS) : pick(NUMBERS); });
    }
    // One event in eight is a bare value, and one segs in eight is a text instead of an array.
    std::string event() {
        if (below(8) == 0) return pick(NUMBERS);
        return object({"tStartMs", "segs", "segs", "dDurationMs", "wWinId", "aAppend"}, [&](std::string_view name) {
            if (name == "segs") return below(8) == 0 ? pick(TEXTS) : array(4, [&] { return piece(); });
            return pick(NUMBERS);
        });
    }
    std::string track() {
        // One track in ten is a top-level array, which holds no events member at the top.
        if (below(10) == 0) return array(3, [&] { return event(); });
        return object({"events", "events", "wireMagic", "pens"}, [&](std::string_view name) {
            if (name == "events") return below(8) == 0 ? pick(TEXTS) : array(6, [&] { return event(); });
            // Other members get texts or arrays of small objects, so unknown members of every
            // shape sit between the events members.
            return below(2) == 0 ? pick(TEXTS) : array(2, [&] { return object({"mhModeHint"}, [&](auto) { return pick(NUMBERS); }); });
        });
    }

    std::mt19937 random_;
};

// Both readers must agree on each of 20000 bodies from seed 17. The loop stops at the first
// failure so one fault does not flood the output.
TEST(CaptionEventsJson, StreamsGeneratedBodiesAsTheValueTreeReads) {
    EventBodies bodies(17);
    std::size_t read = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string body = bodies.next();
        expect_same_as_value_tree(body, "body " + std::to_string(i));
        // has_value() counts as 1 or 0, so read ends as the number of bodies that parsed.
        read += parse_caption_events_json(body).has_value();
        if (HasFailure()) break;
    }
    // The bodies exercise both roads: many read, many fail.
    EXPECT_GT(read, 2000u);
    // Together with the bound above, this needs between 10% and 90% of the bodies to read. It
    // fails if the generator drifts to mostly broken or mostly clean bodies.
    EXPECT_LT(read, 18000u);
}

}  // namespace
}  // namespace tallowen
