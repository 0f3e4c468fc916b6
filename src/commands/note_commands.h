#pragma once
// The commands that find, file or show notes in the vault for the page, and
// hand them to the desktop.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app.h"
#include "core/credential_store.h"
#include "notes/note_search.h"

namespace tallowen {

// The configured vault's hits, or none when the configuration cannot be read.
[[nodiscard]] std::vector<SearchHit> search_notes(CredentialStore& store, std::string_view query);

// Files the sample note (or finds it there) and shows it selected in its
// folder. The error is a keyed text's string form, or the desktop's own text.
[[nodiscard]] std::expected<void, std::string> file_sample_note(CredentialStore& store, Desktop& desktop);

// Hands the filed note of a link (or of "file:<name>") to its default
// application. The error is a keyed text's string form, or the system's own
// text (the note's lookup, the opener).
[[nodiscard]] std::expected<void, std::string> open_filed_note(Desktop& desktop, std::string_view url, bool captions);

// Shows a row's note selected in its folder: err.lib.row_has_no_note
// without a path, err.lib.note_gone {path} when nothing is there, else the
// desktop's own text when it cannot.
[[nodiscard]] std::expected<void, std::string> reveal_filed_note(Desktop& desktop,
                                                                 const std::optional<std::string>& note_path);

}  // namespace tallowen
