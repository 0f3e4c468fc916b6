#include "core/config.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <glib.h>

#include "core/files.h"
#include "core/json.h"
#include "core/state_file.h"

namespace tallowen {
namespace {

constexpr mode_t PRIVATE_FOLDER = 0700;

// Held around every read-change-write of config.json in this process.
std::mutex config_lock;

std::filesystem::path config_file(const std::filesystem::path& folder) { return folder / CONFIG_FILE; }

// Writes the record whole. A file the reader would refuse is not written:
// it would stop every later load.
std::expected<void, KeyedText> save_locked(const std::filesystem::path& path, const AppConfig& config) {
    const std::string bytes = config_to_json(config);
    auto written = bytes.size() <= CONFIG_FILE_LIMIT
                       ? write_state_file(path, bytes)
                       : std::unexpected(std::make_error_code(std::errc::file_too_large));
    if (!written) return std::unexpected(KeyedText("err.config.write").with_arg("error", written.error()));
    return {};
}

enum class Missing { create, fail };

// Reads the file; with Missing::create, a file that does not exist is created
// with the default record, and so is one in place of anything but a regular
// file, which is set aside. A regular file that does not read as ours is
// never replaced: every load fails until the user mends it. The caller
// holds config_lock.
std::expected<AppConfig, KeyedText> read_locked(const std::filesystem::path& path, Missing missing) {
    auto present = state_file_present(path);
    if (!present && missing == Missing::create && set_aside(path, present.error())) present = false;
    if (!present) return std::unexpected(KeyedText("err.config.read").with_arg("error", present.error()));
    if (!*present) {
        if (missing == Missing::fail)
            return std::unexpected(KeyedText("err.config.read")
                                       .with_arg("error", std::make_error_code(std::errc::no_such_file_or_directory)));
        AppConfig fresh = default_config(std::chrono::system_clock::now());
        if (auto saved = save_locked(path, fresh); !saved) return std::unexpected(saved.error());
        return fresh;
    }
    // A config.json is a few hundred bytes; a huge one is not ours.
    auto bytes = read_regular_file(path, CONFIG_FILE_LIMIT);
    if (!bytes) return std::unexpected(KeyedText("err.config.read").with_arg("error", bytes.error()));
    auto config = config_from_json(*bytes);
    if (!config) return std::unexpected(KeyedText("err.config.not_json").with_arg("error", config.error()));
    return std::move(*config);
}

std::expected<AppConfig, KeyedText> read_config(Missing missing) {
    auto folder = config_dir();
    if (!folder) return std::unexpected(folder.error());
    std::lock_guard lock(config_lock);
    return read_locked(config_file(*folder), missing);
}

}  // namespace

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

std::expected<AppConfig, KeyedText> peek_config() { return read_config(Missing::fail); }

std::expected<AppConfig, KeyedText> load_config_keeping_key() { return read_config(Missing::create); }

std::expected<void, KeyedText> save_config(const AppConfig& config) {
    auto folder = config_dir();
    if (!folder) return std::unexpected(folder.error());
    std::lock_guard lock(config_lock);
    return save_locked(config_file(*folder), config);
}

std::expected<AppConfig, KeyedText> drop_legacy_key(Provider provider, std::string_view key) {
    auto folder = config_dir();
    if (!folder) return std::unexpected(folder.error());
    auto path = config_file(*folder);
    std::lock_guard lock(config_lock);
    auto current = read_locked(path, Missing::fail);
    if (!current || current->api_key != key || current->provider != provider) return current;
    // Without key_move_error the save leaves the key out of the file.
    if (auto saved = save_locked(path, *current); !saved) return std::unexpected(saved.error());
    current->api_key.clear();
    return current;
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
