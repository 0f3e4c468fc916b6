/*
 * Tests the remote distill prompts and the choice of note language. They pin the fixed system
 * prompt's shape and clock_text's time format. They compare the user message built from a
 * Transcript and a NoteLanguagePlan byte for byte. They also check how caption and interface codes
 * reduce to language codes, and how the plan becomes a writing instruction.
 */
#include "distill/prompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "distill/note_language.h"

namespace tallowen {
namespace {

using ::testing::EndsWith;

TEST(SystemPrompt, TwelvePlainAsciiLinesEndingWithoutALineFeed) {
    // The exact size is pinned, so any edit to the system prompt must update this number; eleven
    // line feeds make twelve lines.
    EXPECT_EQ(DISTILL_SYSTEM_PROMPT.size(), 1145u);
    EXPECT_EQ(std::ranges::count(DISTILL_SYSTEM_PROMPT, '\n'), 11);
    EXPECT_FALSE(DISTILL_SYSTEM_PROMPT.ends_with('\n'));
    // Only line feeds and printable ASCII are allowed.
    EXPECT_TRUE(std::ranges::all_of(DISTILL_SYSTEM_PROMPT,
                                    [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); }));
    // The bullet form the note filer reads, as its own line.
    EXPECT_NE(DISTILL_SYSTEM_PROMPT.find("\n- <the point in your own words> || QUOTE: <6 to 12 consecutive words copied "
                                         "exactly from the transcript that back the point>\n"),
              std::string_view::npos);
}

TEST(ClockText, MinutesUnderAnHourHoursBeyondFractionsDropped) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0:00"},           {7'000, "0:07"},           {65'999, "1:05"},       {754'000, "12:34"},
        {3'599'999, "59:59"},  {3'600'000, "1:00:00"},    {3'723'000, "1:02:03"}, {100'000'000, "27:46:40"},
    };
    // Fractions of a second are dropped and hours do not wrap at a day: 65,999 ms prints as 1:05,
    // and 100,000,000 ms is 100,000 s, or 27:46:40.
    for (const auto& [ms, text] : cases) EXPECT_EQ(clock_text(ms), text) << ms;
}

Transcript sample(bool auto_generated, bool chapters, bool segments) {
    Transcript t;
    t.video_id = "dQw4w9WgXcQ";
    t.title = "Bread at altitude";
    t.channel = "Brisklane Studio";
    t.length_seconds = 3600;
    t.language = "en-GB";
    t.auto_generated = auto_generated;
    if (chapters) t.chapters = {{0, "Start"}, {754'000, "Ovens"}};
    if (segments) t.segments = {{7'000, "water boils sooner up here"}, {3'723'500, "so bake longer"}};
    return t;
}

TEST(UserPrompt, WholeMessagesByteForByte) {
    struct Case {
        const char* name;
        Transcript transcript;
        NoteLanguagePlan plan;
        std::string expected;
    };
    const std::string head = "Video: Bread at altitude\nChannel: Brisklane Studio\nLength: 1:00:00\n";
    const std::string one = "Write the whole note, section headings included, in English.\n\n";
    const std::string lines = "[0:07] water boils sooner up here\n[1:02:03] so bake longer\n";
    const Case cases[] = {
        {"auto-generated, with chapters", sample(true, true, true), {"en", std::nullopt},
         head + "Caption language: en-GB (auto-generated; repair obvious mis-hearings from context)\n\n" + one +
             "The video's own chapters; follow them where they help organise the note:\n[0:00] Start\n"
             "[12:34] Ovens\n\nTranscript, with [timestamps]:\n\n" + lines},
        {"manual, no chapters: one blank line before the transcript", sample(false, false, true), {"en", std::nullopt},
         head + "Caption language: en-GB\n\n" + one + "Transcript, with [timestamps]:\n\n" + lines},
        {"no segments: ends after the heading", sample(false, false, false), {"?", std::nullopt},
         head + "Caption language: en-GB\n\nWrite the whole note, section headings included, in the language the "
                "transcript is in.\n\nTranscript, with [timestamps]:\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_user_prompt(c.transcript, c.plan), c.expected) << c.name;
}

TEST(UserPrompt, TextsGoInAsTheyAre) {
    Transcript t = sample(false, false, false);
    t.title = "A [1:00] \"quoted\" {title}";
    t.language = "?";
    t.length_seconds = 3599;
    t.segments = {{0, "<b>not markup</b>"}};
    // Title, language and segment text are inserted without escaping, and a length of 3599 s
    // prints as 59:59.
    const std::string message = build_user_prompt(t, {"", std::nullopt});
    EXPECT_TRUE(message.starts_with("Video: A [1:00] \"quoted\" {title}\n"));
    EXPECT_NE(message.find("\nLength: 59:59\nCaption language: ?\n\n"), std::string::npos);
    EXPECT_THAT(message, EndsWith("\n\n[0:00] <b>not markup</b>\n"));
}

TEST(NoteLanguagePlan, FromChoiceCaptionAndInterfaceLanguage) {
    struct Case {
        NoteLanguage choice;
        const char* caption;
        const char* interface;
        NoteLanguagePlan plan;
    };
    // Codes are trimmed and lower-cased, and "both" keeps only the part before the first hyphen or
    // underscore. A second language is added only when the interface's base code differs from the
    // caption's, so "de" with "fr" gives {"de", "fr"}. The codes "?", "" and "-x" give no second
    // language. The "video" choice keeps the caption code's dots, and "interface" takes the
    // interface's base code.
    const Case cases[] = {
        {NoteLanguage::both, "en-US", "en", {"en", std::nullopt}},
        {NoteLanguage::both, "EN", "en", {"en", std::nullopt}},
        {NoteLanguage::both, " en_GB ", "EN-gb", {"en", std::nullopt}},
        {NoteLanguage::both, "de", "fr", {"de", "fr"}},
        {NoteLanguage::both, "zh-Hant-TW", "en", {"zh", "en"}},
        {NoteLanguage::both, "?", "fr", {"?", std::nullopt}},
        {NoteLanguage::both, "", "fr", {"", std::nullopt}},
        {NoteLanguage::both, "-x", "fr", {"", std::nullopt}},
        {NoteLanguage::interface, "de", "pt-BR", {"pt", std::nullopt}},
        {NoteLanguage::video, "de", "fr", {"de", std::nullopt}},
        {NoteLanguage::video, "en.x", "fr", {"en.x", std::nullopt}},
        {NoteLanguage::video, "\xC3\x89S", "fr", {"\xC3\xA9s", std::nullopt}},  // full lower-casing
    };
    for (const auto& c : cases) {
        const NoteLanguagePlan plan = note_language_plan(c.choice, c.caption, c.interface);
        EXPECT_EQ(plan, c.plan) << c.caption << " / " << c.interface;
    }
}

TEST(NoteLanguagePlan, InstructionsNameTheLanguages) {
    const std::string one = "Write the whole note, section headings included, in ";
    const std::pair<NoteLanguagePlan, std::string> cases[] = {
        {{"?", std::nullopt}, one + "the language the transcript is in."},
        {{"", std::nullopt}, one + "the language the transcript is in."},
        {{"fr", std::nullopt}, one + "French."},
        {{"iw", std::nullopt}, one + "the language with code iw."},
        {{"FR", std::nullopt}, one + "the language with code FR."},
        {{"de", "en"},
         "Write the note twice in one answer. First the whole structure in German, section headings included. Then "
         "the same structure again, its own title heading first, written in English: the same claims, numbers and "
         "timestamps, translated, with the section headings in English."},
    };
    // Only lower-case codes in the name table are named, so "FR" and "iw" fall back to the code
    // phrase. A plan with a second language gives the two-pass instruction.
    for (const auto& [plan, text] : cases) EXPECT_EQ(note_language_instruction(plan), text) << plan.first;
    // Each of these eighteen codes must have a real name.
    for (const char* code : {"ar", "de", "en", "es", "fr", "hi", "id", "it", "ja", "ko", "nl", "pl", "pt", "ru", "tr",
                             "ur", "vi", "zh"})
        EXPECT_FALSE(language_name(code).starts_with("the language with code")) << code;
    // A three-letter code is not in the table and falls back.
    EXPECT_EQ(language_name("zho"), "the language with code zho");
}

}  // namespace
}  // namespace tallowen
