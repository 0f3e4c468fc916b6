/*
 * Tests the on-device note pipeline from end to end. Segments are split into word-limited sections
 * and labelled with times. The model's point lists and quotes are parsed, summaries are trimmed,
 * sections the model finds too long are halved, the final note is assembled, and debug output is
 * checked. ScriptedModel takes the model's place: it replays a fixed list of outcomes in call
 * order and records each instruction and prompt, so a test can check what it got back, what it
 * asked and how many calls were made. WORDS supplies the language-name lookup and a reply scrubber
 * that removes one fixed preamble.
 */
#include "distill/on_device.h"

#include <gtest/gtest.h>

#include "core/keyed_text.h"
#include "core/text.h"
#include "support/fixtures.h"

namespace tallowen {

// Readable failures.
void PrintTo(const AppleOutcome& outcome, std::ostream* out) {
    *out << outcome_name(outcome.kind) << " \"" << outcome.detail << "\"";
}
// Printing whether the error is permanent matters because the distill cases compare that flag
// along with the message.
void PrintTo(const JobError& error, std::ostream* out) {
    *out << (error.permanent ? "permanent " : "retryable ") << error.message;
}

namespace {

using Kind = AppleOutcome::Kind;

// The first argument is the segment's start time in milliseconds.
Segment seg(std::uint64_t ms, std::string text) { return {ms, std::move(text)}; }

// Builds n one-letter words separated by single spaces, so words(3) is "w w w" and words(0) is
// empty.
std::string words(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += i == 0 ? "w" : " w";
    return text;
}

// Wraps an answer as a text outcome; the two constants below carry empty details.
AppleOutcome text(std::string answer) { return {Kind::text, std::move(answer)}; }
const AppleOutcome DECLINED{Kind::declined, ""};
const AppleOutcome TOO_LONG{Kind::too_long, ""};

// Answers the calls in order and keeps what each was asked.
class ScriptedModel final : public OnDeviceModel {
public:
    explicit ScriptedModel(std::vector<AppleOutcome> answers) : answers_(std::move(answers)) {}

    // Records the call before answering, so a call past the script is still counted and comes back
    // as a failed outcome instead of reading past the vector.
    AppleOutcome apple_model_call(std::string_view instructions, std::string_view prompt) override {
        calls.push_back({std::string(instructions), std::string(prompt)});
        // calls has just grown, so the k-th call (counting from one) reads answers_[k-1]; with
        // three answers, the fourth call gets "unscripted call".
        if (calls.size() <= answers_.size()) return answers_[calls.size() - 1];
        return {Kind::failed, "unscripted call"};
    }

    struct Call {
        std::string instructions;
        std::string prompt;
    };
    std::vector<Call> calls;

private:
    std::vector<AppleOutcome> answers_;
};

const OnDeviceWords WORDS{
    [](std::string_view code) {
        return code == "fr" ? std::string("French") : "the language with code " + std::string(code);
    },
    [](std::string_view reply) {
        std::string scrubbed(reply);
        replace_all(scrubbed, "As an AI, I summarise. ", "");
        return scrubbed;
    },
};

TEST(OnDevice, SectionsCloseAtTheWordLimit) {
    struct Case {
        const char* name;
        std::vector<std::size_t> word_counts;
        std::size_t limit;
        std::vector<std::size_t> section_sizes;
    };
    // A section closes as soon as its word count reaches the limit. With limit 5, the counts 4 and
    // 1 reach 5 and close, the 5 closes by itself, and the 2 ends the list, giving sizes {2, 1,
    // 1}.
    const Case cases[] = {
        {"600, 600 and 50 words", {600, 600, 50}, APPLE_SECTION_WORDS, {2, 1}},
        {"one segment over the limit is a section of its own", {1500, 3}, APPLE_SECTION_WORDS, {1, 1}},
        {"exactly the limit closes the section", {4, 1, 5, 2}, 5, {2, 1, 1}},
        {"all under the limit", {1, 1, 1}, 5, {3}},
        {"no segments", {}, 5, {}},
    };
    for (const Case& c : cases) {
        std::vector<Segment> segments;
        // Start times follow position: 0, 1000, 2000 ms and so on.
        for (std::size_t n : c.word_counts) segments.push_back(seg(segments.size() * 1000, words(n)));
        std::vector<std::size_t> sizes;
        for (auto section : split_sections(segments, c.limit)) sizes.push_back(section.size());
        EXPECT_EQ(sizes, c.section_sizes) << c.name;
    }
    // Any Unicode white space parts words; other characters do not.
    const std::vector<Segment> spaced = {seg(0, "un\u00A0deux\u3000trois"), seg(1, "é,è")};
    EXPECT_EQ(split_sections(spaced, 4).size(), 1u);
    EXPECT_EQ(split_sections(spaced, 3).size(), 2u);
}

TEST(OnDevice, SectionLinesCarryTimeLabels) {
    const std::vector<Segment> segments = {seg(5'000, "five"), seg(3'599'000, "just under an hour"),
                                           seg(3'600'000, "an hour"), seg(37'323'000, "ten hours on")};
    // Times under an hour print as m:ss and longer ones as h:mm:ss. For example, 37,323,000 ms is
    // 37,323 s, which is 10 h 22 min 3 s.
    EXPECT_EQ(section_lines(segments),
              "[0:05] five\n[59:59] just under an hour\n[1:00:00] an hour\n[10:22:03] ten hours on\n");
}

TEST(OnDevice, LanguagePhrase) {
    // An empty or "?" code means the language is unknown, so the phrase falls back to the
    // transcript's own language.
    EXPECT_EQ(apple_language_phrase("", WORDS.language_name), "in the language the transcript is in");
    EXPECT_EQ(apple_language_phrase("?", WORDS.language_name), "in the language the transcript is in");
    EXPECT_EQ(apple_language_phrase("fr", WORDS.language_name), "in French");
    EXPECT_TRUE(apple_section_prompt("in French")
                    .starts_with("You take notes from one part of a video's transcript. Write in French. Give 3 to 6"));
    EXPECT_TRUE(apple_merge_prompt("in French")
                    .starts_with("You are given the points of a video's notes. Write in French. Answer with exactly"));
}

TEST(OnDevice, SplitPoints) {
    struct Case {
        const char* name;
        std::string answer;
        std::string points;
    };
    const Case cases[] = {
        {"a numbered line with both separators", "1. Rain falls || QUOTE: it rains a lot here",
         "- Rain falls || QUOTE: it rains a lot here"},
        {"the quote on the next line, in parentheses", "- Rain falls\n(Quote: it rains a lot here)",
         "- Rain falls || QUOTE: it rains a lot here"},
        {"QUOTE: alone, the quote in straight quotation marks", "* Rain falls QUOTE: \"it rains a lot here\"",
         "- Rain falls || QUOTE: it rains a lot here"},
        {"an introduction without marker or separator is dropped", "Here are the points:\n- Rain falls",
         "- Rain falls"},
        {"a point ending in the separator has no quote", "- Rain falls ||", "- Rain falls"},
        {"bars at the point's end go", "- Rain falls | || QUOTE: it rains", "- Rain falls || QUOTE: it rains"},
        {"other list marks and carriage returns", "\u2022 One\r\n\u2013 Two\r\n\u2014 Three\r\n12) Four\r\n",
         "- One\n- Two\n- Three\n- Four"},
        {"three digits are no list mark", "123. Not a point", ""},
        {"a line without a mark but with a separator is a point", "Rain falls || \u201Cit rains\u201D",
         "- Rain falls || QUOTE: it rains"},
        {"a quote line before any point is dropped", "QUOTE: nothing to attach to\n- Rain falls",
         "- Rain falls"},
        {"a second quote line does not replace the first", "- Rain falls\nQuote: first\nQuote: second",
         "- Rain falls || QUOTE: first"},
        {"a quote line sets the quote even when it cleans to nothing", "- Rain falls\n[QUOTE: ]",
         "- Rain falls || QUOTE: "},
        {"a word that begins with quot is taken as a quote line", "- Rain falls\n- Quotas rise",
         "- Rain falls || QUOTE: Quotas rise"},
        {"an empty point goes with its quote", "- || QUOTE: orphan words\n- Rain falls", "- Rain falls"},
        {"apostrophes stay on the quote", "- Rain || QUOTE: 'it's wet'", "- Rain || QUOTE: 'it's wet'"},
        {"nothing", "\n \n", ""},
    };
    // Each point comes out as "- text" with " || QUOTE: quote" when it has one. Points are joined
    // by line feeds with no trailing one, and marker, separator and quote-label variants are all
    // normalised to that form.
    for (const Case& c : cases) EXPECT_EQ(split_points(c.answer), c.points) << c.name;
}

TEST(OnDevice, CleanQuote) {
    struct Case {
        std::string_view text;
        std::string_view cleaned;
    };
    const Case cases[] = {
        {"  \"[it rains]\" ", "it rains"},
        {"QUOTE: \u201Cit rains\u201D", "it rains"},
        {"quotes: (it rains)", "it rains"},
        {"Quote:it rains", "it rains"},
        {"quotation: it rains", "quotation: it rains"},  // the colon stands too far
        {"it rains: quote", "it rains: quote"},
        {"|<it rains>|", "it rains"},
        {"\u2018it rains\u2019", "\u2018it rains\u2019"},
        {"\"\"", ""},
    };
    // Cleaning trims white space, brackets, bars, straight and curly double quotes, and a "quote:"
    // or "quotes:" label. A "quotation:" label and single curly quotes are kept.
    for (const Case& c : cases) EXPECT_EQ(clean_quote(c.text), c.cleaned) << c.text;
    // With no quote, the separator is left out entirely.
    EXPECT_EQ(format_point("Rain", std::nullopt), "- Rain");
    EXPECT_EQ(format_point("Rain", "it rains"), "- Rain || QUOTE: it rains");
}

TEST(OnDevice, CutToLastSentence) {
    struct Case {
        std::string_view text;
        std::string_view cut;
    };
    const Case cases[] = {
        {"It rains. It pours", "It rains."},
        {"He said \"it rains.\"", "He said \"it rains.\""},
        {"It rains. He said \"it pours\"", "It rains."},
        {"It rains!  \n", "It rains!"},
        {"No mark at all", "No mark at all"},
        {"", ""},
        {"\u00BFLlueve? S\u00ED, mucho", "\u00BFLlueve?"},
        {"\u0647\u0644 \u062A\u0645\u0637\u0631\u061F \u0646\u0639\u0645",
         "\u0647\u0644 \u062A\u0645\u0637\u0631\u061F"},
        {"\u96E8\u3002\u96E8", "\u96E8\u3002"},
        {"Wait\u2026 then", "Wait\u2026"},
    };
    // Text is cut after the last sentence mark, keeping a closing quotation mark that follows it
    // and dropping trailing white space. Text without a mark stays whole. The cases cover inverted
    // and non-Latin question marks, the ideographic full stop and the ellipsis.
    for (const Case& c : cases) EXPECT_EQ(cut_to_last_sentence(c.text), c.cut) << c.text;
}

// A too-long answer splits the section into a smaller first half and a larger second half, so 5
// segments become 2 and 3. Declined halves add nothing. If every half declines, the section yields
// no points.
TEST(OnDevice, ASectionTooLongIsHalvedUntilTheModelTakesIt) {
    const std::vector<Segment> five = {seg(0, "a"), seg(1000, "b"), seg(2000, "c"), seg(3000, "d"), seg(4000, "e")};
    struct Case {
        const char* name;
        std::vector<AppleOutcome> answers;
        std::optional<std::string> points;
        std::vector<std::size_t> segments_asked;
    };
    // In the last case, 5 and then 2 are too long, so the 1-segment half is too long too and
    // cannot split further. It yields nothing, the other single segment gives "- B" and the
    // 3-segment half gives "- C".
    const Case cases[] = {
        {"both halves decline", {TOO_LONG, DECLINED, DECLINED}, std::nullopt, {5, 2, 3}},
        {"one half gives points", {TOO_LONG, DECLINED, text("- B || QUOTE: d")}, "- B || QUOTE: d", {5, 2, 3}},
        {"each half gives points", {TOO_LONG, text("- A"), text("- B")}, "- A\n- B", {5, 2, 3}},
        {"a half halves again down to one segment",
         {TOO_LONG, TOO_LONG, TOO_LONG, text("- B"), text("- C")},
         "- B\n- C",
         {5, 2, 1, 1, 3}},
    };
    for (const Case& c : cases) {
        ScriptedModel model(c.answers);
        const SectionResult result = apple_section_notes(model, WORDS, "T", "fr", five);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(*result, c.points) << c.name;
        std::vector<std::size_t> asked;
        // Four line feeds head the prompt; each segment adds one.
        for (const auto& call : model.calls)
            asked.push_back(static_cast<std::size_t>(std::ranges::count(call.prompt, '\n') - 4));
        EXPECT_EQ(asked, c.segments_asked) << c.name;
    }
    ScriptedModel one_segment({TOO_LONG});
    // A single segment that is too long cannot be halved, so after one call the result holds no
    // points.
    EXPECT_EQ(apple_section_notes(one_segment, WORDS, "T", "", std::span(five).first(1)), std::nullopt);
}

TEST(OnDevice, ASectionCallAsksWithTheTitleAndTimedLines) {
    ScriptedModel model({text("- Hello || QUOTE: hello there")});
    const std::vector<Segment> segments = {seg(0, "hello there"), seg(65'000, "general kenobi")};
    EXPECT_EQ(apple_section_notes(model, WORDS, "A duel", "fr", segments), "- Hello || QUOTE: hello there");
    ASSERT_EQ(model.calls.size(), 1u);
    EXPECT_EQ(model.calls[0].instructions, apple_section_prompt("in French"));
    // The prompt is the title line, a blank line, the transcript heading, a blank line, then one
    // timed line per segment; 65,000 ms prints as 1:05.
    EXPECT_EQ(model.calls[0].prompt,
              "Video: A duel\n\nTranscript part, with [timestamps]:\n\n[0:00] hello there\n[1:05] general kenobi\n");
}

// note holds either the finished markdown or the job error, and calls holds how many model calls
// the run must make.
struct DistillCase {
    const char* name;
    std::vector<Segment> segments;
    std::vector<AppleOutcome> answers;
    std::expected<std::string, JobError> note;
    std::size_t calls;
};

TEST(OnDevice, TheNoteIsAssembledSectionBySection) {
    // Two sections: 1200 words from 0:00 to 4:58, then a short one.
    const std::vector<Segment> two = {seg(0, words(600)), seg(298'000, words(600)), seg(300'000, "the end of it")};
    // A declined section becomes a block quote that names its time range (the first and last
    // segment starts) and keeps each caption as a timed line.
    const std::string declined_block = "\n> Apple's model declined the section from 0:00 to 4:58. Its captions are "
                                       "kept here:\n>\n> [0:00] " + words(600) + "\n> [4:58] " + words(600) + "\n\n";
    const std::string last_point = "- Point three || QUOTE: the end of it";
    const auto error = [](KeyedText key, bool permanent) {
        return std::unexpected(JobError{key.to_string(), permanent});
    };
    // Every section is asked first and the summary call comes last. An answer without a point
    // counts as declined. If all sections decline, no summary call is made and the error is
    // permanent. A language outcome stops after the first call, also permanently. A failed outcome
    // stops at once with a retryable error that carries its detail.
    const DistillCase cases[] = {
        {"points from every section, a summary cut after its last sentence",
         two,
         {text("Here are the points:\n- Point one || QUOTE: \"w w w w w w\"\n2. Point two QUOTE: w w w\n"),
          text(last_point),
          text("  # A title\n\nAs an AI, I summarise. It covers points. And then an unfinished  ")},
         "# A title\n\nIt covers points.\n\n## Key claims\n- Point one || QUOTE: w w w w w w\n- Point two || "
         "QUOTE: w w w\n" + last_point,
         3},
        {"a declined section keeps its captions",
         two,
         {DECLINED, text(last_point), text("# A title\n\nIt covers points.")},
         "# A title\n\nIt covers points.\n\n## Key claims\n" + declined_block + last_point,
         3},
        {"a section whose answer holds no point counts as declined",
         two,
         {text("I cannot help with that."), text(last_point), text("# A title")},
         "# A title\n\n## Key claims\n" + declined_block + last_point,
         3},
        {"a summary without a title line gets the video's",
         two,
         {DECLINED, text(last_point), text("It covers points. Unfinished")},
         "# Video\n\nIt covers points.\n\n## Key claims\n" + declined_block + last_point,
         3},
        {"a summary the model declines leaves the title alone",
         two,
         {DECLINED, text(last_point), DECLINED},
         "# Video\n\n## Key claims\n" + declined_block + last_point,
         3},
        {"every section declined", two, {DECLINED, DECLINED}, error(KeyedText("err.apple.declined_all"), true), 2},
        {"no segments at all", {}, {}, error(KeyedText("err.apple.declined_all"), true), 0},
        {"a language the model does not write ends the run at once",
         two,
         {{Kind::language, ""}},
         error(KeyedText("err.apple.language").with_arg("language", "French"), true),
         1},
        {"a failure ends the run and may pass on a retry",
         two,
         {text(last_point), {Kind::failed, "model busy"}},
         error(KeyedText("err.apple.failed").with_arg("detail", "model busy"), false),
         2},
    };
    // The call counts show that a run stops early and never makes a summary call after an error.
    for (const DistillCase& c : cases) {
        ScriptedModel model(c.answers);
        EXPECT_EQ(apple_distill(model, WORDS, "fr", "Video", c.segments), c.note) << c.name;
        EXPECT_EQ(model.calls.size(), c.calls) << c.name;
    }
}

TEST(OnDevice, OnlyThePointsReachTheSummaryCall) {
    const std::vector<Segment> two = {seg(0, words(1100)), seg(300'000, "the end of it")};
    // The stray line has no list mark and no separator, so it is dropped, and the declined
    // section's captions never reach the summary prompt.
    ScriptedModel model({DECLINED, text("- Point || QUOTE: the end of it\nA stray line"), text("# T")});
    ASSERT_TRUE(apple_distill(model, WORDS, "", "Video", two));
    ASSERT_EQ(model.calls.size(), 3u);
    EXPECT_EQ(model.calls[2].instructions, apple_merge_prompt("in the language the transcript is in"));
    EXPECT_EQ(model.calls[2].prompt, "- Point || QUOTE: the end of it");
}

TEST(OnDevice, ThisPlatformHasNoModel) {
    NoOnDeviceModel none;
    // Without a model, every call fails with the detail "macOS only", and apple_distill turns that
    // into a retryable err.apple.failed error after one call.
    EXPECT_EQ(none.apple_model_call("instructions", "prompt"), (AppleOutcome{Kind::failed, "macOS only"}));
    const std::vector<Segment> one = {seg(0, "hello")};
    EXPECT_EQ(apple_distill(none, WORDS, "", "Video", one),
              std::unexpected(
                  JobError{KeyedText("err.apple.failed").with_arg("detail", "macOS only").to_string(), false}));
}

// Debug output is written to stderr only while the variable exists, even if it is empty. Each call
// logs the section's time range, segment count and outcome kind, then the detail or answer, then
// an end line.
TEST(OnDevice, DebugBlocksOnlyWhileAsked) {
    const std::vector<Segment> segments = {seg(0, "hello there"), seg(65'000, "general kenobi")};
    {
        // A null value unsets the variable for this block.
        testing::ScopedEnv unset("TALLOWEN_APPLE_DEBUG", std::nullopt);
        ScriptedModel model({text("- Hello")});
        ::testing::internal::CaptureStderr();
        (void)apple_section_notes(model, WORDS, "T", "", segments);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    testing::ScopedEnv empty("TALLOWEN_APPLE_DEBUG", "");
    ScriptedModel model({text("- Hello"), {Kind::failed, "busy"}, DECLINED});
    ::testing::internal::CaptureStderr();
    (void)apple_section_notes(model, WORDS, "T", "", segments);
    (void)apple_section_notes(model, WORDS, "T", "", segments);
    (void)apple_section_notes(model, WORDS, "T", "", std::span(segments).first(1));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[apple] section 0:00 to 1:05 (2 segments): text\n- Hello\n[apple] end\n"
              "[apple] section 0:00 to 1:05 (2 segments): failed\nbusy\n[apple] end\n"
              "[apple] section 0:00 to 0:00 (1 segments): declined\n\n[apple] end\n");
}

}  // namespace
}  // namespace tallowen
