#pragma once
// The commands through which the page reads and changes the settings.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/app.h"
#include "commands/config_input.h"
#include "core/config.h"
#include "core/credential_store.h"
#include "core/json.h"
#include "core/keyed_text.h"
#include "distill/settings.h"

namespace tallowen {

// The settings as the page shows them.
struct ConfigView {
    std::string provider;
    std::string model;
    std::map<std::string, std::string> last_models;
    std::string vault_dir;
    std::string vault_storage;  // a keyed text's string form, or ""
    bool vault_typed = true;
    std::string ui_language;
    std::string note_language;
    std::string first_run;
    std::size_t consent_count = 0;
    bool api_key_set = false;
    std::string key_storage;  // a keyed text's string form
    std::vector<KeyPresence> keys;
};

[[nodiscard]] OrderedJson to_json(const ConfigView& view);

// `stored` is the configured provider's key as the store answered: a key,
// none, or the store's error (then the view says so in key_storage).
[[nodiscard]] ConfigView build_config_view(const AppConfig& config,
                                           const std::expected<std::optional<std::string>, KeyedText>& stored,
                                           std::vector<KeyPresence> keys);

[[nodiscard]] std::expected<ConfigView, KeyedText> get_config(CredentialStore& store);
[[nodiscard]] std::expected<void, KeyedText> set_selection(CredentialStore& store, Provider provider,
                                                           std::string_view model);
[[nodiscard]] std::expected<void, KeyedText> set_note_language(CredentialStore& store, NoteLanguage choice);
[[nodiscard]] bool tour_due();
[[nodiscard]] std::expected<void, KeyedText> tour_seen(CredentialStore& store);
// The error is the text the page receives (a keyed text's string form).
[[nodiscard]] std::expected<void, std::string> set_config(CredentialStore& store, const ConfigInput& input);

// Stores the interface language (empty follows the system), makes it
// current and gives the tray its menu in it.
[[nodiscard]] std::expected<void, KeyedText> set_ui_language(CredentialStore& store, Desktop& desktop,
                                                             std::string_view language);

// Whether captions may leave the computer for `provider` without asking:
// local providers never need consent, online ones once each.
[[nodiscard]] std::expected<bool, KeyedText> consent_needed(CredentialStore& store, Provider provider);
[[nodiscard]] std::expected<void, KeyedText> grant_ai_consent(CredentialStore& store, Provider provider);
[[nodiscard]] std::expected<void, KeyedText> reset_ai_consent(CredentialStore& store);

}  // namespace tallowen
