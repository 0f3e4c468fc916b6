// Loading config.json moves a key older versions kept in the clear into the
// credential store, and never loses it on the way.

#include "commands/config_load.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "core/memory_credential_store.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

using testing::read_file;
using testing::write_file;

class ConfigFile : public ::testing::Test {
protected:
    testing::TempDir home;
    testing::ScopedEnv env{"TALLOWEN_HOME", home.path().string()};
    MemoryCredentialStore store;
    std::filesystem::path file = home / "config.json";

    std::expected<AppConfig, KeyedText> load() { return load_config(store); }
};

TEST_F(ConfigFile, LegacyKeyMovesIntoTheStore) {
    write_file(file, R"({"first_run": "2026-01-02T03:04:05Z", "provider": "openai", "api_key": "sk-legacy"})");
    auto config = load();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->api_key, "");
    EXPECT_FALSE(config->key_move_error);
    EXPECT_EQ(store.stored("openai-api-key"), "sk-legacy");
    EXPECT_EQ(read_file(file).find("api_key"), std::string::npos);
}

TEST_F(ConfigFile, LegacyKeyStaysInTheFileWhileTheStoreRefusesIt) {
    write_file(file, R"({"first_run": "2026-01-02T03:04:05Z", "api_key": "sk-legacy"})");
    store.make_unavailable("no secret service");
    auto config = load();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->api_key, "sk-legacy");
    ASSERT_TRUE(config->key_move_error);
    EXPECT_EQ(*config->key_move_error,
              KeyedText("err.secrets.unavailable").with_arg("error", "no secret service").to_string());

    // Every save of that record writes the key back, so it is never lost,
    // and so does every change made through update_config.
    ASSERT_TRUE(save_config(*config));
    EXPECT_NE(read_file(file).find("\"api_key\": \"sk-legacy\""), std::string::npos);
    auto changed = update_config(store, [](AppConfig& c) -> std::expected<void, KeyedText> {
        c.tour_seen = true;
        return {};
    });
    ASSERT_TRUE(changed);
    EXPECT_NE(read_file(file).find("\"api_key\": \"sk-legacy\""), std::string::npos);

    // Once the store works again, the next load moves it.
    store.clear_faults();
    auto moved = load();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->api_key, "");
    EXPECT_TRUE(moved->tour_seen);
    EXPECT_EQ(read_file(file).find("api_key"), std::string::npos);
}

TEST_F(ConfigFile, LegacyKeyStoredButTheSaveFails) {
    write_file(file, R"({"first_run": "2026-01-02T03:04:05Z", "api_key": "sk-legacy"})");
    std::string before = read_file(file);
    // A file-size limit makes the save fail, for root too.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tiny = saved;
    tiny.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    auto config = load();
    ::setrlimit(RLIMIT_FSIZE, &saved);

    ASSERT_TRUE(config);
    EXPECT_EQ(store.stored("anthropic-api-key"), "sk-legacy");
    EXPECT_EQ(config->api_key, "sk-legacy");
    ASSERT_TRUE(config->key_move_error);
    EXPECT_NE(config->key_move_error->find("err.config.write"), std::string::npos);
    EXPECT_EQ(read_file(file), before);

    auto again = load();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->api_key, "");
}

}  // namespace
}  // namespace tallowen
