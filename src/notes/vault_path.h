#pragma once
// The vault folder as the settings name it: checked before every note is
// filed, and before every scan.

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/keyed_text.h"

namespace tallowen {

// A full path on this system begins with "/".
[[nodiscard]] bool is_full_path(std::string_view folder);

// The folder of a set, full vault path; err.vault.none_set when the text is
// blank, err.notes.not_full_path {path} when it is not a full path. Touches
// nothing: the scans use it so that looking never creates a folder.
[[nodiscard]] std::expected<std::filesystem::path, KeyedText> check_vault_dir(std::string_view folder);

// As check_vault_dir, then creates the folder and its missing parents
// (err.notes.create_dir {error}). The text is used as given, untrimmed.
[[nodiscard]] std::expected<std::filesystem::path, KeyedText> ensure_vault_dir(std::string_view folder);

}  // namespace tallowen
