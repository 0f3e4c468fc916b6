/*
 * Validates the configured vault folder text and, for filing, creates the folder. Both calls
 * return the path or a keyed error.
 */
#include "notes/vault_path.h"

#include "core/files.h"
#include "core/stored_text.h"
#include "core/text.h"

namespace tallowen {

std::expected<std::filesystem::path, KeyedText> check_vault_dir(std::string_view folder) {
    // Only the blank test trims; the returned path keeps the text as given.
    if (trim(folder).empty()) return std::unexpected(KeyedText("err.vault.none_set"));
    if (auto checked = check_vault_path(folder); !checked) return std::unexpected(checked.error());
    return std::filesystem::path(folder);
}

std::expected<std::filesystem::path, KeyedText> ensure_vault_dir(std::string_view folder) {
    auto checked = check_vault_dir(folder);
    // The check's error passes through unchanged.
    if (!checked) return checked;
    // The user's own folder: the umask decides who else may read it.
    if (auto made = create_folders(*checked, 0777); !made)
        return std::unexpected(KeyedText("err.notes.create_dir").with_arg("error", made.error()));
    return checked;
}

}  // namespace tallowen
