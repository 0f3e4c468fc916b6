#pragma once
// The captions note: a video's own captions filed as they are, with no AI
// provider involved. Fetched captions become time-linked paragraphs under
// the video's chapters; a caption file or pasted transcript becomes plain
// paragraphs, led by a time label when the text carried times. The line
// "mode: captions" tells these notes from distilled ones.

#include <expected>
#include <filesystem>
#include <string_view>

#include "captions/transcript.h"
#include "core/keyed_text.h"

namespace tallowen {

// Files the captions of a fetched video as <date>-<slug>-captions.md in the
// vault and answers the note's full path. Errors: those of
// ensure_vault_dir, err.notes.captions_empty, err.notes.not_a_video (the
// transcript names no valid video id) and err.notes.write.
[[nodiscard]] std::expected<std::filesystem::path, KeyedText> write_captions_note(std::string_view vault,
                                                                                 const Transcript& transcript);

// Files a caption file or pasted text; `name` is the file's name as the user
// gave it, `timed` says whether the segments carry real times.
[[nodiscard]] std::expected<std::filesystem::path, KeyedText> write_caption_file_note(std::string_view vault,
                                                                                     const Transcript& transcript,
                                                                                     std::string_view name, bool timed);
// The same note for plain text, written from the text itself a paragraph
// at a time, as if from the segments plain_text_segments(text) would give:
// no segment is made per paragraph.
[[nodiscard]] std::expected<std::filesystem::path, KeyedText> write_plain_text_note(std::string_view vault,
                                                                                   std::string_view title,
                                                                                   std::string_view name,
                                                                                   std::string_view text);

// A chapter title for a "##" heading: as note_paragraph gives it, and # * < > [ \ ] _ `
// escaped with a backslash.
[[nodiscard]] std::string escape_chapter_title(std::string_view title);

}  // namespace tallowen
