/*
 * Tests link_source_words, which reads a model reply and handles each bullet under a "## "
 * heading. If the bullet's QUOTE words appear in the video captions, it links the point to the cue
 * where they start and adds the captions' own wording as a quote line. Otherwise it marks the
 * point as not found, and it flags numbers the captions never say. It also links bare [m:ss] time
 * marks and counts found points in SourceWords. Randomized tests check that PhraseIndex returns
 * exactly what testing::LiteralLocator returns, alone and through whole notes.
 */
#include "notes/link_source_words.h"

#include <gtest/gtest.h>

#include <random>

#include "i18n/catalogs.h"
#include "literal_locate.h"
#include "notes/time_marks.h"

namespace tallowen {
namespace {

// Eleven-character video id put into every expected link.
const std::string ID = "abcdefghijk";

// Expected markdown link for a time mark; t is whole seconds, so label "0:04" with 4 gives
// "&t=4s".
std::string link_at(const std::string& label, std::uint64_t seconds) {
    return "[" + label + "](https://www.youtube.com/watch?v=" + ID + "&t=" + std::to_string(seconds) + "s)";
}

// Uppercases ASCII letters only. Bytes of multi-byte UTF-8 characters fall outside a to z, so
// non-Latin words come back unchanged.
std::string shouted(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Expected not-found mark, rendered through the same catalog so the expectations follow the
// catalog text.
std::string not_found(std::string_view language = "en") {
    return translate(language, KeyedText("note.source.not_found").to_string());
}
std::string number_missing(const std::string& numbers) {
    return translate("en", KeyedText("note.source.number_missing").with_arg("numbers", numbers).to_string());
}

// Segment times are in milliseconds. A length_seconds of 0 puts no upper bound on time marks, as
// the time mark cases show.
Transcript video(std::vector<Segment> segments, std::uint64_t length_seconds = 0) {
    Transcript t;
    t.video_id = ID;
    t.length_seconds = length_seconds;
    t.segments = std::move(segments);
    return t;
}

// "12,000", "Twelve thousand" and "three" give the number cases both digits and words to match
// against.
const Transcript TALK = video({
    {0, "Welcome back, everyone."},
    {4000, "Today we look at how the city budget grew"},
    {9000, "and why the council DIDN'T spend it on parks."},
    {15000, "Revenue was 12,000 dollars in the first year,"},
    {21000, "then three rules changed everything."},
    {30000, "Twelve thousand people came to the meeting."},
});

// A match links to the cue holding its first word and quotes the captions from there, even across
// cues. Case, punctuation and apostrophes are ignored, and one word dropped or added is still near
// enough. A lone three-word quote is refused, while two three-word pieces split by "..." or
// "[...]" are accepted and shown joined by an ellipsis. Pieces of one or two words are skipped,
// and every longer piece must be found.
TEST(LinkSourceWords, PointsFoundNearOrMissed) {
    struct Case {
        const char* name;
        std::string reply;
        std::string linked;
        // Points found, points counted, and the text of each missed point without its quote. On
        // numbers, "12,000" and "12000" compare equal, 3 matches "three", and 12 and 1000 match
        // "Twelve" and "thousand" separately. So only 7 and 07 are flagged, each spelling once, in
        // first-seen order.
        SourceWords words;
    } cases[] = {
        {"exact, in the captions' own words",
         "## Points\n- Budget grew || QUOTE: \"how the city budget grew and why\"\n",
         "## Points\n- Budget grew " + link_at("0:04", 4) + "\n  > \"how the city budget grew and why\"\n",
         {1, 1, {}}},
        {"punctuation and case of the captions",
         "## Points\n* Parks lost out || QUOTE: why the council didnt spend it on parks\n",
         "## Points\n* Parks lost out " + link_at("0:09", 9) + "\n  > \"why the council DIDN'T spend it on parks.\"\n",
         {1, 1, {}}},
        {"near: one word dropped",
         "## Points\n- Budget || QUOTE: how the budget grew and why\n",
         "## Points\n- Budget " + link_at("0:04", 4) + "\n  > \"how the city budget grew and why\"\n",
         {1, 1, {}}},
        {"near: one word inserted",
         "## Points\n- Rules || QUOTE: then three big rules changed everything\n",
         "## Points\n- Rules " + link_at("0:21", 21) + "\n  > \"then three rules changed everything.\"\n",
         {1, 1, {}}},
        {"missed", "## Points\n- Invented || QUOTE: the mayor resigned in disgrace last night\n",
         "## Points\n- Invented " + not_found() + "\n", {0, 1, {"Invented"}}},
        {"no quote at all", "## Points\n- Just a point\n", "## Points\n- Just a point " + not_found() + "\n",
         {0, 1, {"Just a point"}}},
        {"three words alone are not enough", "## P\n- Three || QUOTE: welcome back everyone\n",
         "## P\n- Three " + not_found() + "\n", {0, 1, {"Three"}}},
        {"two pieces of three words",
         "## P\n- Two parts || QUOTE: welcome back everyone ... today we look\n",
         "## P\n- Two parts " + link_at("0:00", 0) + "\n  > \"Welcome back, everyone. \xE2\x80\xA6 Today we look\"\n",
         {1, 1, {}}},
        {"every piece must be found",
         "## P\n- Half || QUOTE: welcome back everyone [...] nobody said this\n",
         "## P\n- Half " + not_found() + "\n", {0, 1, {"Half"}}},
        {"pieces of one or two words are ignored",
         "## P\n- Short pieces || QUOTE: so \xE2\x80\xA6 how the city budget grew \xE2\x80\xA6 yes\n",
         "## P\n- Short pieces " + link_at("0:04", 4) + "\n  > \"how the city budget grew\"\n", {1, 1, {}}},
        {"quote: in any case, time marks stripped",
         "## P\n- Mixed || quote: (0:04) how the city budget grew [0:09]\n",
         "## P\n- Mixed " + link_at("0:04", 4) + "\n  > \"how the city budget grew\"\n", {1, 1, {}}},
        {"numbers in digits",
         "## N\n- Revenue was 12,000 || QUOTE: revenue was 12,000 dollars in the\n",
         "## N\n- Revenue was 12,000 " + link_at("0:15", 15) + "\n  > \"Revenue was 12,000 dollars in the\"\n",
         {1, 1, {}}},
        {"numbers in digits or words, each flagged once",
         "## N\n- 3 rules, 12000 people, 12 and 1000, 7 and 07 and 7 || QUOTE: nothing like this\n",
         "## N\n- 3 rules, 12000 people, 12 and 1000, 7 and 07 and 7" + std::string(" ") +
             number_missing("7, 07") + " " + not_found() + "\n",
         {0, 1, {"3 rules, 12000 people, 12 and 1000, 7 and 07 and 7"}}},
        {"a point that is only a time mark disappears",
         "## P\n- (12:40) || QUOTE: how the city budget grew\n-  || QUOTE: x y z w\n- kept\n",
         "## P\n- kept " + not_found() + "\n", {0, 1, {"kept"}}},
        {"no heading, no bullets", "# Title\n- not a bullet yet || QUOTE: how the city budget grew\n",
         "# Title\n- not a bullet yet || QUOTE: how the city budget grew\n", {0, 0, {}}},
        {"only a level-two heading opens the bullets",
         "### Three\n- a\n## Two\n+ plus\n1. one\n-dash\n-\ttab\n    - indented || QUOTE: how the city budget grew\n",
         "### Three\n- a\n## Two\n+ plus\n1. one\n-dash\n-\ttab\n    - indented " + link_at("0:04", 4) +
             "\n      > \"how the city budget grew\"\n",
         {1, 1, {}}},
        {"line ends", "## P\r\nplain\r\nlast", "## P\nplain\nlast\n", {0, 0, {}}},
        {"empty reply", "", "", {0, 0, {}}},
    };
    // Only a "## " heading opens the bullets, and with none the reply passes through untouched
    // with zero counts. Bullets start with "- " or "* ", while "+", "1.", a tab or no space after
    // the dash are passed over. An indented bullet's quote line takes its indent plus two spaces.
    // A bullet left empty once its time mark is stripped vanishes uncounted. Carriage returns are
    // dropped and a final newline added.
    for (const auto& c : cases) {
        const LinkedNote note = link_source_words(c.reply, TALK, "en");
        EXPECT_EQ(note.markdown, c.linked) << c.name;
        EXPECT_EQ(note.source_words, c.words) << c.name;
    }
}

// Arabic captions as they come: cues written with harakat (fatha, kasra,
// damma, tanwin, shadda, sukun) and cues without, a word stretched with
// tatweel, the alef forms, ta marbuta, the Arabic comma and question mark.
const Transcript ARABIC = video({
    {0, "مَرْحَبًا بِكُمْ فِي الدَّرْسِ الأَوَّلِ،"},
    {4000, "هَلْ تَعْرِفُونَ لِمَاذَا نَتَعَلَّمُ العَرَبِيَّةَ؟"},
    {9000, "سنقرأ اليوم قصة قصيرة عن مدينة جميلة"},
    {15000, "إن الكتاب الكبيــر في المكتبة القديمة"},
    {21000, "آمنة أخذت القلم من الطاولة وكتبت رسالة"},
});

// Harakat, tatweel and the hamza or madda on an alef are all Alphabetic, so
// they belong to their word: a quote matches where it writes each word as the
// captions do, and a quote that writes the marks or letters otherwise is
// another wording, which only a long quote with a single such word survives
// (by the near search). The comma and question mark only end a word, and the
// quote line shows them as the captions wrote them.
TEST(LinkSourceWords, ArabicWordsMatchAsTheCaptionsWriteThem) {
    // Expected note for a found quote: the point linked at the label, with the captions' text,
    // punctuation included, as the quote line.
    const auto found = [](const std::string& label, std::uint64_t seconds, const std::string& caption) {
        return "## نقاط\n- نقطة " + link_at(label, seconds) + "\n  > \"" + caption + "\"\n";
    };
    // The same note carrying the Arabic not-found mark.
    const std::string missed = "## نقاط\n- نقطة " + not_found("ar") + "\n";
    struct Case {
        const char* name;
        std::string quote;
        std::string linked;
    } cases[] = {
        {"the same words, marks and all", "مَرْحَبًا بِكُمْ فِي الدَّرْسِ الأَوَّلِ",
         found("0:00", 0, "مَرْحَبًا بِكُمْ فِي الدَّرْسِ الأَوَّلِ،")},
        {"the question mark is no part of a word", "هَلْ تَعْرِفُونَ لِمَاذَا نَتَعَلَّمُ العَرَبِيَّةَ",
         found("0:04", 4, "هَلْ تَعْرِفُونَ لِمَاذَا نَتَعَلَّمُ العَرَبِيَّةَ؟")},
        {"the question mark quoted too", "«هَلْ تَعْرِفُونَ لِمَاذَا نَتَعَلَّمُ العَرَبِيَّةَ؟»",
         found("0:04", 4, "هَلْ تَعْرِفُونَ لِمَاذَا نَتَعَلَّمُ العَرَبِيَّةَ؟")},
        {"across a cue boundary, over the comma", "الدَّرْسِ الأَوَّلِ، هَلْ تَعْرِفُونَ",
         found("0:00", 0, "الدَّرْسِ الأَوَّلِ، هَلْ تَعْرِفُونَ")},
        {"across a cue boundary, from marked words to bare ones", "نَتَعَلَّمُ العَرَبِيَّةَ؟ سنقرأ اليوم",
         found("0:04", 4, "نَتَعَلَّمُ العَرَبِيَّةَ؟ سنقرأ اليوم")},
        {"two pieces, each in its cue", "مَرْحَبًا بِكُمْ فِي ... قصة قصيرة عن مدينة",
         found("0:00", 0, "مَرْحَبًا بِكُمْ فِي \xE2\x80\xA6 قصة قصيرة عن مدينة")},
        {"ta marbuta as the captions write it", "قصة قصيرة عن مدينة جميلة",
         found("0:09", 9, "قصة قصيرة عن مدينة جميلة")},
        {"ta marbuta written as ha", "قصه قصيره عن مدينه جميله", missed},
        {"harakat in the quote, none in the captions", "سَنَقْرَأُ الْيَوْمَ قِصَّةً قَصِيرَةً", missed},
        {"no harakat in the quote, harakat in the captions", "مرحبا بكم في الدرس الأول", missed},
        {"the stretched word as the captions stretch it", "إن الكتاب الكبيــر في المكتبة",
         found("0:15", 15, "إن الكتاب الكبيــر في المكتبة")},
        {"the stretched word unstretched, in a short quote", "إن الكتاب الكبير في المكتبة", missed},
        {"the stretched word unstretched, in a long quote", "الكتاب الكبير في المكتبة القديمة آمنة أخذت",
         found("0:15", 15, "الكتاب الكبيــر في المكتبة القديمة آمنة أخذت")},
        {"alef with madda and with hamza as written", "آمنة أخذت القلم من الطاولة",
         found("0:21", 21, "آمنة أخذت القلم من الطاولة")},
        {"alefs written bare", "امنة اخذت القلم من الطاولة", missed},
        {"hamza below the alef dropped", "ان الكتاب الكبيــر في", missed},
    };
    for (const auto& c : cases) {
        // Each quote goes into one bullet under an Arabic heading, so every case counts exactly
        // one point.
        const LinkedNote note = link_source_words("## نقاط\n- نقطة || QUOTE: " + c.quote + "\n", ARABIC, "ar");
        EXPECT_EQ(note.markdown, c.linked) << c.name;
        // Expected counts follow from the expected markdown: a missed case lists its point as
        // missed.
        const SourceWords counted = c.linked == missed ? SourceWords{0, 1, {"نقطة"}} : SourceWords{1, 1, {}};
        EXPECT_EQ(note.source_words, counted) << c.name;
    }
}

// Bare bracketed time marks become links in any line, bullet or not. [12:34] is 12*60+34 = 754 s;
// it links when the length is 0 or at least 754 and stays plain at 753. [75:00] is 4500 s and is
// relabelled 1:15:00. Marks already followed by a link target, malformed ones (one-digit seconds,
// four-digit minutes, seconds of 60, too few or too many parts) and unclosed ones stay; in
// "[[0:05]]" only the inner mark links.
TEST(LinkSourceWords, TimeMarksInPlainLines) {
    struct Case {
        std::string line;
        std::uint64_t length;
        std::string out;
    } cases[] = {
        {"at [12:34] it", 0, "at " + link_at("12:34", 754) + " it"},
        {"at [12:34] it", 754, "at " + link_at("12:34", 754) + " it"},
        {"at [12:34] it", 753, "at [12:34] it"},
        {"[1:05:30]", 0, link_at("1:05:30", 3930)},
        {"[75:00]", 0, link_at("1:15:00", 4500)},
        {"[12:34](x)", 0, "[12:34](x)"},
        {"[1:2] [1234:56] [1:60] [12:34:5] [1] [:12] [1:2:3:4]", 0,
         "[1:2] [1234:56] [1:60] [12:34:5] [1] [:12] [1:2:3:4]"},
        {"[[0:05]]", 0, "[" + link_at("0:05", 5) + "]"},
        {"[x [0:05] y", 0, "[x " + link_at("0:05", 5) + " y"},
        {"[0:05", 0, "[0:05"},
    };
    for (const auto& c : cases) {
        // With no captions only time marks can change the line, and a newline is always appended.
        const LinkedNote note = link_source_words(c.line, video({}, c.length), "en");
        EXPECT_EQ(note.markdown, c.out + "\n") << c.line;
    }
}

// Only (…) or […] holding digits plus at least one colon are dropped, so "(2024)" stays while
// "(:)" and "[12:]" go. A mismatched "(12:40]" stays, and in "((1:00))" only the inner mark goes.
// Leftover whitespace is collapsed and trimmed.
TEST(StripTimeMarks, DropsOnlyMarksOfDigitsAndColons) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Costs rose (12:40) sharply", "Costs rose sharply"},
        {"In (2024) [note] [1:02:03]x", "In (2024) [note] x"},
        {"(:) [12:] (12:40", "(12:40"},
        {"(12:40]", "(12:40]"},
        {"((1:00))", "()"},
        {"(", "("},
        {"  spaced \t out  ", "spaced out"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_time_marks(c.in), c.out) << c.in;
}

// With "fr", both the number flag and the not-found mark come from the French catalog; "99" is
// absent from TALK.
TEST(LinkSourceWords, MarksFollowTheLanguageGiven) {
    const LinkedNote note = link_source_words("## P\n- 99 || QUOTE: x\n", TALK, "fr");
    EXPECT_EQ(note.markdown, "## P\n- 99 " +
                                 translate("fr", KeyedText("note.source.number_missing").with_arg("numbers", "99").to_string()) +
                                 " " + translate("fr", KeyedText("note.source.not_found").to_string()) + "\n");
}

// Number words are matched one at a time, never summed. "Twelve thousand" does not stand for
// 12,000, which is flagged in its plain form "12000", while "three" still stands for 3.
TEST(LinkSourceWords, NumberWordsAreNotComposed) {
    const std::string reply = "## N\n- Revenue was 12,000 and 3 rules || QUOTE: x\n";
    const std::string words = link_source_words(reply, video({{0, "Twelve thousand, three rules"}}), "en").markdown;
    EXPECT_EQ(words, "## N\n- Revenue was 12,000 and 3 rules " + number_missing("12000") + " " + not_found() + "\n");
    // Digits with or without a thousands comma both match 12,000, and "three" covers 3, so nothing
    // is flagged.
    for (std::string said : {"It was 12000 then", "It was 12,000 then"})
        EXPECT_EQ(link_source_words(reply, video({{0, said + " three"}}), "en").markdown,
                  "## N\n- Revenue was 12,000 and 3 rules " + not_found() + "\n");
}

// With no captions no quote can be found, and every number in the point is flagged.
TEST(LinkSourceWords, NoCaptionsMeansNothingFoundAndEveryNumberFlagged) {
    const LinkedNote note = link_source_words("## P\n- 5 cats || QUOTE: five cats sat on the mat\n", video({}), "en");
    EXPECT_EQ(note.markdown, "## P\n- 5 cats " + number_missing("5") + " " + not_found() + "\n");
    EXPECT_EQ(note.source_words, (SourceWords{0, 1, {"5 cats"}}));
}

// Generated captions and quotes: copies, copies with a word dropped, added
// or changed, and inventions, over a small vocabulary so that near windows
// abound. The fast index must agree with the literal rule every time.
TEST(PhraseIndex, AgreesWithTheLiteralRule) {
    // Fixed seed, so any disagreement replays exactly.
    std::mt19937 random(20261117);
    const std::vector<std::string> vocabulary = {"the", "a", "budget", "city", "grew", "and", "council", "parks",
                                                 "spend", "why", "rules", "three", "people", "came", "year"};
    for (int round = 0; round < 60; ++round) {
        std::vector<Segment> segments;
        // Captions of 20 to 419 words.
        const int length = 20 + static_cast<int>(random() % 400);
        std::string text;
        for (int i = 0; i < length; ++i) {
            // Odd rounds draw from only the first six words, which makes repeated near windows
            // common.
            text += vocabulary[random() % (round % 2 ? 6 : vocabulary.size())] + " ";
            // A cue closes every seven words; its start in milliseconds is the word index times
            // 1000.
            if (i % 7 == 6) {
                segments.push_back({static_cast<std::uint64_t>(i) * 1000, text});
                text.clear();
            }
        }
        // The remaining words, possibly none, form the last cue.
        segments.push_back({static_cast<std::uint64_t>(length) * 1000, text});
        const auto words = caption_words(segments);
        const PhraseIndex fast(words);
        const testing::LiteralLocator literal(words);
        for (int q = 0; q < 40; ++q) {
            std::vector<std::string> phrase;
            // Three to twelve words, cut short when start is near the end, so a phrase may hold a
            // single word but never none.
            const std::size_t m = 3 + random() % 10;
            const std::size_t start = random() % words.size();
            for (std::size_t j = 0; j < m && start + j < words.size(); ++j) phrase.push_back(words[start + j].word);
            // The phrase is kept as copied, or loses one word (only above three words), gains a
            // vocabulary word, or has one word replaced by a word the captions never hold.
            switch (random() % 4) {
            case 0: break;
            case 1: if (phrase.size() > 3) phrase.erase(phrase.begin() + static_cast<long>(random() % phrase.size())); break;
            case 2: phrase.insert(phrase.begin() + static_cast<long>(random() % phrase.size()), vocabulary[random() % vocabulary.size()]); break;
            case 3: phrase[random() % phrase.size()] = "unheard"; break;
            }
            // Both locators must agree on the span, or on finding nothing.
            ASSERT_EQ(fast.locate(phrase), literal.locate(phrase)) << "round " << round << " quote " << q;
        }
    }
}

TEST(PhraseIndex, WholeNotesAgreeWithTheLiteralRule) {
    std::mt19937 random(7);
    const std::vector<std::string> vocabulary = {"we", "turn", "captions", "into", "notes", "you", "keep", "every",
                                                 "moment", "counts", "twelve", "thousand", "rules", "3"};
    std::vector<Segment> segments;
    for (int s = 0; s < 300; ++s) {
        std::string text;
        // Positions 0, 3 and 6 carry a comma, so caption words arrive with punctuation attached.
        for (int i = 0; i < 8; ++i) text += vocabulary[random() % vocabulary.size()] + (i % 3 ? " " : ", ");
        segments.push_back({static_cast<std::uint64_t>(s) * 2500, text});
    }
    const Transcript t = video(segments);
    const auto words = caption_words(segments);
    std::string reply = "## Generated\n";
    for (int p = 0; p < 80; ++p) {
        std::string quote;
        // Leaves room for a quote of up to eleven consecutive words.
        const std::size_t start = random() % (words.size() - 12);
        // Six to eleven words, each replaced by "odd" about one time in nine.
        for (std::size_t j = 0; j < 6 + random() % 6; ++j) quote += (random() % 9 ? words[start + j].word : "odd") + " ";
        // Every fifth point gets a second three-word piece forty words on, wrapping at the end of
        // the captions.
        if (p % 5 == 0) quote += "... " + words[(start + 40) % words.size()].word + " " + words[(start + 41) % words.size()].word +
                                 " " + words[(start + 42) % words.size()].word;
        reply += "- point " + std::to_string(p) + " || QUOTE: " + quote + "\n";
    }
    const LinkedNote fast = link_source_words(reply, t, "en");
    // The same reply, run with the literal locator in place of the default index.
    const LinkedNote literal = link_source_words(reply, t, "en", words, testing::LiteralLocator(words));
    EXPECT_EQ(fast.markdown, literal.markdown);
    EXPECT_EQ(fast.source_words, literal.source_words);
    // These bounds make sure the mix holds both found and missed points, so agreement means
    // something.
    EXPECT_GT(fast.source_words.found, 20u);
    EXPECT_LT(fast.source_words.found, 80u);
}

// Captions of a handful of words said over and over, where nearly every
// window holds the phrase's words and many windows score alike: the common
// subsequence alone decides, and ties go to the shorter, then the earlier
// window. Phrases are copies with several edits, draws from the same words
// (partial matches everywhere), long ones, and ones of a word or two.
// (An empty phrase never reaches the locator: a part has three words.)
TEST(PhraseIndex, AgreesWithTheLiteralRuleOnRepetitiveWords) {
    std::mt19937 random(1117);
    // Two of the five words are multi-byte UTF-8, so those enter the comparisons too.
    const std::vector<std::string> vocabulary = {"la", "\xD9\x83\xD9\x84\xD9\x85\xD8\xA9", "da", "stra\xC3\x9F" "e", "dum"};
    for (int round = 0; round < 48; ++round) {
        // Captions use one to four of the words; periodic rounds cycle them in order, the rest
        // draw at random.
        const std::size_t kinds = 1 + round % 4;
        const bool periodic = round % 3 == 0;
        const std::size_t length = 30 + random() % 250;
        std::vector<Segment> segments;
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            text += vocabulary[periodic ? i % kinds : random() % kinds] + " ";
            // A cue every six words.
            if (i % 6 == 5) {
                segments.push_back({i * 1000, text});
                text.clear();
            }
        }
        segments.push_back({length * 1000, text});
        const auto words = caption_words(segments);
        const PhraseIndex fast(words);
        const testing::LiteralLocator literal(words);
        for (int q = 0; q < 30; ++q) {
            std::vector<std::string> phrase;
            // Every fifth phrase has one or two words; the others have three to forty-two.
            const std::size_t m = q % 5 == 4 ? 1 + random() % 2 : 3 + random() % 40;
            const std::size_t start = random() % words.size();
            switch (q % 3) {
            case 0:  // a copy, edited a few times
                for (std::size_t j = 0; j < m && start + j < words.size(); ++j) phrase.push_back(words[start + j].word);
                for (std::size_t edits = random() % 4; edits > 0 && phrase.size() > 1; --edits) {
                    const auto at = phrase.begin() + static_cast<long>(random() % phrase.size());
                    switch (random() % 3) {
                    case 0: phrase.erase(at); break;
                    case 1: phrase.insert(at, vocabulary[random() % vocabulary.size()]); break;
                    // vocabulary[kinds] is a word this round's captions never use.
                    default: *at = random() % 2 ? "unheard" : vocabulary[random() % (kinds + 1)]; break;
                    }
                }
                break;
            case 1:  // the same few words in another order
                for (std::size_t j = 0; j < m; ++j) phrase.push_back(vocabulary[random() % (kinds + 1)]);
                break;
            default:  // longer than the captions may be
                // Takes m*8 words round the end of the captions, so the phrase may be longer than
                // they are.
                for (std::size_t j = 0; j < m * 8; ++j) phrase.push_back(words[(start + j) % words.size()].word);
                break;
            }
            ASSERT_EQ(fast.locate(phrase), literal.locate(phrase)) << "round " << round << " quote " << q;
        }
    }
}

// The hostile shape at a size the literal rule can still check: a quote of
// sixty words, edited in three places, against thousands of words drawn
// from three, with the source at the end so that every window before it
// is a contender.
TEST(PhraseIndex, LongQuoteAgainstLongRepetitiveCaptions) {
    std::mt19937 random(3);
    const std::vector<std::string> said = {"la", "da", "dum"};
    std::vector<Segment> segments;
    // 300 cues of ten words give 3000 caption words.
    for (std::size_t s = 0; s < 300; ++s) {
        std::string text;
        for (int i = 0; i < 10; ++i) text += said[random() % 3] + " ";
        segments.push_back({s * 3000, text});
    }
    const auto words = caption_words(segments);
    std::vector<std::string> phrase;
    // The source is the last sixty words.
    for (std::size_t j = words.size() - 60; j < words.size(); ++j) phrase.push_back(words[j].word);
    // Three edits: a foreign word at 10, a drop at 30, an insert at 45, leaving sixty words.
    phrase[10] = "hey";
    phrase.erase(phrase.begin() + 30);
    phrase.insert(phrase.begin() + 45, "da");
    const auto expected = testing::LiteralLocator(words).locate(phrase);
    // The literal rule must find it, so the comparison is not between two empty results.
    ASSERT_TRUE(expected);
    EXPECT_EQ(PhraseIndex(words).locate(phrase), expected);
}

// Whole notes over captions in mixed case and mixed scripts, said over and
// over, with quotes written in another case: the same note either way.
TEST(PhraseIndex, WholeNotesOfRepetitiveMixedCaptionsAgree) {
    std::mt19937 random(17);
    // Case variants and a trailing comma on the same words, plus multi-byte words.
    const std::vector<std::string> said = {"La", "LA", "da", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "DUM,", "dum",
                                          "\xC3\x89lan"};
    std::vector<Segment> segments;
    for (int s = 0; s < 120; ++s) {
        std::string text;
        for (int i = 0; i < 7; ++i) text += said[random() % said.size()] + " ";
        segments.push_back({static_cast<std::uint64_t>(s) * 2000, text});
    }
    const Transcript t = video(segments);
    const auto words = caption_words(segments);
    std::string reply = "## Refrains\n";
    for (int p = 0; p < 40; ++p) {
        std::string quote;
        // Leaves at least thirty words after start for the longest quote.
        const std::size_t start = random() % (words.size() - 30);
        // Every seventh point has one to three words; the others have four to twenty-eight.
        const std::size_t m = p % 7 == 0 ? 1 + random() % 3 : 4 + random() % 25;
        for (std::size_t j = 0; j < m; ++j) {
            std::string word = random() % 11 ? words[start + j].word : "hey";
            // Odd points uppercase their quote in ASCII, so matching must ignore case on both
            // paths.
            if (p % 2) word = shouted(word);
            quote += word + " ";
        }
        // Every sixth point adds a second piece that may sit anywhere or nowhere.
        if (p % 6 == 0) quote += "... la da dum la";
        reply += "- refrain " + std::to_string(p) + " || QUOTE: " + quote + "\n";
    }
    // A point that is empty with an empty quote, and a point whose quote is empty.
    reply += "-  || QUOTE: \n- empty quote || QUOTE:\n";
    const LinkedNote fast = link_source_words(reply, t, "en");
    const LinkedNote literal = link_source_words(reply, t, "en", words, testing::LiteralLocator(words));
    EXPECT_EQ(fast.markdown, literal.markdown);
    EXPECT_EQ(fast.source_words, literal.source_words);
    EXPECT_GT(fast.source_words.found, 10u);
    // At least one point is missed.
    EXPECT_LT(fast.source_words.found, fast.source_words.total);
}

TEST(SourceWordsJson, FoundAndTotalRequiredMissedOptional) {
    const SourceWords words{2, 3, {"a \"point\""}};
    // Keys come out as found, total, missed in that order, and quotes inside missed are escaped.
    EXPECT_EQ(to_json(words).dump(), R"({"found":2,"total":3,"missed":["a \"point\""]})");
    EXPECT_EQ(source_words_from_json(Json::parse(to_json(words).dump())), words);
    // missed may be absent and then reads as empty.
    EXPECT_EQ(source_words_from_json(Json{{"total", 1}, {"found", 1}}), (SourceWords{1, 1, {}}));
    // The error names the absent field.
    EXPECT_EQ(source_words_from_json(Json{{"total", 1}}).error(), "missing field `found`");
    EXPECT_EQ(source_words_from_json(Json{{"found", 1}}).error(), "missing field `total`");
    // A negative count, a non-string missed entry and a non-object are all rejected.
    EXPECT_FALSE(source_words_from_json(Json{{"found", -1}, {"total", 1}}));
    EXPECT_FALSE(source_words_from_json(Json{{"found", 1}, {"total", 1}, {"missed", {1}}}));
    EXPECT_FALSE(source_words_from_json(Json::array()));
}

}  // namespace
}  // namespace tallowen
