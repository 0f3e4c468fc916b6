/*
 * Commands that take the vault folder from the loaded config, find or write notes there, and hand
 * the result to the desktop to open or reveal. The open and reveal commands resolve the note
 * without loading the config.
 */
#include "commands/note_commands.h"

#include "commands/config_load.h"
#include "notes/filed_notes.h"
#include "notes/sample_note.h"

namespace tallowen {

std::vector<SearchHit> search_notes(CredentialStore& store, std::string_view query) {
    auto config = load_config(store);
    // A config that cannot be loaded gives an empty list, which looks the same as no hits.
    if (!config) return {};
    return search_note_files(config->vault_dir, query);
}

std::expected<void, std::string> file_sample_note(CredentialStore& store, Desktop& desktop) {
    auto config = load_config(store);
    if (!config) return std::unexpected(config.error().to_string());
    auto path = write_sample_note(config->vault_dir);
    if (!path) return std::unexpected(path.error().to_string());
    std::error_code error;
    // canonical makes the path absolute with links resolved before the desktop reveals it. If that
    // fails, the system's error message is returned.
    const std::filesystem::path full = std::filesystem::canonical(*path, error);
    if (error) return std::unexpected(error.message());
    return desktop.reveal_file(full);
}

std::expected<void, std::string> open_filed_note(Desktop& desktop, std::string_view url, bool captions) {
    auto note = filed_note_to_open(url, captions);
    if (!note) return std::unexpected(note.error());
    return desktop.open_file(*note);
}

std::expected<void, std::string> reveal_filed_note(Desktop& desktop, const std::optional<std::string>& note_path) {
    auto note = note_to_reveal(note_path);
    if (!note) return std::unexpected(note.error());
    return desktop.reveal_file(*note);
}

}  // namespace tallowen
