#include "commands/config_load.h"

#include "distill/keys.h"

namespace tallowen {

std::expected<AppConfig, KeyedText> load_config(CredentialStore& credentials) {
    auto record = load_config_keeping_key();
    // The store may block (an unlock prompt), so it is asked without the
    // config lock; the file is then dropped from only if it still holds the
    // key just stored, and any key written meanwhile is moved in turn.
    while (record && !record->api_key.empty()) {
        auto stored = store_api_key_checked(credentials, record->provider, record->api_key);
        if (!stored) {
            record->key_move_error = stored.error().to_string();
            break;
        }
        auto current = drop_legacy_key(record->provider, record->api_key);
        if (!current) {
            record->key_move_error = current.error().to_string();
            break;
        }
        record = std::move(*current);
    }
    return record;
}

std::expected<AppConfig, KeyedText> update_config(CredentialStore& credentials, const ConfigChange& change) {
    // The load creates the file or moves a legacy key, outside the lock.
    auto loaded = load_config(credentials);
    if (!loaded) return loaded;
    return rewrite_config(change, loaded->key_move_error);
}

}  // namespace tallowen
