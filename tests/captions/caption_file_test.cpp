/*
 * Tests the caption-file reader. It decides whether a file or paste is timed cues (SubRip or
 * WebVTT) or plain text, reads cue start times, and strips markup and entities from cue lines. It
 * also collapses roll-up captions into one segment for each new line, splits plain text into
 * paragraphs, and builds a Transcript titled by the file stem. Table cases pin exact outputs.
 * Randomised rounds with fixed seeds compare the real functions with simple reference loops, and
 * check that mixed line ends give the same segments as their normalised copy.
 */
#include "captions/caption_file.h"

#include <gtest/gtest.h>

#include <random>

#include "captions/caption_text.h"
#include "core/opened.h"
#include "core/text.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

using Segments = std::vector<Segment>;

// The fixture path is built from TALLOWEN_SOURCE_DIR, so it does not depend on the working
// directory the tests run in.
std::string fixture(const std::string& name) {
    return testing::read_file(std::filesystem::path(TALLOWEN_SOURCE_DIR) / "tests/captions/fixtures" / name);
}

// The UTF-8 byte order mark. The cases below allow one or two of them at the start.
const std::string BOM = "\xEF\xBB\xBF";

// A name ending in .vtt or .srt, in any case, is timed whatever its text. Otherwise the text is
// timed if, after any byte order marks, it starts with the exact word WEBVTT, or if its first
// non-blank line is a cue number followed by a line with an arrow. That cue number may carry a '+'
// and must fit in 32 bits, so 4294967295 passes and 4294967296 fails.
TEST(CaptionFile, TellsTimedTextFromPlainText) {
    const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\nHello\n";
    struct Case {
        std::string name;
        std::string text;
        bool timed;
    } cases[] = {
        {"notes.TXT", srt, true},                            // a cue number, then a time line
        {"notes.txt", BOM + "WEBVTT\n\n", true},
        {"notes.txt", BOM + BOM + "WEBVTT - title\n", true},
        {"notes.txt", "webvtt\n", false},                     // exact case only
        {"notes.txt", " WEBVTT\n", false},
        {"talk.VTT", "anything", true},
        {"talk.Srt", "anything", true},
        {"talk.srt.txt", "anything", false},
        {"notes.txt", "\n\n  \n7\n\n00:01.000 --> 00:02.000\n", true},   // blank lines are skipped
        {"notes.txt", "+7\n00:01.000 --> 00:02.000\n", true},
        {"notes.txt", "4294967295\n00:01.000 --> 00:02.000\n", true},    // the largest 32-bit number
        {"notes.txt", "4294967296\n00:01.000 --> 00:02.000\n", false},   // one more
        {"notes.txt", "-1\n00:01.000 --> 00:02.000\n", false},
        {"notes.txt", "1\nno arrow here\n", false},
        {"notes.txt", "1\n", false},
        {"notes.txt", BOM + "1\n00:01.000 --> 00:02.000\n", true},
        {"notes.txt", "Just words.\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_timed_caption(c.name, c.text), c.timed) << c.name << ": " << c.text;
}

// A time has two or three colon-separated pieces, each trimmed, so 01:02.5 is 62500. The fraction
// after '.' or ',' keeps its first three digits as milliseconds: "5" gives 500, "05" gives 50 and
// "2345" gives 234. Minutes are not range-checked, so 1:61:00 is 3600000 + 3660000 = 7260000. The
// largest time, 5124095576030 h 25 min 51.615 s, is exactly 18446744073709551615 ms, and one
// millisecond more gives no time.
TEST(CaptionFile, ReadsCueStartTimes) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> ms;
    } cases[] = {
        {"00:01.5", 1500},
        {"01:02.5", 62500},
        {"1:02:03,04", 3723040},
        {"00:00:01.2345", 1234},   // cut to three digits, not rounded
        {"00:00:01.05", 1050},
        {"00:00:01", 1000},
        {" 00:00:05.000 ", 5000},
        {"1:61:00", 7260000},      // not range-checked
        {"00: 01 :02.000", 62000}, // pieces are trimmed
        {"00:00:01.x", std::nullopt},
        {"00:00:01.", 1000},
        {"5", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"::", std::nullopt},
        {"a:b", std::nullopt},
        {"-1:00", std::nullopt},
        {"+1:00", 60000},
        {"", std::nullopt},
        // Checked arithmetic: a time that does not fit is no time, never a wrapped one.
        {"5124095576030:25:51.615", 18446744073709551615ull},
        {"5124095576030:25:51.616", std::nullopt},
        {"18446744073709551615:00", std::nullopt},
        {"0:18446744073709551616", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_cue_start(c.text), c.ms) << c.text;
}

// A '<' starts a tag only if a '>' follows later on the line and what comes after the '<' can
// start a tag. A '{' hides everything up to its '}'. Entities are decoded once, after markup is
// removed, and only &amp;, &lt;, &gt; and &nbsp; are decoded, so &quot; and &#39; stay as written.
TEST(CaptionFile, CleansCueLines) {
    struct Case {
        std::string line;
        std::string clean;
    } cases[] = {
        {"<v Roger>Hello</v> {\\an8}world", "Hello world"},
        {"<i>Hello</i>   there", "Hello there"},
        {"a > b", "a > b"},                         // a lone ">" turns nothing off
        {"a } b", "a } b"},
        {"{open <b>bold}</b> after", "after"},
        {"&amp;lt;", "<"},                          // "&lt;" is replaced after "&amp;"
        {"&amp;amp;", "&amp;"},                     // each replacement makes one pass
        {"fish&nbsp;&amp;&nbsp;chips &quot;x&quot; &#39;", "fish & chips &quot;x&quot; &#39;"},
        {"\xE2\x80\x83 spaced \xC2\xA0 out ", "spaced out"},
        // A "<" opens a tag only where a tag can follow: a letter, "/" or a time stamp.
        {"By the way, 2 < 3 !", "By the way, 2 < 3 !"},
        {"I <3 you, 1 <= 2, a<>b", "I <3 you, 1 <= 2, a<>b"},
        {"a < b > c", "a < b > c"},
        {"<c.yellow>yellow</c> and <v.loud Ann>Ann</v>", "yellow and Ann"},
        {"tomatoes<00:00:02.100><c> early</c><1:00:02.400><c> on</c>", "tomatoes early on"},
        {"<12:30 later", "<12:30 later"},           // no ">": no time stamp
        // A "<" with no ">" after it on the line opens nothing: the rest of the line is text.
        {"if a <b then", "if a <b then"},
        {"x<y", "x<y"},
        {"<i>so</i> x<y", "so x<y"},
        {"if a <b then > c", "if a c"},             // a letter and a later ">": a tag
    };
    for (const auto& c : cases) EXPECT_EQ(clean_cue_line(c.line), c.clean) << c.line;
}

// Cue lines cleaned one character at a time, the measure of the cleaning
// that copies plain runs whole.
std::string clean_cue_line_by_character(std::string_view line) {
    std::string kept;
    bool in_tag = false, in_brace = false;
    // A '>' or '}' ends only a tag or brace that is open, and otherwise it is kept as text.
    // Because entities are decoded after the markup is gone, "&lt;i&gt;" ends as literal text and
    // not as a tag.
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const bool closed_later = line.find('>', i) != std::string_view::npos;
        const TagStart opens = c == '<' && closed_later ? tag_start(line.substr(i + 1)) : TagStart::none;
        if (opens != TagStart::none) in_tag = true;
        else if (c == '>' && in_tag) in_tag = false;
        else if (c == '{') in_brace = true;
        else if (c == '}' && in_brace) in_brace = false;
        else if (!in_tag && !in_brace) kept += c;
    }
    // &amp; is replaced before &lt;, so "&amp;lt;" first becomes "&lt;" and then "<".
    for (const auto& [from, to] : {std::pair{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", " "}})
        replace_all(kept, from, to);
    return fold_whitespace(kept);
}

// `count` pieces drawn at random.
template <std::size_t N>
std::string random_text(std::mt19937& random, const std::string_view (&pieces)[N], int count) {
    std::string text;
    // Pieces are drawn uniformly and with replacement. N is taken from the array's size.
    for (int i = 0; i < count; ++i) text += pieces[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
    return text;
}

// Times in the shape tools write ("01:02:03,500", "02:03.500") are read at
// once; a leading blank sends any time to the general reading, which must
// give the same, for those shapes and for every near miss of them.
TEST(CaptionFile, ReadsCommonCueStartsAsTheGeneralReadingDoes) {
    // A trailing blank keeps the common shape: 1 h 2 min 3.5 s is 3723500. For 99:59.999, 99 ×
    // 60000 + 59999 = 5999999.
    EXPECT_EQ(parse_cue_start("01:02:03,500 "), 3723500u);
    EXPECT_EQ(parse_cue_start("99:59.999\t"), 5999999u);
    // A change may replace a character with nothing (dropping it), with two characters (doubling
    // it), with a separator, with a blank, with a letter, or with a multi-byte sequence.
    static constexpr std::string_view CHANGES[] = {"0", "7", "9", ":", ".", ",", " ", "\t", "+", "x", "", "12", "\xC2\xA0"};
    std::mt19937 random(5);
    const auto digits = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += char('0' + std::uniform_int_distribution<int>(0, 9)(random));
        return text;
    };
    // Odd rounds use ',' and even rounds use '.'. Two rounds in three get an hours piece, one in
    // five gets trailing blanks, and three in four get one change.
    for (int round = 0; round < 20000; ++round) {
        const char separator = round % 2 ? ',' : '.';
        std::string time = (round % 3 ? digits(2) + ":" : "") + digits(2) + ":" + digits(2) + separator + digits(3);
        if (round % 5 == 0) time += round % 10 ? " " : " \t ";
        if (round % 4 != 0) {  // one character changed, dropped or doubled
            const auto at = std::uniform_int_distribution<std::size_t>(0, time.size() - 1)(random);
            time.replace(at, 1, CHANGES[std::uniform_int_distribution<std::size_t>(0, std::size(CHANGES) - 1)(random)]);
        }
        ASSERT_EQ(parse_cue_start(time), parse_cue_start(" " + time)) << ::testing::PrintToString(time);
    }
}

TEST(CaptionFile, CleansCueLinesAsACharacterLoopWould) {
    static constexpr std::string_view PIECES[] = {
        "word", " ", "\t", "<i>", "</i>", "<c.yellow>", "<v Ann>", "<00:00:02.100>", "<1:02>", "<3", "<", ">", "{",
        "}", "{\\an8}", "&amp;", "&lt;", "&nbsp;", "&", "\xC2\xA0", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "\xFF", "\xE2\x80"};
    std::mt19937 random(8);
    for (int round = 0; round < 5000; ++round) {
        // Lines of 1 to 12 pieces, cycling with the round number. The pieces mix tags, time
        // stamps, lone brackets, entities and bytes that are not whole UTF-8 sequences.
        const std::string line = random_text(random, PIECES, 1 + round % 12);
        ASSERT_EQ(clean_cue_line(line), clean_cue_line_by_character(line)) << ::testing::PrintToString(line);
    }
}

// The byte loop is the measure: each "\r\n" and each lone "\r" becomes one "\n", so "\n\r" gives
// two line ends.
TEST(CaptionFile, LineEndsNormaliseAsAByteLoopWould) {
    const auto by_byte = [](std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\r') {
                out += text[i];
            } else {
                out += '\n';
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            }
        }
        return out;
    };
    static constexpr std::string_view PIECES[] = {"\r", "\n", "\r\n", "\n\r", "a", "\xC3\xA9", ""};
    std::mt19937 random(3);
    for (int round = 0; round < 2000; ++round) {
        const std::string text = random_text(random, PIECES, 1 + round % 10);
        ASSERT_EQ(normalise_line_ends(text), by_byte(text)) << ::testing::PrintToString(text);
    }
    // A file read where it lies gives what its normalised copy gives.
    const std::string vtt = fixture("rollup.vtt");
    std::string crlf;
    // Every "\n" of the fixture becomes "\r\n", making a Windows copy of the same cues.
    for (const char c : vtt) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto lf = parse_caption_file("rollup.vtt", vtt), windows = parse_caption_file("rollup.vtt", crlf);
    ASSERT_TRUE(lf && windows);
    EXPECT_EQ(lf->transcript.segments, windows->transcript.segments);
    // Without this check, two empty results would also pass the comparison.
    EXPECT_FALSE(lf->transcript.segments.empty());
}

// Timed text is read with its line ends as they stand; what it gives must be
// what its normalised copy gives, whichever mix of "\r\n", "\r" and "\n"
// ends its lines, blank lines and lines of blanks included.
TEST(CaptionFile, TimedTextReadWhereItLiesGivesWhatItsNormalisedCopyGives) {
    // "\r\r\n" ends two lines, adding a blank line. " \r\n" leaves a trailing blank, and "\n\r"
    // also ends two lines.
    static constexpr std::string_view LINE_ENDS[] = {"\n", "\r\n", "\r", "\n\r", "\r\r\n", " \r\n"};
    std::mt19937 random(11);
    for (const char* name : {"lecture.srt", "lecture.vtt", "rollup.vtt", "popon.srt"}) {
        const std::string text = fixture(name);
        for (int round = 0; round < 200; ++round) {
            std::string mixed;
            for (const char c : text) {
                if (c != '\n') mixed += c;
                else mixed += LINE_ENDS[std::uniform_int_distribution<std::size_t>(0, std::size(LINE_ENDS) - 1)(random)];
            }
            if (round % 2) mixed.pop_back();  // a last line without its line end, or a lone "\r" or "\n" cut
            const std::string normalised = normalise_line_ends(mixed);
            ASSERT_EQ(timed_caption_segments(mixed), timed_caption_segments(normalised))
                << name << ": " << ::testing::PrintToString(mixed);
            ASSERT_EQ(is_timed_caption("notes.txt", mixed), is_timed_caption("notes.txt", normalised))
                << name << ": " << ::testing::PrintToString(mixed);
        }
    }
}

// The text lines of a cue are joined with spaces at the cue's start time, and its header, NOTE
// blocks and cue settings are dropped. A blank line or a time line ends a cue. A cue whose time
// does not read, or does not fit, is dropped with its lines. Segments stay in text order and are
// never sorted by time.
TEST(CaptionFile, ParsesTimedCues) {
    struct Case {
        std::string name;
        std::string text;
        Segments expected;
    } cases[] = {
        {"WebVTT with header, note and settings",
         "WEBVTT\nKind: captions\n\nNOTE a note\nstill the note\n\n1\n00:00:05.000 --> 00:00:07.000 align:start\n"
         "First <b>line</b>\nsecond line\n\n00:00:08.000 --> 00:00:09.000\nThird\n",
         {{5000, "First line second line"}, {8000, "Third"}}},
        {"pop-on cues keep every line at its own time",
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\nB\n\n00:00:02.000 --> 00:00:03.000\nC\nA\n\n"
         "00:00:03.000 --> 00:00:04.000\nB\n",
         {{1000, "A B"}, {2000, "C A"}, {3000, "B"}}},
        {"the same line in two cues is said twice",
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nNo.\n\n00:00:05.000 --> 00:00:06.000\nNo.\n",
         {{1000, "No."}, {5000, "No."}}},
        {"the same line twice in one cue",
         "1\n00:00:01,000 --> 00:00:02,000\nNo.\nNo.\n", {{1000, "No. No."}}},
        {"a line of blanks right after the time line does not end the cue; one after its text does",
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n \nfirst\n\t\nlost\n\n00:00:03.000 --> 00:00:04.000\nthird\n",
         {{1000, "first"}, {3000, "third"}}},
        {"a line of blanks between SubRip cues ends the cue before the next number",
         "1\n00:00:01,000 --> 00:00:02,000\nOne\n \n2\n00:00:03,000 --> 00:00:04,000\nTwo\n\t\n"
         "3\n00:00:05,000 --> 00:00:06,000\nThree\n \t \n",
         {{1000, "One"}, {3000, "Two"}, {5000, "Three"}}},
        {"a line of blanks closes a cue whose text cleaned away",
         "1\n00:00:01,000 --> 00:00:02,000\n<i></i>\n \n2\n00:00:03,000 --> 00:00:04,000\nTwo\n",
         {{3000, "Two"}}},
        {"a cue of only markup is lost, with its time",
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<c></c>\n\n00:00:03.000 --> 00:00:04.000\nx\n", {{3000, "x"}}},
        {"lines under a time that does not read are dropped",
         "WEBVTT\n\n00:00:01.x --> 00:00:02.000\nlost\n\n00:00:03.000 --> 00:00:04.000\nkept\n", {{3000, "kept"}}},
        {"a cue time that does not fit is dropped, not wrapped",
         "1\n99999999999999999:00:00,000 --> 0:0\nlost\n\n2\n00:00:01,000 --> 00:00:02,000\nkept\n",
         {{1000, "kept"}}},
        {"SubRip without a blank line keeps the next number as text",
         "1\n00:00:01,000 --> 00:00:02,000\nOne\n2\n00:00:03,000 --> 00:00:04,000\nTwo\n",
         {{1000, "One 2"}, {3000, "Two"}}},
        {"overlapping times stay in text order",
         "WEBVTT\n\n00:00:05.000 --> 00:00:09.000\nlate\n\n00:00:01.000 --> 00:00:09.000\nearly\n",
         {{5000, "late"}, {1000, "early"}}},
        {"a time line right after a cue closes it",
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\na\n00:00:02.000 --> 00:00:03.000\nb\n", {{1000, "a"}, {2000, "b"}}},
        {"a byte order mark before a first time line",
         BOM + "00:00:01,000 --> 00:00:02,000\nfirst\n\n00:00:03,000 --> 00:00:04,000\nsecond\n",
         {{1000, "first"}, {3000, "second"}}},
        {"two byte order marks and Windows line ends before a first time line",
         BOM + BOM + "00:01.500 --> 00:02.000\r\nfirst\r\n", {{1500, "first"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(timed_caption_segments(c.text), c.expected) << c.name;
}

// Roll-up cues show the previous cue's lines again before adding new ones. Only the lines not
// carried over from the cue just before are emitted, at the time of the cue where they first
// appear. The cases show both roll-up settings or time stamps and plain scrolling SubRip treated
// this way. They also show a cue that is exactly the previous one adding nothing, and a blank cue
// clearing what can be carried.
TEST(CaptionFile, ReadsEachLineOfRollUpCaptionsOnceAtTheTimeItWasFirstShown) {
    const std::string roll_up = " align:start position:0%\n";
    struct Case {
        std::string name;
        std::string text;
        Segments expected;
    } cases[] = {
        {"auto-generated captions as download tools write them", fixture("rollup.vtt"),
         {{0, "we planted the tomatoes"}, {1510, "early this year"}, {3010, "and they grew"}, {5010, "and they grew"}}},
        {"a line of one blank opens the cue; time stamps mark timed words",
         "WEBVTT\n\n00:00:00.000 --> 00:00:01.500" + roll_up + " \nwe planted the\n\n00:00:01.500 --> 00:00:03.000" +
             roll_up + "we planted the\ntomatoes<00:00:02.100><c> early</c>\n",
         {{0, "we planted the"}, {1500, "tomatoes early"}}},
        {"roll-up settings alone",
         "WEBVTT\n\n00:01.000 --> 00:02.000" + roll_up + "A\n\n00:02.000 --> 00:03.000" + roll_up +
             "A\nB\n\n00:03.000 --> 00:04.000" + roll_up + "B\nA\n",
         {{1000, "A"}, {2000, "B"}, {3000, "A"}}},
        {"time stamps alone, and the cue after a timed one",
         "WEBVTT\n\n00:01.000 --> 00:02.000\nA<00:01.500><c> a</c>\n\n00:02.000 --> 00:02.010\nA a\n\n"
         "00:02.010 --> 00:03.000\nA a\nB<00:02.500><c> b</c>\n",
         {{1000, "A a"}, {2010, "B b"}}},
        {"three rows: two lines carried",
         "WEBVTT\n\n00:01.000 --> 00:02.000" + roll_up + "A\nB\nC\n\n00:02.000 --> 00:03.000" + roll_up + "B\nC\nD\n",
         {{1000, "A B C"}, {2000, "D"}}},
        {"a line said again in the next row is kept",
         "WEBVTT\n\n00:01.000 --> 00:02.000" + roll_up + "No.\n\n00:02.000 --> 00:03.000" + roll_up + "No.\nNo.\n",
         {{1000, "No."}, {2000, "No."}}},
        {"only the previous cue is carried from",
         "WEBVTT\n\n00:01.000 --> 00:02.000" + roll_up + "A\n\n00:02.000 --> 00:03.000" + roll_up +
             "B\n\n00:03.000 --> 00:04.000" + roll_up + "A\n",
         {{1000, "A"}, {2000, "B"}, {3000, "A"}}},
        {"a cue without text clears the screen",
         "WEBVTT\n\n00:01.000 --> 00:02.000" + roll_up + "A\n\n00:02.000 --> 00:03.000" + roll_up +
             " \n\n00:03.000 --> 00:04.000" + roll_up + "A\n",
         {{1000, "A"}, {3000, "A"}}},
        {"SubRip that scrolls without saying so",
         "1\n00:00:01,000 --> 00:00:02,000\nwe planted the\n\n2\n00:00:02,000 --> 00:00:03,000\nwe planted the\n"
         "tomatoes early\n\n3\n00:00:03,000 --> 00:00:04,000\ntomatoes early\nthis year\n",
         {{1000, "we planted the"}, {2000, "tomatoes early"}, {3000, "this year"}}},
        {"three rows without settings: two lines carried",
         "WEBVTT\n\n00:01.000 --> 00:02.000\nA\nB\nC\n\n00:02.000 --> 00:03.000\nB\nC\nD\n",
         {{1000, "A B C"}, {2000, "D"}}},
        {"a cue of two lines shown again adds nothing; a single line shown again was said again",
         "WEBVTT\n\n00:01.000 --> 00:02.000\nA\nB\n\n00:02.000 --> 00:03.000\nA\nB\n\n00:03.000 --> 00:04.000\nB\n",
         {{1000, "A B"}, {3000, "B"}}},
        {"SubRip converted from auto-generated captions: a line shown again while the scrolled cue is still up",
         "4\n00:00:15,000 --> 00:00:17,830\n[Music]\n\n"
         "5\n00:00:17,840 --> 00:00:19,670\n[Music]\nhi guys my name is roger\n\n6\n00:00:19,670 --> 00:00:19,680\n"
         "hi guys my name is roger\n\n7\n00:00:19,680 --> 00:00:21,830\nhi guys my name is roger\nnew video today\n\n"
         "8\n00:00:21,830 --> 00:00:21,840\nnew video today\n \n9\n00:00:21,840 --> 00:00:22,230\nnew video today\n"
         "play\n\n10\n00:00:22,230 --> 00:00:22,240\nplay\n \n",
         {{15000, "[Music]"}, {17840, "hi guys my name is roger"}, {19680, "new video today"}, {21840, "play"}}},
        {"a line shown again after the scrolled cue has gone was said again",
         "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:02,000 --> 00:00:03,000\nA\nB\n\n"
         "3\n00:00:03,500 --> 00:00:04,000\nB\n",
         {{1000, "A"}, {2000, "B"}, {3500, "B"}}},
        {"pop-on cues after roll-up ones keep their lines",
         "WEBVTT\n\n00:01.000 --> 00:02.000" + roll_up + "A\n\n00:02.000 --> 00:03.000\nB\n\n"
         "00:03.000 --> 00:04.000\nB\n",
         {{1000, "A"}, {2000, "B"}, {3000, "B"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(timed_caption_segments(c.text), c.expected) << c.name;
}

TEST(CaptionFile, KeepsRepeatedLinesOfPopOnCuesAndALiteralLessThanSign) {
    // The fixture repeats "No." across pop-on cues, and each copy is kept. The '<' followed by a
    // digit stays literal text.
    EXPECT_EQ(timed_caption_segments(fixture("popon.srt")),
              (Segments{{1000, "No."}, {3000, "Did you water them? No."}, {5000, "No."}, {7000, "By the way, 2 < 3 !"}}));
}

// Paragraphs are split at empty lines. A line of blanks separates nothing and is folded in. The
// lines of a paragraph are joined with single spaces. Markup and entities are left as written,
// every paragraph is at time 0, and duplicates are kept.
TEST(CaptionFile, SplitsPlainTextIntoParagraphs) {
    struct Case {
        std::string text;
        Segments expected;
    } cases[] = {
        {"one\n\n\n\ntwo", {{0, "one"}, {0, "two"}}},
        {"one\n \ntwo", {{0, "one two"}}},      // a line of blanks separates nothing
        {"one\n\n\ntwo", {{0, "one"}, {0, "two"}}},
        {"  a  b\nc \n\n", {{0, "a b c"}}},
        {"&amp; <i>x</i>\n\nsame\n\nsame", {{0, "&amp; <i>x</i>"}, {0, "same"}, {0, "same"}}},
        {"\n\n\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_text_segments(c.text), c.expected) << c.text;
}

// The title is the part after the last '/' or '\', with trailing separators and "." pieces
// ignored, and with the last extension removed. A leading dot or ".." is kept whole. When the stem
// is only blanks, the name stands as written, as "x/ .vtt" shows.
TEST(CaptionFile, TitleIsTheFileStem) {
    struct Case {
        std::string name;
        std::string title;
    } cases[] = {
        {"talk.srt", "talk"},
        {"C:\\Users\\me\\Videos\\talk.en.vtt", "talk.en"},
        {"/home/me/talk.vtt", "talk"},
        {".hidden", ".hidden"},
        {"noext", "noext"},
        {"dots.", "dots"},
        {"..", ".."},
        {"", ""},
        {"folder/", "folder"},
        {"a/./", "a"},
        {"Pasted transcript.txt", "Pasted transcript"},
        // A title is one line: control characters and white space folded, then trimmed.
        {"two\nlines.vtt", "two lines"},
        {"\r\n talk\t\x01\x7F\xC2\x85 one.srt\n", "talk one"},
        {"folder\n/talk\n.vtt", "talk"},
        {"x/ .vtt", "x/ .vtt"},   // a stem of blanks is no stem
        {"\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(caption_file_title(c.name), c.title) << c.name;
}

TEST(CaptionFile, BuildsTheTranscriptOfAFileOrAPaste) {
    struct Case {
        std::string name;
        std::string text;
        bool timed;
        Segments segments;
        std::uint64_t length_seconds;
    } cases[] = {
        {"lecture.srt", fixture("lecture.srt"), true,
         {{1000, "Good morning, everyone."}, {4500, "Today: fish & chips <history>."}, {3723999, "The end."}},
         3723},
        {"lecture.vtt", fixture("lecture.vtt"), true,
         {{0, "Welcome to the lecture."}, {2500, "We start with the basics"}, {5000, "and then go further."}}, 5},
        {"notes.txt", fixture("notes.txt"), false,
         {{0, "First paragraph of pasted notes, over two lines."}, {0, "Second paragraph."}}, 0},
        // CRLF and lone CR line ends read like LF.
        {"win.srt", "\xEF\xBB\xBF" "1\r\n00:00:01,000 --> 00:00:02,000\r\nOne\r\n\r\n2\r00:00:03,000 --> 00:00:04,000\rTwo\r",
         true, {{1000, "One"}, {3000, "Two"}}, 3},
        {"Pasted transcript.txt", "para one\r\n\r\npara two", false, {{0, "para one"}, {0, "para two"}}, 0},
        // A byte order mark is no word of the first paragraph.
        {"notes.txt", BOM + "para one\n\npara two", false, {{0, "para one"}, {0, "para two"}}, 0},
        {"notes.txt", BOM + "para one\r\n\r\npara two", false, {{0, "para one"}, {0, "para two"}}, 0},
        {"Pasted transcript.txt", "1\n00:00:07,250 --> 00:00:08,000\npasted cue\n", true, {{7250, "pasted cue"}}, 7},
    };
    // A pasted text named as .txt is still read as cues when its text looks timed, as the last
    // case shows.
    for (const auto& c : cases) {
        const auto file = parse_caption_file(c.name, c.text);
        ASSERT_TRUE(file) << c.name << ": " << file.error().to_string();
        EXPECT_EQ(file->timed, c.timed) << c.name;
        const Transcript& t = file->transcript;
        EXPECT_EQ(t.segments, c.segments) << c.name;
        EXPECT_EQ(t.length_seconds, c.length_seconds) << c.name;
        EXPECT_EQ(t.title, caption_file_title(c.name));
        EXPECT_EQ(t.video_id, "");
        EXPECT_EQ(t.channel, "");
        EXPECT_EQ(t.language, "?");
        EXPECT_FALSE(t.auto_generated);
        EXPECT_TRUE(t.chapters.empty());
    }
}

// Every kind of emptiness gives the same err.capfile.empty error, whose name argument is the name
// as given, path included. A .srt with no cue is empty even though it contains paragraphs, and
// control characters are removed before the emptiness check.
TEST(CaptionFile, NothingToReadIsAnErrorNamingTheFile) {
    for (const auto& [name, text] : std::initializer_list<std::pair<std::string, std::string>>{
             {"empty.txt", ""},
             {"blank.txt", " \n\n \t\n"},
             {"plain.srt", "Just a paragraph.\n\nAnother one.\n"},  // nothing stands inside a cue
             {"tags.vtt", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<i></i>\n"},
             {"C:\\dir\\x.vtt", "WEBVTT\n"},
             // Control characters are no text a note keeps: a file of zeros,
             // or a cue of them, is nothing to read.
             {"zeros.txt", std::string(4096, '\0')},
             {"controls.txt", "\x01\x02\n\n\x7F \xC2\x80\n"},
             {"nul.srt", "1\n00:00:01,000 --> 00:00:02,000\n" + std::string(3, '\0') + "\n"}}) {
        const auto file = parse_caption_file(name, text);
        ASSERT_FALSE(file) << name;
        EXPECT_EQ(file.error().to_string(), KeyedText("err.capfile.empty").with_arg("name", name).to_string());
    }
}

TEST(CaptionFile, ReadsTheLargestFileThatCanBeOpened) {
    // Cues of 100 bytes each up to the size limit for opened files.
    std::string text = "WEBVTT\n\n";
    std::uint64_t cues = 0;
    while (true) {
        char cue[128];
        // Cue n starts at n seconds, split into hours, minutes and seconds, so the last segment is
        // at (cues - 1) × 1000 ms and length_seconds is cues - 1.
        const int length = std::snprintf(cue, sizeof cue, "%02llu:%02llu:%02llu.000 --> 99:00:00.000\ncue %llu\n\n",
                                         (unsigned long long)(cues / 3600), (unsigned long long)(cues / 60 % 60),
                                         (unsigned long long)(cues % 60), (unsigned long long)cues);
        // The loop stops before a cue would cross OPENED_FILE_LIMIT. The newlines added after it
        // fill the text to exactly the limit and add only blank lines, never a cue.
        if (text.size() + std::size_t(length) > OPENED_FILE_LIMIT) break;
        text.append(cue, std::size_t(length));
        ++cues;
    }
    text.append(OPENED_FILE_LIMIT - text.size(), '\n');
    ASSERT_EQ(text.size(), OPENED_FILE_LIMIT);

    const auto file = parse_caption_file("big.vtt", text);

    ASSERT_TRUE(file);
    // Every cue survives at the size limit, none is cut or merged, and the last one keeps its own
    // number and time.
    ASSERT_EQ(file->transcript.segments.size(), cues);
    EXPECT_EQ(file->transcript.segments.back(), (Segment{(cues - 1) * 1000, "cue " + std::to_string(cues - 1)}));
    EXPECT_EQ(file->transcript.length_seconds, cues - 1);
}

}  // namespace
}  // namespace tallowen
