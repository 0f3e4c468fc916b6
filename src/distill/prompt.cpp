/*
 * Builds the two texts of a distill request: the fixed system prompt, and a user message. The user
 * message lists the video's title, channel, length and caption language, the note-language
 * instruction, any chapters, and every caption line prefixed with its [clock] time. One clock
 * writer formats all times, switching to an hours form from one hour on.
 */
#include "distill/prompt.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace tallowen {
namespace {

// The header describes this as twelve ASCII lines with no trailing line feed; edits here must keep
// that true.
constexpr std::string_view SYSTEM_PROMPT =
    "You distill video transcripts into permanent reference notes for the user's personal knowledge vault. Write "
    "in clean Markdown, no preamble, no fences around the whole answer. Structure, exactly and in this order:\n"
    "# <a faithful, specific title>\n"
    "A 3-6 sentence summary paragraph that keeps the how and the why, not just the what.\n"
    "## Key claims\n"
    "5-15 bullets depending on density. Keep the speaker's actual position, including hedges.\n"
    "## Key numbers\n"
    "Every concrete figure worth keeping, with enough context to be meaningful later. Omit the section if the "
    "video has none.\n"
    "## Worth revisiting\n"
    "1-3 bullets: the segments most worth rewatching, and why.\n"
    "EVERY BULLET in these three sections is one line in exactly this form:\n"
    "- <the point in your own words> || QUOTE: <6 to 12 consecutive words copied exactly from the transcript that "
    "back the point>\n"
    "The quote is copied word for word from the transcript, in the transcript's own language even when the note "
    "is written in another, and without any [timestamp] marker. Never write a timestamp anywhere: the app finds "
    "each quote and links that moment itself. Do not invent content absent from the transcript.";

constexpr std::string_view AUTO_GENERATED_REMARK = " (auto-generated; repair obvious mis-hearings from context)";
constexpr std::string_view CHAPTERS_HEADING =
    "The video's own chapters; follow them where they help organise the note:\n";
constexpr std::string_view TRANSCRIPT_HEADING = "Transcript, with [timestamps]:\n\n";
// Room reserved per caption line: its time label and a short line of words.
constexpr std::size_t BYTES_PER_SEGMENT = 48;

// At least `width` digits, zeros in front.
void append_number(std::string& out, std::uint64_t number, std::size_t width) {
    // Twenty characters hold the largest 64-bit value, which has 20 digits, so to_chars always has
    // room here.
    char digits[20];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    const auto length = static_cast<std::size_t>(end - digits);
    if (length < width) out.append(width - length, '0');
    out.append(digits, length);
}

void append_clock(std::string& out, std::uint64_t ms) {
    const std::uint64_t seconds = ms / 1000;
    // Under an hour, unpadded minutes then padded seconds: 754000 ms gives "12:34". From an hour
    // on, hours then padded minutes and seconds: 3723000 ms gives "1:02:03".
    if (ms < 3'600'000) {
        append_number(out, seconds / 60, 1);
    } else {
        append_number(out, ms / 3'600'000, 1);
        out += ':';
        append_number(out, seconds % 3600 / 60, 2);
    }
    out += ':';
    append_number(out, seconds % 60, 2);
}

void append_timed_line(std::string& out, std::uint64_t ms, std::string_view text) {
    out += '[';
    append_clock(out, ms);
    out += "] ";
    out += text;
    out += '\n';
}

}  // namespace

const std::string_view DISTILL_SYSTEM_PROMPT = SYSTEM_PROMPT;

std::string clock_text(std::uint64_t ms) {
    std::string out;
    append_clock(out, ms);
    return out;
}

std::string build_user_prompt(const Transcript& transcript, const NoteLanguagePlan& plan) {
    std::string out;
    // An estimate only, to avoid repeated growth; the string still grows if titles or captions run
    // longer.
    out.reserve(512 + transcript.title.size() + transcript.channel.size() +
                transcript.segments.size() * BYTES_PER_SEGMENT);
    out.append("Video: ").append(transcript.title).append("\n");
    out.append("Channel: ").append(transcript.channel).append("\n");
    out.append("Length: ");
    // Lengths beyond what milliseconds can hold are shown at the greatest time there is.
    constexpr std::uint64_t longest_seconds = UINT64_MAX / 1000;
    // Without the clamp, multiplying a huge length by 1000 would wrap around to a small, wrong
    // time.
    append_clock(out, std::min(transcript.length_seconds, longest_seconds) * 1000);
    out.append("\nCaption language: ").append(transcript.language);
    if (transcript.auto_generated) out.append(AUTO_GENERATED_REMARK);
    out.append("\n\n").append(note_language_instruction(plan)).append("\n\n");
    // The chapter block appears only when chapters exist and ends with a blank line before the
    // transcript heading.
    if (!transcript.chapters.empty()) {
        out.append(CHAPTERS_HEADING);
        for (const Chapter& chapter : transcript.chapters) append_timed_line(out, chapter.start_ms, chapter.title);
        out += '\n';
    }
    out.append(TRANSCRIPT_HEADING);
    // The result ends with a line feed even with no segments, because the heading itself ends with
    // one.
    for (const Segment& segment : transcript.segments) append_timed_line(out, segment.start_ms, segment.text);
    return out;
}

}  // namespace tallowen
