#include "commands/vault_commands.h"

#include <sys/stat.h>

#include "commands/config_load.h"
#include "core/config.h"
#include "core/stored_text.h"
#include "core/text.h"
#include "distill/keys.h"
#include "distill/settings.h"
#include "i18n/catalogs.h"
#include "notes/vault_grant.h"

namespace tallowen {
namespace {

std::optional<std::filesystem::path> existing_folder(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::error_code error;
    std::filesystem::path folder(text);
    if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
    return folder;
}

}  // namespace

std::expected<void, KeyedText> check_typed_vault(std::string_view folder) {
    if (auto checked = check_vault_path(folder); !checked) return checked;
    // A folder yet to be made is made by the first note; a file never becomes one.
    struct stat info {};
    if (!trim(folder).empty() && ::stat(std::string(folder).c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
        return std::unexpected(KeyedText("err.vault.file_not_folder"));
    return {};
}

std::expected<void, KeyedText> set_vault_dir(CredentialStore& store, std::string_view vault_dir) {
    const std::string folder(trim(vault_dir));
    // Saving a folder every job would then refuse helps nobody: say so now.
    if (auto checked = check_typed_vault(folder); !checked) return std::unexpected(checked.error());
    auto saved = update_config(store, [&](AppConfig& config) -> std::expected<void, KeyedText> {
        if (config.vault_dir != folder) config.vault_bookmark.reset();
        config.vault_dir = folder;
        return {};
    });
    if (!saved) return std::unexpected(saved.error());
    return {};
}

std::expected<bool, KeyedText> choose_vault_folder(CredentialStore& store, Desktop& desktop, VaultGrant& grant) {
    auto loaded = load_config(store);
    if (!loaded) return std::unexpected(loaded.error());

    // A key still only in the file must reach the store before a save that
    // would drop it; when the store refuses, nothing is asked or saved.
    const std::string legacy_key = loaded->api_key;
    if (!legacy_key.empty()) {
        auto stored = store_api_key_checked(store, loaded->provider, legacy_key);
        if (!stored || !*stored) {
            auto refusal = parse_keyed(legacy_key_refusal());
            return std::unexpected(refusal.value_or(KeyedText("err.lib.legacy_key_refusal")));
        }
    }

    auto pick = desktop.choose_folder(translate_key("vault.panel_title"), existing_folder(loaded->vault_dir));
    if (!pick) {
        if (pick.error().kind == FolderPickError::Kind::not_local)
            return std::unexpected(KeyedText("err.vault.not_a_folder").with_arg("error", pick.error().message));
        return std::unexpected(KeyedText("err.vault.panel_closed"));
    }
    if (!*pick) return false;
    const std::string folder = (*pick)->string();
    // A name that is not UTF-8 cannot be stored in config.json as it is, and
    // a repaired one would name another folder.
    if (!is_valid_utf8(folder))
        return std::unexpected(KeyedText("err.vault.not_utf8").with_arg("path", repair_utf8(folder)));
    if (auto checked = check_vault_path(folder); !checked) return std::unexpected(checked.error());

    auto saved = rewrite_config(
        [&](AppConfig& config) -> std::expected<void, KeyedText> {
            config.vault_dir = folder;
            config.vault_bookmark.reset();
            // The legacy key stored above may now leave the file; any other
            // key found there now has not been stored and stays.
            if (!legacy_key.empty() && config.api_key == legacy_key && config.provider == loaded->provider)
                config.key_move_error.reset();
            return {};
        },
        loaded->key_move_error);
    if (!saved) return std::unexpected(saved.error());
    replace_vault_grant(grant, vault_grant_from_bookmark(*saved));
    return true;
}

}  // namespace tallowen
