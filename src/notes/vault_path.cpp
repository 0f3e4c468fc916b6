#include "notes/vault_path.h"

#include "core/files.h"
#include "core/text.h"

namespace tallowen {

bool is_full_path(std::string_view folder) { return folder.starts_with('/'); }

std::expected<std::filesystem::path, KeyedText> check_vault_dir(std::string_view folder) {
    if (trim(folder).empty()) return std::unexpected(KeyedText("err.vault.none_set"));
    if (!is_full_path(folder))
        return std::unexpected(KeyedText("err.notes.not_full_path").with_arg("path", std::string(folder)));
    return std::filesystem::path(folder);
}

std::expected<std::filesystem::path, KeyedText> ensure_vault_dir(std::string_view folder) {
    auto checked = check_vault_dir(folder);
    if (!checked) return checked;
    // The user's own folder: the umask decides who else may read it.
    if (auto made = create_folders(*checked, 0777); !made)
        return std::unexpected(KeyedText("err.notes.create_dir").with_arg("error", made.error()));
    return checked;
}

}  // namespace tallowen
