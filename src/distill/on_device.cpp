/*
 * Turns a transcript into a note through an on-device model that reads a limited number of words
 * per call. apple_distill cuts the segments into sections of about APPLE_SECTION_WORDS words and
 * asks apple_section_notes for each section's points; that function halves a section the model
 * finds too long. split_points normalises every answer into "- point || QUOTE: words" lines. A
 * declined section, or one with no points, is kept as quoted captions, and a last merge call over
 * the collected points gives the title and summary, falling back to the video title. A language or
 * failed outcome in any section ends the run with an error.
 */
#include "distill/on_device.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/keyed_text.h"
#include "core/text.h"
#include "i18n/catalogs.h"

namespace tallowen {
namespace {

// The section prompt is head, then language phrase, then tail, so the phrase "in the language the
// transcript is in" reads "Write in the language the transcript is in. Give 3 to 6 points...".
constexpr std::string_view SECTION_PROMPT_HEAD = "You take notes from one part of a video's transcript. Write ";
constexpr std::string_view SECTION_PROMPT_TAIL =
    ". Give 3 to 6 points about what this part of the transcript says. Put each point on its own line: start the "
    "line with a dash and a space, write the point in your own words, then the separator ' || QUOTE: ', then 6 to "
    "12 consecutive words copied exactly from the transcript that back the point, in the transcript's own "
    "language, with no [timestamp] and no brackets or quotation marks. Every point and every quote is different. "
    "Write nothing else: no heading, no closing line. Do not invent anything the transcript does not say.";
constexpr std::string_view MERGE_PROMPT_HEAD = "You are given the points of a video's notes. Write ";
constexpr std::string_view MERGE_PROMPT_TAIL =
    ". Answer with exactly two parts and nothing else: first a line starting with '# ' that is a faithful, "
    "specific title; then one paragraph of 3 to 5 complete sentences that summarises the points, keeping the how "
    "and the why. Use only what the points say. Write about the video only: never about yourself, what you are or "
    "who made you.";

// Set (to anything, even nothing) to see each section's answer on standard error.
constexpr const char* DEBUG_VARIABLE = "TALLOWEN_APPLE_DEBUG";

// Indexed by the numeric value of AppleOutcome::Kind, so this order must match the enum's
// declaration order.
constexpr std::array<std::string_view, 5> OUTCOME_NAMES = {"text", "declined", "too_long", "language", "failed"};

// Characters a model puts around a quote that are not part of it.
constexpr std::array<char32_t, 10> QUOTE_WRAPPERS = {U'"', U'(', U')', U'<',      U'>',
                                                     U'[', U']', U'|', U'\u201C', U'\u201D'};
// Characters that may open a line carrying a quote, before the word itself.
constexpr std::string_view QUOTE_LINE_OPENERS = "\"(<[";
// Code points that finish a sentence, used by cut_to_last_sentence.
constexpr std::array<char32_t, 8> SENTENCE_ENDS = {U'.',      U'!',      U'?',      U'\u061F',
                                                   U'\u2026', U'\u3002', U'\uFF01', U'\uFF1F'};
// Closing quotes and brackets that may follow a sentence end; cut_to_last_sentence looks past them
// when checking whether the text already ends cleanly.
constexpr std::array<char32_t, 6> CLOSING_MARKS = {U'"', U'\'', U')', U'\u00BB', U'\u2019', U'\u201D'};
// List markers of one character and a space, besides "- " and "* ".
constexpr std::array<std::string_view, 3> BULLET_MARKS = {"\u2022 ", "\u2013 ", "\u2014 "};

template <std::size_t N>
bool is_one_of(const std::array<char32_t, N>& set, char32_t c) {
    return std::ranges::find(set, c) != set.end();
}

// Counts runs of non-white-space code points; a position that does not decode counts as part of a
// word. For example, "  a  b " gives 2.
std::size_t word_count(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = next_code_point(text, pos);
        const bool space = c && is_white_space(*c);
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

// Compares only the first four bytes, case-insensitively, so "QUOTE", "quote" and "Quotes" all
// match.
bool starts_with_quot(std::string_view text) {
    return text.size() >= 4 && ascii_lower(text.substr(0, 4)) == "quot";
}

// The line without its list marker, and whether it had one.
std::pair<std::string_view, bool> strip_list_marker(std::string_view line) {
    if (line.starts_with("- ") || line.starts_with("* ")) return {line.substr(2), true};
    for (std::string_view mark : BULLET_MARKS)
        if (line.starts_with(mark)) return {line.substr(mark.size()), true};
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    // Counts up to three leading digits so that a third one rules the marker out: "12) x" becomes
    // "x", but "123) x" is left whole.
    std::size_t digits = 0;
    while (digits < line.size() && digits < 3 && is_digit(line[digits])) ++digits;
    if (digits >= 1 && digits <= 2) {
        const std::string_view after = line.substr(digits);
        if (after.starts_with(". ") || after.starts_with(") ")) return {after.substr(2), true};
    }
    return {line, false};
}

// Drops any leading quote or bracket openers before testing, so "(QUOTE: ..." and "\"Quote ..."
// both count as quote lines.
bool is_quote_line(std::string_view body) {
    while (!body.empty() && QUOTE_LINE_OPENERS.find(body.front()) != std::string_view::npos) body.remove_prefix(1);
    return starts_with_quot(trim(body));
}

// One parsed point line; the quote stays empty when none was found or when cleaning left nothing.
struct Point {
    std::string text;
    std::optional<std::string> quote;
};

// The translated caption placed above a declined section's quoted lines, naming the span from its
// first to its last segment's start. The section must not be empty; split_sections never yields an
// empty one.
std::string declined_caption(std::span<const Segment> section) {
    const std::string caption = KeyedText("note.apple.declined")
                                    .with_arg("from", time_label(section.front().start_ms))
                                    .with_arg("to", time_label(section.back().start_ms))
                                    .to_string();
    return translate(current_language(), caption);
}

// Does nothing unless the debug variable exists. The answer text is appended only for text and
// failed outcomes.
void write_debug_block(std::span<const Segment> segments, const AppleOutcome& outcome) {
    if (std::getenv(DEBUG_VARIABLE) == nullptr) return;
    const bool has_detail = outcome.kind == AppleOutcome::Kind::text || outcome.kind == AppleOutcome::Kind::failed;
    const std::string block = "[apple] section " + time_label(segments.front().start_ms) + " to " +
                              time_label(segments.back().start_ms) + " (" + std::to_string(segments.size()) +
                              " segments): " + std::string(outcome_name(outcome.kind)) + "\n" +
                              (has_detail ? outcome.detail : std::string()) + "\n[apple] end\n";
    // One write, so blocks from two jobs never interleave; best effort.
    (void)!::write(STDERR_FILENO, block.data(), block.size());
}

// Rebuilds the head paragraph by paragraph on blank-line boundaries. Each paragraph not starting
// with '#' is cut back to its last finished sentence, so "# T\n\nOne. Two" becomes "# T\n\nOne.".
std::string join_paragraphs_cut(std::string_view head) {
    std::string out;
    for (bool first = true;; first = false) {
        const auto end = head.find("\n\n");
        const std::string_view paragraph = head.substr(0, end);
        if (!first) out += "\n\n";
        out += paragraph.starts_with('#') ? paragraph : cut_to_last_sentence(paragraph);
        if (end == std::string_view::npos) break;
        head.remove_prefix(end + 2);
    }
    return out;
}

}  // namespace

std::string_view outcome_name(AppleOutcome::Kind kind) { return OUTCOME_NAMES[static_cast<std::size_t>(kind)]; }

std::string apple_section_prompt(std::string_view language_phrase) {
    return std::string(SECTION_PROMPT_HEAD).append(language_phrase).append(SECTION_PROMPT_TAIL);
}

std::string apple_merge_prompt(std::string_view language_phrase) {
    return std::string(MERGE_PROMPT_HEAD).append(language_phrase).append(MERGE_PROMPT_TAIL);
}

// Closes a section at the segment that brings its running word count to the limit, so sections end
// on segment boundaries and can exceed the limit by part of one segment. With limit 5 and segments
// of 3, 3 and 1 words, the result is [3,3] then [1]. With limit 0, every segment is its own
// section.
std::vector<std::span<const Segment>> split_sections(std::span<const Segment> segments, std::size_t limit) {
    std::vector<std::span<const Segment>> sections;
    std::size_t begin = 0;
    std::size_t words = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        words += word_count(segments[i].text);
        if (words >= limit) {
            sections.push_back(segments.subspan(begin, i + 1 - begin));
            begin = i + 1;
            words = 0;
        }
    }
    if (begin < segments.size()) sections.push_back(segments.subspan(begin));
    return sections;
}

std::string section_lines(std::span<const Segment> segments) {
    std::string lines;
    for (const Segment& segment : segments)
        lines.append("[").append(time_label(segment.start_ms)).append("] ").append(segment.text).append("\n");
    return lines;
}

// An empty or "?" code asks the model to keep the transcript's language. Any other code becomes
// "in " followed by language_name of that code.
std::string apple_language_phrase(std::string_view code,
                                  const std::function<std::string(std::string_view)>& language_name) {
    if (code.empty() || code == "?") return "in the language the transcript is in";
    return "in " + language_name(code);
}

// Peels white space and QUOTE_WRAPPERS from both ends, one code point at a time, so "\"(hello)\" "
// becomes "hello". A code point that does not decode stops the peeling at that end.
std::string_view trim_point_quotes(std::string_view text) {
    const auto stripped = [](std::optional<char32_t> c) {
        return c && (is_white_space(*c) || is_one_of(QUOTE_WRAPPERS, *c));
    };
    while (!text.empty()) {
        std::size_t next = 0;
        if (!stripped(next_code_point(text, next))) break;
        text.remove_prefix(next);
    }
    while (!text.empty()) {
        std::size_t start = 0;
        if (!stripped(code_point_before(text, text.size(), start))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string clean_quote(std::string_view text) {
    text = trim_point_quotes(text);
    // A "quot" start with its colon at byte 4 to 6 is taken as a label; "QUOTE:" has its colon at
    // 5 and "Quotes:" at 6. A colon that is missing (npos) or further on leaves the text as it is.
    const auto colon = text.find(':');
    // "QUOTE:", "quote:" or "Quotes:" before the words themselves.
    if (colon >= 4 && colon <= 6 && starts_with_quot(text))
        text = trim_point_quotes(text.substr(colon + 1));
    return std::string(text);
}

// Writes the one-line form the section prompt asks for, with the quote part only when a quote
// exists.
std::string format_point(std::string_view point, const std::optional<std::string>& quote) {
    std::string line = "- " + std::string(point);
    if (quote) line.append(" || QUOTE: ").append(*quote);
    return line;
}

// Reads the answer line by line. A quote on its own line attaches to the previous point if that
// point has none. A line holding "||" or "QUOTE:" splits into point and quote. A list-marked line
// with neither becomes a point without a quote, and an unmarked line with neither is dropped. The
// surviving points are rewritten in one form; the result is empty when none qualify.
std::string split_points(std::string_view answer) {
    std::vector<Point> points;
    // Runs up to size() inclusive so that a last line without a line feed is still read; setting
    // start past the end stops the loop.
    for (std::size_t start = 0; start <= answer.size();) {
        const auto end = answer.find('\n', start);
        const bool last = end == std::string_view::npos;
        std::string_view raw = answer.substr(start, last ? std::string_view::npos : end - start);
        start = last ? answer.size() + 1 : end + 1;
        // Drops the carriage return of CRLF line endings before trimming.
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        const std::string_view line = trim(raw);
        if (line.empty()) continue;

        const auto [rest, had_marker] = strip_list_marker(line);
        const std::string_view body = trim(rest);
        if (is_quote_line(body)) {
            if (!points.empty() && !points.back().quote) points.back().quote = clean_quote(body);
            continue;
        }
        // "||" takes precedence over "QUOTE:". With only "QUOTE:", any pipes before it stay in the
        // point text and are stripped below, so "- Rain falls | QUOTE: it rains" gives point "Rain
        // falls" and quote "it rains".
        std::size_t separator = body.find("||");
        std::size_t separator_size = 2;
        if (separator == std::string_view::npos) {
            separator = body.find("QUOTE:");
            separator_size = 6;
        }
        // Without a marker or a separator, the line is taken as surrounding text, not as a point.
        if (separator == std::string_view::npos && !had_marker) continue;

        Point point;
        std::string_view text = body;
        if (separator != std::string_view::npos) {
            text = body.substr(0, separator);
            std::string quote = clean_quote(body.substr(separator + separator_size));
            if (!quote.empty()) point.quote = std::move(quote);
        }
        text = trim(text);
        while (text.ends_with('|')) text.remove_suffix(1);
        text = trim(text);
        // A line that held only a separator and a quote yields no point, and its quote is dropped
        // with it.
        if (text.empty()) continue;
        point.text = std::string(text);
        points.push_back(std::move(point));
    }
    std::string out;
    for (const Point& point : points) {
        if (!out.empty()) out += "\n";
        out += format_point(point.text, point.quote);
    }
    return out;
}

// First pass: if the text, ignoring trailing closing marks, already ends with a sentence end, it
// is kept whole. Otherwise the second pass cuts just after the last sentence end anywhere, so "It
// works. Then we" becomes "It works.". If there is no sentence end at all, the end-trimmed text is
// returned unchanged.
std::string_view cut_to_last_sentence(std::string_view text) {
    text = trim_end(text);
    // The last character that is not a closing mark decides.
    for (std::size_t end = text.size(); end > 0;) {
        std::size_t start = 0;
        const auto c = code_point_before(text, end, start);
        if (c && is_one_of(CLOSING_MARKS, *c)) {
            end = start;
            continue;
        }
        if (c && is_one_of(SENTENCE_ENDS, *c)) return text;
        break;
    }
    for (std::size_t end = text.size(); end > 0;) {
        std::size_t start = 0;
        const auto c = code_point_before(text, end, start);
        if (c && is_one_of(SENTENCE_ENDS, *c)) return text.substr(0, end);
        end = start;
    }
    return text;
}

SectionResult apple_section_notes(OnDeviceModel& model, const OnDeviceWords& words, std::string_view title,
                                  std::string_view code, std::span<const Segment> segments) {
    // The material is the video title followed by the section's timed caption lines.
    const std::string prompt = "Video: " + std::string(title) + "\n\nTranscript part, with [timestamps]:\n\n" +
                               section_lines(segments);
    const AppleOutcome outcome =
        model.apple_model_call(apple_section_prompt(apple_language_phrase(code, words.language_name)), prompt);
    write_debug_block(segments, outcome);

    switch (outcome.kind) {
    case AppleOutcome::Kind::text:
        // Can be an empty string when no line parsed as a point; apple_distill then keeps the
        // section's captions, as for a decline.
        return split_points(outcome.detail);
    case AppleOutcome::Kind::declined:
        return std::nullopt;
    case AppleOutcome::Kind::too_long: {
        // A single segment cannot be halved further, so it is treated as declined and its captions
        // are kept.
        if (segments.size() < 2) return std::nullopt;
        const std::size_t half = segments.size() / 2;
        auto first = apple_section_notes(model, words, title, code, segments.first(half));
        // An error from the first half returns at once, and the second half is not tried.
        if (!first) return first;
        auto second = apple_section_notes(model, words, title, code, segments.subspan(half));
        if (!second) return second;
        // Only when both halves declined does the section count as declined. A declined half
        // contributes an empty string, which the trim removes along with the joining line feed.
        if (!*first && !*second) return std::nullopt;
        const std::string joined = first->value_or("") + "\n" + second->value_or("");
        return std::string(trim(joined));
    }
    case AppleOutcome::Kind::language:
        return std::unexpected(JobError{
            KeyedText("err.apple.language").with_arg("language", words.language_name(code)).to_string(), true});
    case AppleOutcome::Kind::failed:
        break;
    }
    return std::unexpected(
        JobError{KeyedText("err.apple.failed").with_arg("detail", outcome.detail).to_string(), false});
}

std::expected<std::string, JobError> apple_distill(OnDeviceModel& model, const OnDeviceWords& words,
                                                   std::string_view code, std::string_view title,
                                                   std::span<const Segment> segments) {
    std::string body;
    bool any_points = false;
    for (const auto section : split_sections(segments, APPLE_SECTION_WORDS)) {
        auto points = apple_section_notes(model, words, title, code, section);
        if (!points) return std::unexpected(std::move(points.error()));
        // An empty points text is treated like a decline, so the section's captions still appear
        // in the note.
        if (*points && !(*points)->empty()) {
            body.append(**points).append("\n");
            any_points = true;
            continue;
        }
        // A declined section keeps its captions, so nothing of the video is lost.
        body.append("\n> ").append(declined_caption(section)).append("\n>\n");
        for (const Segment& segment : section)
            body.append("> [").append(time_label(segment.start_ms)).append("] ").append(segment.text).append("\n");
        body.append("\n");
    }
    // With every section declined there is nothing to summarise, so the run ends with an error.
    if (!any_points) return std::unexpected(JobError{KeyedText("err.apple.declined_all").to_string(), true});

    // Only the point lines go to the model, not the quoted captions.
    const AppleOutcome summary = model.apple_model_call(
        apple_merge_prompt(apple_language_phrase(code, words.language_name)), split_points(body));
    // A merge call with any outcome other than text still yields a note, headed by the video title
    // alone.
    std::string head = summary.kind == AppleOutcome::Kind::text ? std::string(trim(summary.detail))
                                                                : "# " + std::string(title);
    // A summary that does not open with "# " gets the video title as its heading, with the summary
    // kept below it.
    if (!head.starts_with("# ")) head = "# " + std::string(title) + "\n\n" + head;
    // Self-descriptions are scrubbed first, then each paragraph is cut to its last finished
    // sentence.
    head = join_paragraphs_cut(words.scrub_reply(head));
    return head + "\n\n## Key claims\n" + std::string(trim_end(body));
}

}  // namespace tallowen
