#pragma once
// The two ways the user sets the vault folder: typing a path, or choosing a
// folder in the desktop's folder picker.

#include <expected>
#include <string_view>

#include "commands/app.h"
#include "core/credential_store.h"
#include "core/keyed_text.h"
#include "notes/vault_grant.h"

namespace tallowen {

// A typed vault folder as it may be saved: check_vault_path's rules, and a
// path that names something other than a folder (a file) is refused with
// err.vault.file_not_folder. A path where nothing is yet passes.
[[nodiscard]] std::expected<void, KeyedText> check_typed_vault(std::string_view folder);

// Stores the trimmed text as vault_dir (empty unsets the vault). A path every
// note would refuse is refused now (check_typed_vault). A stored folder
// permission survives only when the text is unchanged. The vault grant is not
// touched.
[[nodiscard]] std::expected<void, KeyedText> set_vault_dir(CredentialStore& store, std::string_view vault_dir);

// Asks the user for a folder and stores it; true when a folder was saved,
// false when the picker was dismissed. config.json is read again after the
// picker answers, so nothing saved meanwhile is lost, and it is never
// locked while the picker is open; a saved folder replaces the vault grant.
// Errors: the configuration's, the legacy key refusal, err.vault.panel_closed,
// err.vault.not_a_folder {error}, err.vault.not_utf8 {path}, and those of
// check_vault_path.
[[nodiscard]] std::expected<bool, KeyedText> choose_vault_folder(CredentialStore& store, Desktop& desktop,
                                                                 VaultGrant& grant);

}  // namespace tallowen
