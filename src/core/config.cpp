#include "core/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <glib.h>

#include "core/files.h"
#include "core/json.h"
#include "distill/keys.h"

namespace tallowen {
namespace {

constexpr mode_t PRIVATE_FOLDER = 0700;
constexpr mode_t PRIVATE_FILE = 0600;

// Held around every read-change-write of config.json in this process.
std::mutex config_lock;

std::error_code last_error() { return {errno, std::system_category()}; }

// Member readers: each answers a description naming the member on failure.
using Read = std::expected<void, std::string>;

std::string wrong_kind(std::string_view member, const Json& value, std::string_view expected) {
    return "`" + std::string(member) + "`: invalid type: " + std::string(json_kind(value)) + ", expected " +
           std::string(expected);
}

Read read_text(const Json& value, std::string_view member, std::string& out) {
    if (!value.is_string()) return std::unexpected(wrong_kind(member, value, "a string"));
    out = value.get<std::string>();
    return {};
}

Read read_members(const Json& object, AppConfig& config) {
    bool has_first_run = false;
    for (const auto& [member, value] : object.items()) {
        Read read;
        if (member == "provider") {
            auto provider = provider_from_json(value);
            if (!provider) return std::unexpected("`provider`: " + provider.error());
            config.provider = *provider;
        } else if (member == "api_key") {
            read = read_text(value, member, config.api_key);
        } else if (member == "model") {
            read = read_text(value, member, config.model);
        } else if (member == "last_models") {
            if (!value.is_object()) return std::unexpected(wrong_kind(member, value, "a map"));
            for (const auto& [provider, model] : value.items()) {
                if (!model.is_string()) return std::unexpected(wrong_kind("last_models." + provider, model, "a string"));
                config.last_models[provider] = model.get<std::string>();
            }
        } else if (member == "vault_dir") {
            read = read_text(value, member, config.vault_dir);
        } else if (member == "vault_bookmark") {
            if (!value.is_null()) read = read_text(value, member, config.vault_bookmark.emplace());
        } else if (member == "ui_language") {
            read = read_text(value, member, config.ui_language);
        } else if (member == "note_language") {
            if (!value.is_string()) return std::unexpected(wrong_kind(member, value, "a note language"));
            auto choice = note_language_from_word(value.get<std::string>());
            if (!choice) return std::unexpected("`note_language`: " + choice.error());
            config.note_language = *choice;
        } else if (member == "first_run") {
            if (!value.is_string()) return std::unexpected(wrong_kind(member, value, "an RFC 3339 date-time"));
            auto time = parse_rfc3339(value.get<std::string>());
            if (!time) return std::unexpected("`first_run`: not an RFC 3339 date-time");
            config.first_run = *time;
            has_first_run = true;
        } else if (member == "ai_consent") {
            if (!value.is_array()) return std::unexpected(wrong_kind(member, value, "a sequence"));
            for (const auto& id : value) {
                if (!id.is_string()) return std::unexpected(wrong_kind(member, id, "a string"));
                config.ai_consent.insert(id.get<std::string>());
            }
        } else if (member == "pairing_code") {
            read = read_text(value, member, config.pairing_code);
        } else if (member == "tour_seen") {
            if (!value.is_boolean()) return std::unexpected(wrong_kind(member, value, "a boolean"));
            config.tour_seen = value.get<bool>();
        }
        // Members this version does not know are skipped.
        if (!read) return read;
    }
    if (!has_first_run) return std::unexpected("missing field `first_run`");
    return {};
}

std::filesystem::path config_file(const std::filesystem::path& folder) { return folder / "config.json"; }

enum class Missing { create, fail };

// Reads the file; with Missing::create, a file that does not exist is created
// with the default record. The caller holds config_lock.
std::expected<AppConfig, KeyedText> read_locked(const std::filesystem::path& path, Missing missing) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT || missing == Missing::fail)
            return std::unexpected(KeyedText("err.config.read").with_arg("error", last_error()));
        AppConfig fresh = default_config(std::chrono::system_clock::now());
        if (auto written = write_file_atomic(path, config_to_json(fresh), PRIVATE_FILE); !written)
            return std::unexpected(KeyedText("err.config.write").with_arg("error", written.error()));
        return fresh;
    }
    // A config.json is a few hundred bytes; a huge one is not ours.
    auto bytes = read_regular_file(path, 16 * 1024 * 1024);
    if (!bytes) return std::unexpected(KeyedText("err.config.read").with_arg("error", bytes.error()));
    auto config = config_from_json(*bytes);
    if (!config) return std::unexpected(KeyedText("err.config.not_json").with_arg("error", config.error()));
    return std::move(*config);
}

std::expected<void, KeyedText> save_locked(const std::filesystem::path& path, const AppConfig& config) {
    if (auto written = write_file_atomic(path, config_to_json(config), PRIVATE_FILE); !written)
        return std::unexpected(KeyedText("err.config.write").with_arg("error", written.error()));
    return {};
}

// Moves the record's legacy key into the credential store. The store may
// block (an unlock prompt), so it is called without config_lock; the file is
// then read again under the lock and rewritten only if it still holds that key.
std::expected<AppConfig, KeyedText> move_legacy_key(CredentialStore& credentials, const std::filesystem::path& path,
                                                    AppConfig record) {
    while (!record.api_key.empty()) {
        auto stored = store_api_key_checked(credentials, record.provider, record.api_key);
        if (!stored) {
            record.key_move_error = stored.error().to_string();
            return record;
        }
        std::lock_guard lock(config_lock);
        auto current = read_locked(path, Missing::fail);
        if (!current) {
            record.key_move_error = current.error().to_string();
            return record;
        }
        if (current->api_key == record.api_key && current->provider == record.provider) {
            // Without key_move_error the save leaves the key out of the file.
            if (auto saved = save_locked(path, *current); !saved) {
                record.key_move_error = saved.error().to_string();
                return record;
            }
            current->api_key.clear();
            return current;
        }
        record = std::move(*current);
    }
    return record;
}

std::expected<AppConfig, KeyedText> read_config(Missing missing) {
    auto folder = config_dir();
    if (!folder) return std::unexpected(folder.error());
    std::lock_guard lock(config_lock);
    return read_locked(config_file(*folder), missing);
}

}  // namespace

std::string_view note_language_word(NoteLanguage choice) {
    switch (choice) {
    case NoteLanguage::video: return "video";
    case NoteLanguage::interface: return "interface";
    case NoteLanguage::both: return "both";
    }
    return "video";
}

std::expected<NoteLanguage, std::string> note_language_from_word(std::string_view word) {
    for (NoteLanguage choice : {NoteLanguage::video, NoteLanguage::interface, NoteLanguage::both})
        if (note_language_word(choice) == word) return choice;
    return std::unexpected("unknown variant `" + std::string(word) + "`, expected one of `video`, `interface`, `both`");
}

AppConfig default_config(UtcTime now) {
    AppConfig config;
    config.first_run = now;
    return config;
}

std::string config_to_json(const AppConfig& config) {
    Json object = Json::object();
    object["provider"] = provider_id(config.provider);
    object["model"] = config.model;
    object["last_models"] = config.last_models;
    object["vault_dir"] = config.vault_dir;
    if (config.vault_bookmark) object["vault_bookmark"] = *config.vault_bookmark;
    object["ui_language"] = config.ui_language;
    object["note_language"] = note_language_word(config.note_language);
    object["first_run"] = format_utc_time(config.first_run);
    if (!config.ai_consent.empty()) object["ai_consent"] = config.ai_consent;
    object["pairing_code"] = config.pairing_code;
    object["tour_seen"] = config.tour_seen;
    // A key that could not be moved stays in the file, so it is never lost.
    if (config.key_move_error && !config.api_key.empty()) object["api_key"] = config.api_key;
    return dump_pretty(object);
}

std::expected<AppConfig, std::string> config_from_json(std::string_view bytes) {
    auto value = read_json(bytes);
    if (!value) return std::unexpected(value.error());
    if (!value->is_object()) return std::unexpected("invalid type: " + std::string(json_kind(*value)) + ", expected an object");
    AppConfig config;
    if (auto read = read_members(*value, config); !read) return std::unexpected(read.error());
    return config;
}

std::string format_utc_time(UtcTime time) {
    using namespace std::chrono;
    auto day_start = floor<days>(time);
    year_month_day date{day_start};
    hh_mm_ss clock{floor<seconds>(time - day_start)};
    auto nanos = (time - floor<seconds>(time)).count();

    char text[48];
    int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld", int(date.year()),
                               unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                               int(clock.minutes().count()), static_cast<long long>(clock.seconds().count()));
    // The fewest of 3, 6 or 9 digits that show the fraction exactly.
    if (nanos != 0) {
        if (nanos % 1000000 == 0)
            length += std::snprintf(text + length, sizeof text - length, ".%03lld", static_cast<long long>(nanos / 1000000));
        else if (nanos % 1000 == 0)
            length += std::snprintf(text + length, sizeof text - length, ".%06lld", static_cast<long long>(nanos / 1000));
        else
            length += std::snprintf(text + length, sizeof text - length, ".%09lld", static_cast<long long>(nanos));
    }
    return std::string(text, length) + "Z";
}

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    std::size_t pos = 0;
    auto number = [&](std::size_t width) -> std::optional<int> {
        if (pos + width > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            char c = text[pos + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos += width;
        return value;
    };
    auto literal = [&](std::string_view choices) {
        if (pos < text.size() && choices.find(text[pos]) != std::string_view::npos) return ++pos, true;
        return false;
    };

    auto y = number(4);
    if (!y || !literal("-")) return std::nullopt;
    auto mo = number(2);
    if (!mo || !literal("-")) return std::nullopt;
    auto d = number(2);
    if (!d || !literal("Tt ")) return std::nullopt;
    auto h = number(2);
    if (!h || !literal(":")) return std::nullopt;
    auto mi = number(2);
    if (!mi || !literal(":")) return std::nullopt;
    auto s = number(2);
    if (!s) return std::nullopt;

    year_month_day date{year(*y), month(unsigned(*mo)), day(unsigned(*d))};
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;

    nanoseconds fraction{0};
    if (literal(".")) {
        std::size_t start = pos;
        std::int64_t scale = 100000000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            fraction += nanoseconds((text[pos] - '0') * scale);
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }

    minutes offset{0};
    if (!literal("Zz")) {
        if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
        int sign = text[pos++] == '-' ? -1 : 1;
        auto oh = number(2);
        if (!oh || !literal(":")) return std::nullopt;
        auto om = number(2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset = minutes(sign * (*oh * 60 + *om));
    }
    if (pos != text.size()) return std::nullopt;

    return UtcTime(sys_days(date)) + hours(*h) + minutes(*mi) + seconds(*s) + fraction - offset;
}

std::expected<std::filesystem::path, KeyedText> config_dir() {
    std::filesystem::path folder;
    if (const char* home = std::getenv("TALLOWEN_HOME"); home && *home) {
        folder = home;
    } else {
        const char* base = g_get_user_config_dir();
        if (!base || !*base)
            return std::unexpected(KeyedText("err.config.no_dir").with_arg("error", "the user's configuration folder is unknown"));
        folder = std::filesystem::path(base) / APP_IDENTIFIER;
    }
    if (auto made = create_folders(folder, PRIVATE_FOLDER); !made)
        return std::unexpected(KeyedText("err.config.create_dir").with_arg("error", made.error()));
    return folder;
}

std::expected<AppConfig, KeyedText> load_config(CredentialStore& credentials) {
    auto folder = config_dir();
    if (!folder) return std::unexpected(folder.error());
    auto path = config_file(*folder);
    std::expected<AppConfig, KeyedText> record;
    {
        std::lock_guard lock(config_lock);
        record = read_locked(path, Missing::create);
    }
    if (!record || record->api_key.empty()) return record;
    return move_legacy_key(credentials, path, std::move(*record));
}

std::expected<AppConfig, KeyedText> peek_config() { return read_config(Missing::fail); }

std::expected<AppConfig, KeyedText> load_config_keeping_key() { return read_config(Missing::create); }

std::expected<void, KeyedText> save_config(const AppConfig& config) {
    auto folder = config_dir();
    if (!folder) return std::unexpected(folder.error());
    std::lock_guard lock(config_lock);
    return save_locked(config_file(*folder), config);
}

std::expected<AppConfig, KeyedText> update_config(CredentialStore& credentials, const ConfigChange& change) {
    // The load creates the file or moves a legacy key, outside the lock.
    auto loaded = load_config(credentials);
    if (!loaded) return loaded;
    return rewrite_config(change, loaded->key_move_error);
}

std::expected<AppConfig, KeyedText> rewrite_config(const ConfigChange& change, std::optional<std::string> key_move_error) {
    auto folder = config_dir();
    if (!folder) return std::unexpected(folder.error());
    auto path = config_file(*folder);

    std::lock_guard lock(config_lock);
    auto record = read_locked(path, Missing::create);
    if (!record) return record;
    // A key still in the file has not been moved: keep it there.
    if (!record->api_key.empty())
        record->key_move_error = key_move_error.value_or(KeyedText("config.key_storage.not_moved").to_string());
    if (auto changed = change(*record); !changed) return std::unexpected(changed.error());
    if (auto saved = save_locked(path, *record); !saved) return std::unexpected(saved.error());
    return record;
}

}  // namespace tallowen
