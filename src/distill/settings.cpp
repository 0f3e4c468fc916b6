/*
 * Reads and changes the provider settings: which keys the credential store holds, the key a job
 * sends, the chosen provider and model, and the pasted keys that the key commands store or remove.
 * Keys come from the store first; config.api_key is read only as the configured provider's
 * fallback.
 */
#include "distill/settings.h"

#include <algorithm>

#include "core/text.h"
#include "distill/catalogue.h"
#include "distill/keys.h"

namespace tallowen {

// A null "set" tells the page that the store could not be read, as distinct from a key that is
// absent.
OrderedJson to_json(const KeyPresence& presence) {
    return OrderedJson{{"provider", provider_id(presence.provider)},
                       {"set", presence.set ? OrderedJson(*presence.set) : OrderedJson(nullptr)}};
}

OrderedJson to_json(const std::vector<KeyPresence>& list) {
    OrderedJson array = OrderedJson::array();
    for (const auto& presence : list) array.push_back(to_json(presence));
    return array;
}

std::vector<KeyPresence> collect_key_presence(CredentialStore& store) {
    std::vector<KeyPresence> list;
    for (const ProviderInfo& row : provider_catalogue()) {
        auto key = read_api_key(store, row.provider);
        std::optional<bool> set;
        // A failed read leaves set empty; a stored empty key counts as not set.
        if (key) set = key->has_value() && !(*key)->empty();
        list.push_back({row.provider, set});
    }
    return list;
}

std::expected<std::string, KeyedText> api_key_for(CredentialStore& store, const AppConfig& config,
                                                  Provider provider) {
    if (!provider_info(provider).needs_key) return std::string();
    auto stored = read_api_key(store, provider);
    // A store error is returned as it is; the legacy key is not tried in its place.
    if (!stored) return std::unexpected(stored.error());
    if (*stored && !(*stored)->empty()) return **stored;
    // The legacy key serves only the provider the config names, never another.
    if (!config.api_key.empty() && config.provider == provider) return config.api_key;
    return std::unexpected(KeyedText("err.config.no_key").with_arg("provider", std::string(provider_id(provider))));
}

std::expected<void, KeyedText> select_provider(AppConfig& config, Provider provider, std::string_view model) {
    std::string_view trimmed = trim(model);
    // Checked before anything changes, so a refusal leaves config as it was; selecting the same
    // provider again still updates the model.
    if (config.key_move_error && !config.api_key.empty() && provider != config.provider)
        return std::unexpected(KeyedText("err.config.plaintext_blocks_switch")
                                   .with_arg("provider", std::string(provider_id(config.provider))));
    config.provider = provider;
    if (!trimmed.empty()) {
        config.model = trimmed;
        config.last_models[std::string(provider_id(provider))] = trimmed;
    }
    return {};
}

std::string legacy_key_refusal() { return KeyedText("err.lib.legacy_key_refusal").to_string(); }

std::expected<std::string, KeyedText> clean_api_key(std::string_view pasted) {
    std::string_view trimmed = trim(pasted);
    if (trimmed.empty()) return std::unexpected(KeyedText("err.lib.paste_key_first"));
    // Far longer than any provider's key: something else was pasted.
    if (trimmed.size() > MAX_API_KEY_BYTES) return std::unexpected(KeyedText("err.lib.key_too_long"));
    // Tab, CR, LF and DEL count too; bytes from 0x80 up pass, so UTF-8 survives.
    if (std::ranges::any_of(trimmed, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return std::unexpected(KeyedText("err.lib.key_control_chars"));
    return std::string(trimmed);
}

std::expected<void, KeyedText> set_key(CredentialStore& store, Provider provider, std::string_view key) {
    auto cleaned = clean_api_key(key);
    if (!cleaned) return std::unexpected(cleaned.error());
    return write_or_forget_api_key(store, provider, *cleaned);
}

std::expected<void, KeyedText> forget_key(CredentialStore& store, Provider provider) {
    // An empty key never passes clean_api_key, so it goes straight to write_or_forget_api_key.
    return write_or_forget_api_key(store, provider, "");
}

}  // namespace tallowen
