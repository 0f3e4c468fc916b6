// Search as the page asks for it: in the configured vault.

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "commands/config_load.h"
#include "commands/vault_commands.h"
#include "support/app_home.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

namespace fs = std::filesystem;

// Each test gets an app home whose config already names a freshly created Vault folder, so a test
// starts fully configured and removes the folder itself to reach the missing case.
class Search : public ::testing::Test, protected testing::AppHome {
protected:
    void SetUp() override {
        fs::create_directory(vault);
        ASSERT_TRUE(set_vault_dir(store, vault.string()));
    }

    fs::path vault = home / "Vault";
};

TEST_F(Search, NoVaultNoHitsAndNothingCreated) {
    // The config still points at the removed folder, and the search must answer an empty list
    // without recreating it.
    fs::remove(vault);
    auto answer = [&](const std::string& query) {
        auto result = dispatch("search_notes", {{"query", query}}, context);
        EXPECT_TRUE(result);
        return result->dump();
    };
    EXPECT_EQ(answer("x"), "[]");
    EXPECT_FALSE(fs::exists(vault));
    // An empty folder setting and a relative one must also give no hits.
    for (std::string folder : {"", "relative"}) {
        // A relative folder can only come from a hand-edited config.json.
        ASSERT_TRUE(update_config(store, [&](AppConfig& c) -> std::expected<void, KeyedText> {
            c.vault_dir = folder;
            return {};
        }));
        EXPECT_EQ(answer("x"), "[]");
    }
    // Even a config that does not parse yields an empty result rather than an error.
    testing::write_file(home / "config.json", "not json");
    EXPECT_EQ(answer("x"), "[]");
}

}  // namespace
}  // namespace tallowen
