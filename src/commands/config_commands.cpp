/*
 * Commands the page calls to read and change the settings. Each command loads through load_config,
 * so a legacy plain key is moved into the store first, and most changes are a small lambda handed
 * to update_config. get_config pairs the loaded record with the store's answer for the configured
 * provider's key and builds the ConfigView that to_json sends. set_config checks the whole form,
 * writes the key to the store, and only then rewrites the file. Consent is kept as a set of
 * provider ids in which local providers never appear.
 */
#include "commands/config_commands.h"

#include "commands/config_load.h"
#include "commands/vault_commands.h"
#include "core/stored_text.h"
#include "core/text.h"
#include "distill/keys.h"
#include "i18n/language.h"

namespace tallowen {

// last_models is copied into a fresh JSON object one entry at a time, and the key presences go
// through the to_json overload for their type.
OrderedJson to_json(const ConfigView& view) {
    OrderedJson last_models = OrderedJson::object();
    for (const auto& [provider, model] : view.last_models) last_models[provider] = model;
    return OrderedJson{
        {"provider", view.provider},
        {"model", view.model},
        {"last_models", std::move(last_models)},
        {"vault_dir", view.vault_dir},
        {"vault_storage", view.vault_storage},
        {"vault_typed", view.vault_typed},
        {"ui_language", view.ui_language},
        {"note_language", view.note_language},
        {"first_run", view.first_run},
        {"consent_count", view.consent_count},
        {"api_key_set", view.api_key_set},
        {"key_storage", view.key_storage},
        {"keys", to_json(view.keys)},
    };
}

// key_storage is chosen by priority: a failed move, then a store error, then a stored key, then a
// key only in the file, then none. For example, if the store cannot be read but the file still
// holds a key, key_storage shows the store's error while api_key_set stays true through
// legacy_key.
ConfigView build_config_view(const AppConfig& config,
                             const std::expected<std::optional<std::string>, KeyedText>& stored,
                             std::vector<KeyPresence> keys) {
    ConfigView view;
    view.provider = provider_id(config.provider);
    view.model = config.model;
    view.last_models = config.last_models;
    view.vault_dir = config.vault_dir;
    view.ui_language = config.ui_language;
    view.note_language = note_language_word(config.note_language);
    view.first_run = config.first_run;
    // The number of provider ids in ai_consent.
    view.consent_count = config.ai_consent.size();

    // This is true only when the store answered, returned a value, and that value is not empty.
    bool stored_key = stored && *stored && !(*stored)->empty();
    bool legacy_key = !config.api_key.empty();
    if (config.key_move_error)
        view.key_storage = KeyedText("config.key_storage.move_failed").with_arg("error", *config.key_move_error).to_string();
    else if (!stored)
        // The store cannot be read (no Secret Service on this desktop): say
        // so, and let the rest of the settings show.
        view.key_storage = stored.error().to_string();
    else if (stored_key)
        view.key_storage = KeyedText("config.key_storage.store").to_string();
    else if (legacy_key)
        view.key_storage = KeyedText("config.key_storage.not_moved").to_string();
    else
        view.key_storage = KeyedText("config.key_storage.none").to_string();

    view.api_key_set = stored_key || legacy_key;
    // A key still in the file belongs to the configured provider, so that provider shows as set
    // even though the store does not hold it.
    if (legacy_key)
        for (auto& presence : keys)
            if (presence.provider == config.provider) presence.set = true;
    view.keys = std::move(keys);
    return view;
}

// A config that fails to load ends the command, but a store that fails to read does not; its error
// reaches the view through build_config_view.
std::expected<ConfigView, KeyedText> get_config(CredentialStore& store) {
    auto config = load_config(store);
    if (!config) return std::unexpected(config.error());
    auto stored = read_api_key(store, config->provider);
    return build_config_view(*config, stored, collect_key_presence(store));
}

// The model is checked before anything is loaded. An error from select_provider comes back through
// update_config, and the saved record itself is dropped.
std::expected<void, KeyedText> set_selection(CredentialStore& store, Provider provider, std::string_view model) {
    if (auto checked = check_model(model); !checked) return checked;
    auto saved = update_config(store, [&](AppConfig& config) { return select_provider(config, provider, model); });
    if (!saved) return std::unexpected(saved.error());
    return {};
}

std::expected<void, KeyedText> set_note_language(CredentialStore& store, NoteLanguage choice) {
    auto saved = update_config(store, [&](AppConfig& config) -> std::expected<void, KeyedText> {
        config.note_language = choice;
        return {};
    });
    if (!saved) return std::unexpected(saved.error());
    return {};
}

// This uses the load that keeps the key, so the credential store is never asked. An unreadable
// config counts as no tour due.
bool tour_due() {
    auto config = load_config_keeping_key();
    return config && !config->tour_seen;
}

std::expected<void, KeyedText> tour_seen(CredentialStore& store) {
    auto saved = update_config(store, [](AppConfig& config) -> std::expected<void, KeyedText> {
        config.tour_seen = true;
        return {};
    });
    if (!saved) return std::unexpected(saved.error());
    return {};
}

// The steps run in order: validate, load (which may move a legacy key), write the new key, store
// any remaining legacy key, and finally rewrite under the lock.
std::expected<void, std::string> set_config(CredentialStore& store, const ConfigInput& input) {
    // The whole form is checked before anything is stored, the key included.
    for (const auto& checked : {check_model(input.model), check_typed_vault(input.vault_dir)})
        if (!checked) return std::unexpected(checked.error().to_string());
    // Only a key that is not blank is cleaned. A blank key skips the check and reaches
    // write_or_forget_api_key as an empty string.
    if (input.api_key && !trim(*input.api_key).empty())
        if (auto cleaned = clean_api_key(*input.api_key); !cleaned) return std::unexpected(cleaned.error().to_string());

    auto loaded = load_config(store);
    if (!loaded) return std::unexpected(loaded.error().to_string());

    // The store may wait on the user, so it is asked before the config lock is taken.
    bool replaces_legacy = false;
    if (input.api_key) {
        std::string key(trim(*input.api_key));
        if (auto written = write_or_forget_api_key(store, input.provider, key); !written)
            return std::unexpected(written.error().to_string());
        // A new key replaces the legacy key only when it is non-empty and for the provider the
        // file was loaded with. A key for another provider leaves the legacy key still to be
        // stored.
        replaces_legacy = !key.empty() && input.provider == loaded->provider;
    }
    // A legacy key that no new key replaces must reach the store before the
    // save drops it from the file, whichever provider the new key was for.
    if (!loaded->api_key.empty() && !replaces_legacy) {
        auto stored = store_api_key_checked(store, loaded->provider, loaded->api_key);
        if (!stored) return std::unexpected(legacy_key_refusal());
    }

    // The legacy key has just been dealt with: a second move now would
    // overwrite the key the user gave.
    // A blank folder is no vault, kept as "": a tab in it would be a control
    // character in the file.
    const std::string vault_dir = trim(input.vault_dir).empty() ? std::string() : input.vault_dir;
    auto saved = rewrite_config([&](AppConfig& config) -> std::expected<void, KeyedText> {
        // A changed path drops the stored folder permission, while the same path keeps it.
        if (config.vault_dir != vault_dir) config.vault_bookmark.reset();
        config.vault_dir = vault_dir;
        // Any earlier move error is cleared, because the legacy key was stored or replaced above.
        config.key_move_error.reset();
        return select_provider(config, input.provider, input.model);
    });
    if (!saved) return std::unexpected(saved.error().to_string());
    return {};
}

std::expected<void, KeyedText> set_ui_language(CredentialStore& store, Desktop& desktop, std::string_view language) {
    // The language is normalised before saving. It is applied and the tray rebuilt only after the
    // save succeeds, so a failed save changes nothing on screen.
    auto code = normalise_language_code(language);
    if (!code) return std::unexpected(code.error());
    auto saved = update_config(store, [&](AppConfig& config) -> std::expected<void, KeyedText> {
        config.ui_language = *code;
        return {};
    });
    if (!saved) return std::unexpected(saved.error());
    apply_ui_language(*code);
    desktop.rebuild_tray_menu();
    return {};
}

std::expected<bool, KeyedText> consent_needed(CredentialStore& store, Provider provider) {
    auto config = load_config(store);
    if (!config) return std::unexpected(config.error());
    // The config is loaded first, so an unreadable file is reported even for a local provider.
    if (is_local(provider)) return false;
    return !config->ai_consent.contains(std::string(provider_id(provider)));
}

std::expected<void, KeyedText> grant_ai_consent(CredentialStore& store, Provider provider) {
    auto saved = update_config(store, [&](AppConfig& config) -> std::expected<void, KeyedText> {
        // A local provider is never recorded, which keeps consent_count to online providers.
        if (!is_local(provider)) config.ai_consent.insert(std::string(provider_id(provider)));
        return {};
    });
    if (!saved) return std::unexpected(saved.error());
    return {};
}

std::expected<void, KeyedText> reset_ai_consent(CredentialStore& store) {
    auto saved = update_config(store, [](AppConfig& config) -> std::expected<void, KeyedText> {
        // After clearing, every online provider needs consent again.
        config.ai_consent.clear();
        return {};
    });
    if (!saved) return std::unexpected(saved.error());
    return {};
}

}  // namespace tallowen
