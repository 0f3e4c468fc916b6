#include "commands/setup.h"

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/memory_credential_store.h"
#include "distill/keys.h"
#include "i18n/catalogs.h"
#include "notes/vault_grant.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

class NoKeys final : public CredentialStore {
public:
    std::expected<std::optional<std::string>, CredentialFailure> read(std::string_view) override {
        return std::optional<std::string>();
    }
    std::expected<void, CredentialFailure> write(std::string_view, std::string_view) override { return {}; }
    std::expected<void, CredentialFailure> remove(std::string_view) override { return {}; }
};

// Writes down every step of start-up in the order it happens.
class StepLog final : public Desktop, public EventSink {
public:
    std::vector<std::string> steps;
    std::expected<void, std::string> tray_answer;

    void show_main_window() override { steps.push_back("show window"); }
    std::expected<void, std::string> install_tray() override {
        steps.push_back("tray in " + current_language());
        return tray_answer;
    }
    void emit(std::string_view event, const Json&) override { steps.push_back("event " + std::string(event)); }

    SetupHooks hooks() {
        return {
            .load_queue = [this] { steps.push_back("load queue"); },
            .start_scheduler = [this] { steps.push_back("start scheduler"); },
            .connect_bridge = [this] { steps.push_back("connect bridge"); },
        };
    }
};

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override { set_current_language("en"); }
    void TearDown() override { set_current_language("en"); }

    testing::TempDir home;
    testing::ScopedEnv home_env{"TALLOWEN_HOME", home.path().string()};
    // The system's languages must not decide what the tests see.
    testing::ScopedEnv language_env{"LANGUAGE", "de"};
    testing::ScopedEnv all_env{"LC_ALL", "C"};
    NoKeys keys;
    StepLog log;
    App app{.credentials = keys, .desktop = log, .events = log, .opened = {}};
};

TEST_F(SetupTest, RunsItsStepsInOrderWithTheTrayBeforeTheScheduler) {
    testing::write_file(home / "config.json", R"({"first_run": "2026-01-01T00:00:00Z", "ui_language": "fr"})");
    std::vector<std::string> args = {"/usr/bin/tallowen", "talk.srt", "https://youtu.be/x", "notes.md", "b.VTT"};

    ASSERT_TRUE(setup_app(app, log.hooks(), args));

    std::vector<std::string> expected = {"load queue",     "tray in fr",  "start scheduler",
                                         "connect bridge", "show window", "event files-opened"};
    EXPECT_EQ(log.steps, expected);
    std::vector<std::filesystem::path> waiting = {"talk.srt", "b.VTT"};
    EXPECT_EQ(app.opened.take(), waiting);
}

TEST_F(SetupTest, AnUnreadableConfigLeavesEnglishAndNoGrantAndStartUpGoesOn) {
    testing::write_file(home / "config.json", "this is not JSON");

    ASSERT_TRUE(setup_app(app, log.hooks(), std::vector<std::string>{"tallowen"}));

    std::vector<std::string> expected = {"load queue", "tray in en", "start scheduler", "connect bridge"};
    EXPECT_EQ(log.steps, expected);  // no caption file: nothing shown, nothing told
    EXPECT_EQ(vault_grant_snapshot(app.vault_grant).kind, GrantStatus::Kind::none);
    EXPECT_EQ(testing::read_file(home / "config.json"), "this is not JSON");
}

TEST_F(SetupTest, AMissingConfigIsCreatedAndAStoredPermissionBecomesTheGrant) {
    ASSERT_TRUE(setup_app(app, {}, std::vector<std::string>{"tallowen"}));
    EXPECT_TRUE(std::filesystem::exists(home / "config.json"));
    EXPECT_EQ(vault_grant_snapshot(app.vault_grant).kind, GrantStatus::Kind::none);

    // A permission that does not decode is a grant that failed.
    testing::write_file(home / "config.json", R"({"first_run": "2026-01-01T00:00:00Z", "vault_bookmark": "not base64!"})");
    ASSERT_TRUE(setup_app(app, {}, std::vector<std::string>{"tallowen"}));
    EXPECT_EQ(vault_grant_snapshot(app.vault_grant).kind, GrantStatus::Kind::failed);
}

TEST_F(SetupTest, LeavesALegacyKeyToAMoveOfItsOwnThatMayWaitForTheKeyring) {
    testing::write_file(home / "config.json",
                        R"({"first_run": "2026-01-01T00:00:00Z", "provider": "groq", "api_key": "gsk_legacy_0123"})");
    MemoryCredentialStore store;
    App with_store{.credentials = store, .desktop = log, .events = log, .opened = {}};

    ASSERT_TRUE(setup_app(with_store, {}, std::vector<std::string>{"tallowen"}));
    EXPECT_EQ(store.calls(), MemoryCredentialStore::Calls{});
    EXPECT_NE(testing::read_file(home / "config.json").find("gsk_legacy_0123"), std::string::npos);

    move_legacy_key(with_store);
    EXPECT_EQ(store.read(api_key_user(Provider::groq)).value(), "gsk_legacy_0123");
    EXPECT_EQ(testing::read_file(home / "config.json").find("gsk_legacy_0123"), std::string::npos);
}

TEST_F(SetupTest, ATrayFailureEndsStartUpBeforeTheSchedulerClaimsAnything) {
    log.tray_answer = std::unexpected(std::string("no tray for you"));
    std::vector<std::string> args = {"tallowen", "talk.srt"};

    auto done = setup_app(app, log.hooks(), args);

    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "no tray for you");
    std::vector<std::string> expected = {"load queue", "tray in en"};
    EXPECT_EQ(log.steps, expected);
    EXPECT_TRUE(app.opened.take().empty());
}

TEST(OpenedFiles, AddingShowsTheWindowAndTellsThePageInArrivalOrder) {
    testing::RecordingDesktop desktop;
    class NoStore final : public CredentialStore {
        std::expected<std::optional<std::string>, CredentialFailure> read(std::string_view) override { return {}; }
        std::expected<void, CredentialFailure> write(std::string_view, std::string_view) override { return {}; }
        std::expected<void, CredentialFailure> remove(std::string_view) override { return {}; }
    } store;
    App app{store, desktop, desktop, {}};

    add_opened_files(app, {});
    EXPECT_EQ(desktop.windows_shown, 0);
    EXPECT_TRUE(desktop.events.empty());

    std::vector<std::filesystem::path> first = {"a.srt"}, second = {"b.vtt", "c.txt"};
    add_opened_files(app, first);
    add_opened_files(app, second);
    EXPECT_EQ(desktop.windows_shown, 2);
    ASSERT_EQ(desktop.events.size(), 2u);
    EXPECT_EQ(desktop.events[0].first, "files-opened");
    EXPECT_TRUE(desktop.events[0].second.is_null());

    auto taken = take_opened_files(app.opened);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].name, "a.srt");
    EXPECT_EQ(taken[2].name, "c.txt");
    EXPECT_TRUE(take_opened_files(app.opened).empty());
}

}  // namespace
}  // namespace tallowen
