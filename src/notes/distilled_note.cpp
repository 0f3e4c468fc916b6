/*
 * Builds the text of a distilled note and files it through file_note. file_distilled_note takes
 * the vault from the configuration, the provider's id and the language plan as text, and calls
 * write_distilled_note. That writer makes sure the vault folder is there and refuses a transcript
 * whose id does not parse back to itself. It then writes front-matter lines between two "---"
 * markers, followed by the linked markdown with its control characters dropped and its ends
 * trimmed. The date is taken once, so the file name and the "captured:" line always agree.
 */
#include "notes/distilled_note.h"

#include "captions/video_id.h"
#include "core/text.h"
#include "notes/note_file.h"
#include "notes/note_format.h"
#include "notes/vault_path.h"

namespace tallowen {
namespace {

// Every line, the last one included, ends with one newline, so the note ends with a newline.
void append_line(std::string& out, std::string_view line) {
    out += line;
    out += '\n';
}

// A value written unquoted must stay on its line.
std::string_view one_line(std::string_view value) {
    // next_code_point moves pos forward; a code point it cannot read, a C0 or C1 control, or
    // U+2028/U+2029 turns the whole value into "?", e.g. "en\nfr" is written as "?".
    for (std::size_t pos = 0; pos < value.size();) {
        auto c = next_code_point(value, pos);
        if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F) || *c == 0x2028 || *c == 0x2029) return "?";
    }
    return value;
}

}  // namespace

// Each code passes through safe_language_code; two codes give a bracketed flow list that YAML
// reads as a list.
std::string note_language_text(const NoteLanguagePlan& plan) {
    // Written unquoted: a code of any other form is written as "?".
    if (!plan.second) return safe_language_code(plan.first);
    return "[" + safe_language_code(plan.first) + ", " + safe_language_code(*plan.second) + "]";
}

std::expected<std::filesystem::path, KeyedText> file_distilled_note(const AppConfig& config, const DistilledJob& job) {
    return write_distilled_note(config.vault_dir, job.transcript, job.linked_markdown, provider_id(job.provider),
                                job.model, note_language_text(job.plan), job.counts);
}

std::expected<std::filesystem::path, KeyedText> write_distilled_note(std::string_view vault, const Transcript& transcript,
                                                                    std::string_view linked_markdown,
                                                                    std::string_view provider_id, std::string_view model,
                                                                    std::string_view note_language,
                                                                    std::optional<PointCounts> counts) {
    // The folder is dealt with before the id, so a vault error is what gets reported even for a
    // transcript that is not a video.
    auto folder = ensure_vault_dir(vault);
    if (!folder) return std::unexpected(folder.error());
    // The stored id must come back unchanged from parse_video_id; an id it rejects or rewrites
    // writes no file at all.
    if (parse_video_id(transcript.video_id) != transcript.video_id)
        return std::unexpected(KeyedText("err.notes.not_a_video"));

    const std::string date = note_date();
    const std::string stem = date + "-" + note_slug(transcript.title);

    std::string note;
    append_line(note, "---");
    // Free text (title, channel, provider, model) is quoted; the language lines hold codes and
    // stay unquoted, which is why note_language goes through one_line.
    append_line(note, "title: " + quote_value(transcript.title));
    append_line(note, "source: " + watch_link(transcript.video_id));
    append_line(note, "channel: " + quote_value(transcript.channel));
    append_line(note, "captured: " + date);
    append_line(note, "caption_language: " + safe_language_code(transcript.language));
    append_line(note, "note_language: " + std::string(one_line(note_language)));
    append_line(note, std::string("auto_generated: ") + (transcript.auto_generated ? "true" : "false"));
    // Counts {7, 9} give "source_words: 7 of 9 points".
    if (counts)
        append_line(note, "source_words: " + std::to_string(counts->found) + " of " + std::to_string(counts->total) +
                              " points");
    // Notes without this line are passed over by the scans that look for filed notes.
    append_line(note, TOOL_LINE);
    append_line(note, "provider: " + quote_value(provider_id));
    append_line(note, "model: " + quote_value(model));
    append_line(note, "---");
    append_line(note, "");
    // A copy is needed because drop_control_characters edits in place and the input is only a
    // view.
    std::string body(linked_markdown);
    drop_control_characters(body);
    append_line(note, trim(body));
    // file_note picks the file name from the stem, adding "-2", "-3" and so on when a name is
    // taken.
    return file_note(*folder, stem, note);
}

}  // namespace tallowen
