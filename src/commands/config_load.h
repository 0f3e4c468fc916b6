#pragma once
// Loads of config.json that also move a legacy plain key into the credential
// store. A key older configuration files kept in the clear leaves the file
// as soon as the store has it; every command that reads or changes settings
// loads through here, so the key never stays behind longer than the store
// refuses it.

#include <expected>

#include "core/config.h"
#include "core/credential_store.h"
#include "core/keyed_text.h"

namespace tallowen {

// Reads config.json, creating it with defaults when it does not exist, and
// moves a legacy key into the credential store. When the move fails the key
// stays in the record and `key_move_error` says why.
[[nodiscard]] std::expected<AppConfig, KeyedText> load_config(CredentialStore& credentials);

// load_config, then the change under the config lock (rewrite_config).
[[nodiscard]] std::expected<AppConfig, KeyedText> update_config(CredentialStore& credentials, const ConfigChange& change);

}  // namespace tallowen
