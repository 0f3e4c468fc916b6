/*
 * Tests start-up through setup_app. A StepLog stands in for the desktop, the event sink and the
 * start-up hooks, and records each step by name, so the whole order can be compared at once. Other
 * tests cover an unreadable, missing or legacy config, a tray failure, and files handed over on
 * the command line. The last test re-runs this test binary as a child that starts the real queue
 * and scheduler against a fake video site. It polls queue.json from outside until both saved rows
 * have ended, then kills the child and checks the rows and the rating log's filed times.
 */
#include "commands/setup.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/config.h"
#include "core/memory_credential_store.h"
#include "core/rating.h"
#include "distill/catalogue.h"
#include "distill/keys.h"
#include "i18n/catalogs.h"
#include "notes/vault_grant.h"
#include "support/child_process.h"
#include "support/fake_video_site.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

// Every read finds no stored key, and writes and removals report success without keeping anything.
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
    // A default std::expected<void, ...> holds success; a test assigns an unexpected value to make
    // the tray fail.
    std::expected<void, std::string> tray_answer;

    void show_main_window() override { steps.push_back("show window"); }
    std::expected<void, std::string> install_tray() override {
        // Recording the current language shows which language was in force when the tray was
        // built.
        steps.push_back("tray in " + current_language());
        return tray_answer;
    }
    void emit(std::string_view event, const Json&) override { steps.push_back("event " + std::string(event)); }

    // The hooks only record their names; none of them starts a real queue, scheduler or bridge.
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
    // With LANGUAGE set to de, the tests that expect en show that start-up took its language from
    // the config or from English, not from the environment.
    testing::ScopedEnv all_env{"LC_ALL", "C"};
    NoKeys keys;
    StepLog log;
    // The App holds references to keys and log, and log serves as both desktop and event sink.
    App app{.credentials = keys, .desktop = log, .events = log, .opened = {}};
};

TEST_F(SetupTest, RunsItsStepsInOrderWithTheTrayBeforeTheScheduler) {
    testing::write_file(home / "config.json", R"({"first_run": "2026-01-01T00:00:00Z", "ui_language": "fr"})");
    // Only the caption files are kept as opened files, in their order and in either letter case;
    // the program path, the link and the .md file are left out.
    std::vector<std::string> args = {"/usr/bin/tallowen", "talk.srt", "https://youtu.be/x", "notes.md", "b.VTT"};

    ASSERT_TRUE(setup_app(app, log.hooks(), args));

    // The tray comes after the queue is loaded and is built in the config's language; the window
    // and files-opened event come last, and only because files were passed.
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
    // Start-up leaves an unreadable config exactly as it found it.
    EXPECT_EQ(testing::read_file(home / "config.json"), "this is not JSON");
}

TEST_F(SetupTest, AMissingConfigIsCreatedAndAStoredPermissionBecomesTheGrant) {
    // Empty hooks: with no config, start-up writes one, and with no stored permission there is no
    // grant.
    ASSERT_TRUE(setup_app(app, {}, std::vector<std::string>{"tallowen"}));
    EXPECT_TRUE(std::filesystem::exists(home / "config.json"));
    EXPECT_EQ(vault_grant_snapshot(app.vault_grant).kind, GrantStatus::Kind::none);

    // A permission that does not decode is a grant that failed.
    testing::write_file(home / "config.json", R"({"first_run": "2026-01-01T00:00:00Z", "vault_bookmark": "not base64!"})");
    ASSERT_TRUE(setup_app(app, {}, std::vector<std::string>{"tallowen"}));
    // A stored permission that fails to decode still produces a grant, but of kind failed.
    EXPECT_EQ(vault_grant_snapshot(app.vault_grant).kind, GrantStatus::Kind::failed);
}

TEST_F(SetupTest, LeavesALegacyKeyToAMoveOfItsOwnThatMayWaitForTheKeyring) {
    testing::write_file(home / "config.json",
                        R"({"first_run": "2026-01-01T00:00:00Z", "provider": "groq", "api_key": "gsk_legacy_0123"})");
    MemoryCredentialStore store;
    App with_store{.credentials = store, .desktop = log, .events = log, .opened = {}};

    ASSERT_TRUE(setup_app(with_store, {}, std::vector<std::string>{"tallowen"}));
    // Start-up made no store calls at all, and the legacy key is still in config.json.
    EXPECT_EQ(store.calls(), MemoryCredentialStore::Calls{});
    EXPECT_NE(testing::read_file(home / "config.json").find("gsk_legacy_0123"), std::string::npos);

    // move_legacy_key moves the key into the store under the provider's user name and removes it
    // from config.json.
    move_legacy_key(with_store);
    EXPECT_EQ(store.read(api_key_user(Provider::groq)).value(), "gsk_legacy_0123");
    EXPECT_EQ(testing::read_file(home / "config.json").find("gsk_legacy_0123"), std::string::npos);
}

TEST_F(SetupTest, ATrayFailureEndsStartUpBeforeTheSchedulerClaimsAnything) {
    log.tray_answer = std::unexpected(std::string("no tray for you"));
    std::vector<std::string> args = {"tallowen", "talk.srt"};

    // The tray error becomes setup's error; the steps stop after the tray, and the file named on
    // the command line is not kept.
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

    // An empty list shows no window and sends no event.
    add_opened_files(app, {});
    EXPECT_EQ(desktop.windows_shown, 0);
    EXPECT_TRUE(desktop.events.empty());

    std::vector<std::filesystem::path> first = {"a.srt"}, second = {"b.vtt", "c.txt"};
    add_opened_files(app, first);
    add_opened_files(app, second);
    // Each non-empty add shows the window once and sends one files-opened event with a null
    // payload; the page then takes the files itself.
    EXPECT_EQ(desktop.windows_shown, 2);
    ASSERT_EQ(desktop.events.size(), 2u);
    EXPECT_EQ(desktop.events[0].first, "files-opened");
    EXPECT_TRUE(desktop.events[0].second.is_null());

    // Taking returns all files in arrival order across both adds and empties the list, so a second
    // take finds nothing.
    auto taken = take_opened_files(app.opened);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].name, "a.srt");
    EXPECT_EQ(taken[2].name, "c.txt");
    EXPECT_TRUE(take_opened_files(app.opened).empty());
}

constexpr const char* SCHEDULER_CHILD_VARIABLE = "TALLOWEN_SETUP_SCHEDULER_CHILD";
// A link to the fake site's video id, which the child's scheduler fetches through that site's
// client options.
const std::string LINK = "https://www.youtube.com/watch?v=" + std::string(testing::FakeVideoSite::VIDEO_ID);

// The child: the queue and scheduler as the program starts them, with the
// loopback video site in place of the real one, until it is killed.
[[noreturn]] void run_started_scheduler() {
    testing::FakeVideoSite site;
    site.start();
    MemoryCredentialStore store;
    testing::RecordingDesktop desktop;
    App app{store, desktop, desktop, {}};
    load_queue(app);
    start_scheduler(app, {.client = site.client_options(), .limits = {}});
    // The scheduler thread runs for the life of the process, so the child just sleeps until it is
    // killed.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Run only in the re-executed child, never on its own.
TEST(StartedScheduler, DISABLED_Child) {
    // Without the variable, even a run that includes disabled tests does nothing here.
    if (std::getenv(SCHEDULER_CHILD_VARIABLE)) run_started_scheduler();
}

// queue.json as the child last wrote it (whole: it is replaced, never rewritten in place).
std::vector<QueueItem> saved_rows(const std::filesystem::path& home) {
    // A missing or unparsable file, or rows that fail to read, gives an empty list, so the caller
    // simply polls again.
    auto value = read_json(testing::read_file(home / "queue.json"));
    if (!value) return {};
    return read_queue_rows(*value).value_or(std::vector<QueueItem>{});
}

bool ended(const QueueItem& row) { return row.status == Status::done || row.status == Status::failed; }

// The rows left from the last run go through load_queue and start_scheduler
// to their end, and the job that filed its note is added to the rating log
// while the failed one is not. The scheduler thread lives as long as its
// process, so it runs in a child process of its own, which the test kills:
// it never outlives this test, nor reads the environment or the files of
// the tests that run after it.
TEST(StartedScheduler, RunsTheSavedRowsAndLogsEachFiledNoteForTheRating) {
    testing::TempDir home;
    testing::TempDir vault;
    testing::ScopedEnv home_env{"TALLOWEN_HOME", home.path().string()};
    AppConfig config = default_config(std::chrono::system_clock::now());
    config.vault_dir = vault.path().string();
    ASSERT_TRUE(save_config(config));
    // Filed times from before the run must survive next to the new one.
    const RatingLog earlier{.asked = {1767225600}, .versions = {"0.5.11"}, .filed = {1767000000, 1767100000}};
    save_rating_log(earlier);

    // A captions link, and a distill link whose provider was never given
    // consent: a failure that no retry mends.
    QueueItem captions = new_queue_item(new_job_id(), LINK, std::nullopt, std::nullopt, now_ms());
    captions.mode = Mode::captions;
    const QueueItem refused = new_queue_item(new_job_id(), LINK, Provider::anthropic, "claude-haiku-5-5", now_ms());
    {
        // Appending through a Queue leaves both rows in queue.json, as a previous run would have.
        Queue last_run;
        ASSERT_TRUE(last_run.append(captions));
        ASSERT_TRUE(last_run.append(refused));
    }

    // In whole seconds, to bound the filed time the child records.
    const std::int64_t started = now_ms() / 1000;
    // /proc/self/exe re-runs this same binary, filtered to the child test, with the guard variable
    // set.
    testing::ChildProcess child({.argv = {"/proc/self/exe", "--gtest_filter=StartedScheduler.DISABLED_Child",
                                          "--gtest_also_run_disabled_tests"},
                                 .env = {{SCHEDULER_CHILD_VARIABLE, "1"}},
                                 .cwd = {}});
    std::vector<QueueItem> rows;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Waits until exactly two rows are saved and both have ended, or until 120 seconds pass.
    while (!(rows.size() == 2 && std::ranges::all_of(rows, ended)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rows = saved_rows(home.path());
    }
    const std::int64_t finished = now_ms() / 1000;
    // The child must still be running, not crashed, before it is killed with SIGKILL, since it
    // never exits on its own.
    ASSERT_TRUE(child.running()) << child.error_output();
    child.signal(SIGKILL);
    ASSERT_TRUE(child.wait(std::chrono::seconds(30)));

    ASSERT_EQ(rows.size(), 2u) << child.error_output();
    ASSERT_EQ(rows[0].id, captions.id);
    ASSERT_EQ(rows[0].status, Status::done) << rows[0].last_error.value_or("") << "\n" << child.error_output();
    ASSERT_TRUE(rows[0].note_path);
    // The note is filed directly in the configured vault folder and exists there.
    EXPECT_EQ(std::filesystem::path(*rows[0].note_path).parent_path(), vault.path());
    EXPECT_TRUE(std::filesystem::exists(*rows[0].note_path));
    ASSERT_EQ(rows[1].id, refused.id);
    EXPECT_EQ(rows[1].status, Status::failed) << child.error_output();
    // The refused row fails with the consent error for its provider.
    EXPECT_EQ(rows[1].last_error, KeyedText("err.lib.consent_needed")
                                      .with_arg("provider", std::string(provider_name(Provider::anthropic)))
                                      .to_string());

    // One more filed time, the moment the note was filed; the rest as it was.
    const RatingLog log = load_rating_log();
    EXPECT_EQ(log.asked, earlier.asked);
    EXPECT_EQ(log.versions, earlier.versions);
    ASSERT_EQ(log.filed.size(), 3u);
    EXPECT_EQ(log.filed[0], earlier.filed[0]);
    EXPECT_EQ(log.filed[1], earlier.filed[1]);
    // The new filed time lies between the seconds taken before the child started and after polling
    // ended.
    EXPECT_GE(log.filed[2], started);
    EXPECT_LE(log.filed[2], finished);
}

}  // namespace
}  // namespace tallowen
