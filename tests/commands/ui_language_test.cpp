// Setting the interface language: stored, made current, the tray told.

#include <gtest/gtest.h>

#include "commands/config_commands.h"
#include "core/memory_credential_store.h"
#include "i18n/catalogs.h"
#include "i18n/language.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

// LC_ALL and LC_MESSAGES are cleared, so LANGUAGE, set to es, is the only one of these variables
// left set for every test.
class UiLanguage : public ::testing::Test {
protected:
    testing::ScopedEnv all{"LC_ALL", std::nullopt};
    testing::ScopedEnv messages{"LC_MESSAGES", std::nullopt};
    testing::TempDir home;
    // Members initialise in declaration order, so home already exists when its path is read here.
    testing::ScopedEnv env{"TALLOWEN_HOME", home.path().string()};
    testing::ScopedEnv language{"LANGUAGE", "es"};
    MemoryCredentialStore store;
    testing::RecordingDesktop desktop;

    // The current language outlives the fixture, and AnUnreadableConfig expects it to start at en,
    // so each test puts it back.
    void TearDown() override { set_current_language("en"); }
};

TEST_F(UiLanguage, StoresTheNormalisedCodeAndAppliesIt) {
    struct Case {
        const char* given;
        const char* stored;
        const char* current;
    } cases[] = {
        {" Fr ", "fr", "fr"}, {"", "", "es"}, {"pt-BR", "pt-br", "es"}, {"ar", "ar", "ar"}, {"en_GB", "en_gb", "es"},
    };
    // " Fr " is trimmed and lowercased to fr, which also becomes current. pt-BR and en_GB are
    // stored lowercased, but current stays es, the LANGUAGE value. An empty code is stored empty
    // and also leaves es.
    for (const auto& c : cases) {
        ASSERT_TRUE(set_ui_language(store, desktop, c.given)) << c.given;
        EXPECT_EQ(get_ui_language().value(), c.stored);
        EXPECT_EQ(current_language(), c.current) << c.given;
    }
    // Each of the five calls rebuilds the tray once, the empty code included.
    EXPECT_EQ(desktop.tray_rebuilds, 5);
}

TEST_F(UiLanguage, RefusesWhatIsNotACode) {
    ASSERT_TRUE(set_ui_language(store, desktop, "fr"));
    // A non-ASCII letter, a space, a dot and seventeen letters are all refused; none of them
    // changes the stored fr or rebuilds the tray again.
    for (const char* bad : {"français", "en us", "fr.utf8", "abcdefghijklmnopq"}) {
        auto result = set_ui_language(store, desktop, bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error().key(), "err.language.not_a_code");
    }
    EXPECT_EQ(get_ui_language().value(), "fr");
    EXPECT_EQ(desktop.tray_rebuilds, 1);
    // The seventeen-letter code above is refused, so the limit sits at sixteen bytes.
    EXPECT_TRUE(set_ui_language(store, desktop, "abcdefghijklmnop"));  // 16 bytes fit
}

TEST_F(UiLanguage, AnUnreadableConfigLeavesEverythingAsItWas) {
    testing::write_file(home / "config.json", "not json");
    auto result = set_ui_language(store, desktop, "fr");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().key(), "err.config.not_json");
    EXPECT_EQ(current_language(), "en");
    EXPECT_EQ(desktop.tray_rebuilds, 0);
    EXPECT_EQ(get_ui_language().error().key(), "err.config.not_json");
}

}  // namespace
}  // namespace tallowen
