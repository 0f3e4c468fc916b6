#pragma once
// Filing a note into the vault so that it never replaces another and is
// never seen half written: the text goes whole into a hidden temporary file
// in the vault folder, is synced, and only then gets its name with link()
// (or renameat2(RENAME_NOREPLACE)), which fails rather than replace. Two jobs
// filing the same video at once get two names; a crash leaves at most a
// hidden temporary file, never part of a note under a ".md" name.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "core/keyed_text.h"

namespace tallowen {

// How many names file_note tries before it gives up.
inline constexpr unsigned NOTE_NAME_ATTEMPTS = 100000;

// The largest note the program writes, and so the largest one the scans
// read: a note filed here is always found again. A 20 MB caption file gives
// a note of about its own size.
inline constexpr std::uint64_t NOTE_SIZE_LIMIT = 32u << 20;

// The first of stem.md, stem-2.md, stem-3.md ... at which nothing is found,
// a dangling link or a folder included. Only a guess when others are
// filing: file_note makes the choice for real.
[[nodiscard]] std::filesystem::path unique_note_path(const std::filesystem::path& folder, std::string_view stem);

// Gives `text` exactly the name `path`. A name that is taken is left alone
// and fails with err.notes.write (the system's "File exists"); so does any
// other failure, with nothing left behind, and a text larger than
// NOTE_SIZE_LIMIT ("File too large"). Invalid UTF-8 is written as U+FFFD, so
// that the scans can read every note.
[[nodiscard]] std::expected<void, KeyedText> write_note_file(const std::filesystem::path& path, std::string_view text);

// Files `text` under the first free name of stem.md, stem-2.md, stem-3.md ...
// and answers its full path; err.notes.write {error} on failure.
[[nodiscard]] std::expected<std::filesystem::path, KeyedText> file_note(const std::filesystem::path& folder,
                                                                       std::string_view stem, std::string_view text);

// The name file_note gives its n-th attempt (n from 1).
[[nodiscard]] std::filesystem::path note_candidate(const std::filesystem::path& folder, std::string_view stem, unsigned n);

// Removes the hidden temporary files that filing left in `folder` when the
// process died before a note got its name: only names of their own pattern,
// only older than STALE_TEMPORARY_AGE. Answers how many went.
std::size_t remove_stale_note_temporaries(const std::filesystem::path& folder);

}  // namespace tallowen
