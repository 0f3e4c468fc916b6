#pragma once
// The providers' API keys in the credential store: one entry per provider,
// named "<id>-api-key". Keys are kept exactly as given; callers trim.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/credential_store.h"
#include "core/keyed_text.h"
#include "core/provider.h"

namespace tallowen {

// The entry's text, or nothing when there is no entry.
// err.secrets.unavailable {error} or err.secrets.read {error}.
[[nodiscard]] std::expected<std::optional<std::string>, KeyedText> credential_read(CredentialStore& store,
                                                                                 std::string_view user);
// err.secrets.unavailable {error} or err.secrets.write {error}.
[[nodiscard]] std::expected<void, KeyedText> credential_write(CredentialStore& store, std::string_view user,
                                                              std::string_view secret);
// A missing entry is success. err.secrets.unavailable {error} or err.secrets.clear {error}.
[[nodiscard]] std::expected<void, KeyedText> credential_delete(CredentialStore& store, std::string_view user);

// "openai-api-key" for openai.
[[nodiscard]] std::string api_key_user(Provider provider);

[[nodiscard]] std::expected<std::optional<std::string>, KeyedText> read_api_key(CredentialStore& store,
                                                                              Provider provider);
// A non-empty key is written (not read back); an empty one deletes the entry.
[[nodiscard]] std::expected<void, KeyedText> write_or_forget_api_key(CredentialStore& store, Provider provider,
                                                                     std::string_view key);
// Writes the key and reads it back: true when it reads back equal, false for
// an empty key (the store is not touched). Besides the store's own failures,
// err.secrets.read_back_missing or err.secrets.read_back_differs.
[[nodiscard]] std::expected<bool, KeyedText> store_api_key_checked(CredentialStore& store, Provider provider,
                                                                   std::string_view key);

}  // namespace tallowen
