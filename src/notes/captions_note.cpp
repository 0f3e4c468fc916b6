#include "notes/captions_note.h"

#include <string>

#include "captions/caption_file.h"
#include "captions/video_id.h"
#include "core/text.h"
#include "i18n/catalogs.h"
#include "notes/note_file.h"
#include "notes/note_format.h"
#include "notes/paragraphs.h"
#include "notes/vault_path.h"

namespace tallowen {
namespace {

constexpr std::string_view MARKDOWN_SPECIALS = "#*<>[\\]_`";

KeyedText captions_empty() { return KeyedText("err.notes.captions_empty"); }

void append_line(std::string& out, std::string_view line) {
    out += line;
    out += '\n';
}

// A paragraph led by its time, which opens that moment of the video.
void append_linked_paragraph(std::string& out, std::string_view video_id, const Paragraph& paragraph) {
    out += markdown_time_link(video_id, paragraph.start_ms);
    out += ' ';
    out += paragraph.text;
    out += "\n\n";
}

// Head and body, trimmed at the end, then exactly one "\n". A note starts
// with "---", so only its end can need trimming, and a note as long as a
// whole caption file is not copied for it.
std::string finish(std::string note) {
    note.resize(trim(note).size());
    note += '\n';
    return note;
}

// The marks every captions note carries, the end of its front matter, its
// title and the line saying where the captions came from.
void close_front_matter(std::string& note, std::string_view title, const std::string& caption_line) {
    append_line(note, TOOL_LINE);
    append_line(note, CAPTIONS_LINE);
    append_line(note, "---");
    append_line(note, "");
    std::string heading(title);
    drop_control_characters(heading);
    append_line(note, "# " + std::string(trim(heading)));
    append_line(note, "");
    append_line(note, "*" + caption_line + "*");
    append_line(note, "");
}

}  // namespace

std::string escape_chapter_title(std::string_view title) {
    std::string escaped;
    for (char c : note_paragraph(title)) {
        if (MARKDOWN_SPECIALS.find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::expected<std::filesystem::path, KeyedText> write_captions_note(std::string_view vault, const Transcript& transcript) {
    auto folder = ensure_vault_dir(vault);
    if (!folder) return std::unexpected(folder.error());
    const auto all = paragraphs_from_segments(transcript.segments);
    if (all.empty()) return std::unexpected(captions_empty());
    // The id is written unquoted and into every link: only a real id will do.
    if (parse_video_id(transcript.video_id) != transcript.video_id)
        return std::unexpected(KeyedText("err.notes.not_a_video"));
    const std::string& id = transcript.video_id;

    const std::string date = note_date();
    const std::string stem = date + "-" + note_slug(transcript.title) + "-captions";
    const std::string caption_line = translate(
        current_language(),
        KeyedText(transcript.auto_generated ? "note.captions.line_asr" : "note.captions.line")
            .with_arg("language", safe_language_code(transcript.language))
            .to_string());

    std::string note;
    append_line(note, "---");
    append_line(note, "title: " + quote_value(transcript.title));
    append_line(note, "source: " + watch_link(id));
    append_line(note, "channel: " + quote_value(transcript.channel));
    append_line(note, "captured: " + date);
    append_line(note, "caption_language: " + safe_language_code(transcript.language));
    append_line(note, std::string("auto_generated: ") + (transcript.auto_generated ? "true" : "false"));
    if (!transcript.chapters.empty()) append_line(note, "chapters: " + std::to_string(transcript.chapters.size()));
    close_front_matter(note, transcript.title, caption_line);

    if (transcript.chapters.empty()) {
        for (const Paragraph& paragraph : all) append_linked_paragraph(note, id, paragraph);
    } else {
        // Paragraphs are built per chapter, so that none crosses a chapter's start.
        for (const ChapterBucket& bucket : group_by_chapter(transcript.segments, transcript.chapters)) {
            if (bucket.chapter) {
                append_line(note, "## " + escape_chapter_title(bucket.chapter->title) + " " +
                                      markdown_time_link(id, bucket.chapter->start_ms));
                append_line(note, "");
            }
            for (const Paragraph& paragraph : paragraphs_from_segments(bucket.segments))
                append_linked_paragraph(note, id, paragraph);
        }
    }
    return file_note(*folder, stem, finish(std::move(note)));
}

namespace {

// A caption file's note around its paragraphs: `body` appends them, each
// followed by an empty line, and answers whether there was any.
template <class Body>
std::expected<std::filesystem::path, KeyedText> file_caption_file_note(std::string_view vault, std::string_view title,
                                                                      std::string_view name, Body&& body) {
    auto folder = ensure_vault_dir(vault);
    if (!folder) return std::unexpected(folder.error());

    const std::string date = note_date();
    const std::string stem = date + "-" + note_slug(title) + "-captions";
    // The name stands inside a line of the note: its line breaks must not end it.
    const std::string shown_name = fold_to_one_line(name);
    const std::string caption_line =
        translate(current_language(), KeyedText("note.captions.line_file").with_arg("name", shown_name).to_string());

    std::string note;
    append_line(note, "---");
    append_line(note, "title: " + quote_value(title));
    append_line(note, "source_file: " + quote_value(shown_name));
    append_line(note, "captured: " + date);
    close_front_matter(note, title, caption_line);
    if (!body(note)) return std::unexpected(captions_empty());
    return file_note(*folder, stem, finish(std::move(note)));
}

}  // namespace

std::expected<std::filesystem::path, KeyedText> write_caption_file_note(std::string_view vault,
                                                                       const Transcript& transcript,
                                                                       std::string_view name, bool timed) {
    return file_caption_file_note(vault, transcript.title, name, [&](std::string& note) {
        if (!timed) {
            // Untimed text keeps its paragraphs exactly as the file had them,
            // less their control characters (and the blanks left side by side).
            bool any = false;
            for (const Segment& segment : transcript.segments) {
                std::string paragraph = segment.text;
                if (drop_control_characters(paragraph)) paragraph = fold_whitespace(paragraph);
                if (paragraph.empty()) continue;
                note += paragraph;
                note += "\n\n";
                any = true;
            }
            return any;
        }
        const auto paragraphs = paragraphs_from_segments(transcript.segments);
        for (const Paragraph& paragraph : paragraphs) {
            note += time_label(paragraph.start_ms) + " ";
            note += paragraph.text;
            note += "\n\n";
        }
        return !paragraphs.empty();
    });
}

std::expected<std::filesystem::path, KeyedText> write_plain_text_note(std::string_view vault, std::string_view title,
                                                                     std::string_view name, std::string_view text) {
    return file_caption_file_note(vault, title, name, [&](std::string& note) {
        note.reserve(note.size() + text.size() + 2);
        bool any = false;
        PlainParagraphs paragraphs(text);
        while (auto folded = paragraphs.next()) {
            const std::string paragraph = note_paragraph(*folded);
            if (paragraph.empty()) continue;
            note += paragraph;
            note += "\n\n";
            any = true;
        }
        return any;
    });
}

}  // namespace tallowen
