#pragma once
// The vault folder as the settings name it: checked before every note is
// filed, and before every scan.

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/keyed_text.h"

namespace tallowen {

// The folder of a set, full vault path; err.vault.none_set when the text is
// blank, else the errors of check_vault_path (a path too long, a control
// character, not a full path), the rules a saved path follows too. Touches
// nothing: the scans use it so that looking never creates a folder.
[[nodiscard]] std::expected<std::filesystem::path, KeyedText> check_vault_dir(std::string_view folder);

// As check_vault_dir, then creates the folder and its missing parents
// (err.notes.create_dir {error}). The text is used as given, untrimmed.
[[nodiscard]] std::expected<std::filesystem::path, KeyedText> ensure_vault_dir(std::string_view folder);

}  // namespace tallowen
