#pragma once
// The user's choices about providers: which keys are stored, the key a job
// sends, the provider and model selection, and the key commands.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/credential_store.h"
#include "core/json.h"
#include "core/keyed_text.h"
#include "core/provider.h"

namespace tallowen {

// Whether a provider's key is stored: nothing when the store could not be read.
struct KeyPresence {
    Provider provider;
    std::optional<bool> set;
};

[[nodiscard]] OrderedJson to_json(const KeyPresence& presence);
[[nodiscard]] OrderedJson to_json(const std::vector<KeyPresence>& list);

// One entry per provider in catalogue order; never fails as a whole.
[[nodiscard]] std::vector<KeyPresence> collect_key_presence(CredentialStore& store);

// The key a job sends: none needed for a local provider, else the stored key,
// else the legacy key of the configured provider.
[[nodiscard]] std::expected<std::string, KeyedText> api_key_for(CredentialStore& store, const AppConfig& config,
                                                                Provider provider);

// Sets the provider and, when the trimmed model is not empty, the model and
// its last_models entry. Refuses to switch away from a provider whose legacy
// key is still only in the file. Does not save.
[[nodiscard]] std::expected<void, KeyedText> select_provider(AppConfig& config, Provider provider,
                                                             std::string_view model);

// The refusal of a save that would drop a legacy key the store will not take.
[[nodiscard]] std::string legacy_key_refusal();

// The longest key the credential store is given.
inline constexpr std::size_t MAX_API_KEY_BYTES = 4096;

// A key as the user pasted it, trimmed; refused when empty, longer than
// MAX_API_KEY_BYTES, or when it holds a control character, which would break
// the request headers it is sent in.
[[nodiscard]] std::expected<std::string, KeyedText> clean_api_key(std::string_view pasted);

// Bodies of the key commands.
[[nodiscard]] std::expected<void, KeyedText> set_key(CredentialStore& store, Provider provider, std::string_view key);
[[nodiscard]] std::expected<void, KeyedText> forget_key(CredentialStore& store, Provider provider);

}  // namespace tallowen
