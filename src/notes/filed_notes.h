#pragma once
// Whether the vault already holds a note of a video (in a mode) or of a
// caption file, so that the user can open it instead of filing twice. The
// answer comes from reading the notes' front matter afresh on every
// question; notes of other tools and files that are not UTF-8 text are
// passed over. The scans only read: a missing vault folder is an empty one.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/keyed_text.h"

namespace tallowen {

// The scans read notes on several threads, this many per hand-out and at
// least this many per thread (see visit_in_order).
inline constexpr std::size_t FILED_NOTE_READ_CHUNK = 32;
inline constexpr std::size_t FILED_NOTE_READS_PER_THREAD = 32;

// The newest note of this tool whose "source:" line names the video `id`,
// captions notes when `captions`, distilled notes otherwise.
[[nodiscard]] std::optional<std::filesystem::path> find_video_note(std::string_view vault, std::string_view id,
                                                                   bool captions);
// The newest note of this tool filed from the caption file `name`.
[[nodiscard]] std::optional<std::filesystem::path> find_caption_file_note(std::string_view vault,
                                                                          std::string_view name);
// "file:<name>" asks for a caption file's note, anything else for a video's;
// a link without a video id has none. The error is the configuration's.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, KeyedText> find_filed_note(std::string_view url,
                                                                                            bool captions);

// Body of the command filed_note: the note's file name, or nothing (also
// when the configuration cannot be read).
[[nodiscard]] std::optional<std::string> filed_note(std::string_view url, bool captions);

// The note open_filed_note hands to its default application. The error is a
// keyed text's string form, or the system's own text for a failed lookup.
[[nodiscard]] std::expected<std::filesystem::path, std::string> filed_note_to_open(std::string_view url, bool captions);

// The full path of a row's note, for showing it in its folder:
// err.lib.row_has_no_note without a path, err.lib.note_gone {path} when
// nothing is there, else the system's text when it cannot be resolved.
[[nodiscard]] std::expected<std::filesystem::path, std::string> note_to_reveal(
    const std::optional<std::string>& note_path);

}  // namespace tallowen
