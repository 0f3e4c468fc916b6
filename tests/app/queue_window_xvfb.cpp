// The queue as a new user first meets it in the real window: a caption file
// named by a later start becomes a done row, and a link pasted on a machine
// with no way out waits with the transport error and its countdown.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <optional>

#include "core/json.h"
#include "core/keyed_text.h"
#include "launch.h"
#include "queue_rows.h"
#include "queue/queue_item.h"
#include "support/fixtures.h"
#include "support/x_display.h"
#include "window_driver.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;
using testing::english;
using testing::launch_tallowen;
using testing::PAGE_TIMEOUT;
using testing::wait_for_row;

// A link the fetcher would send to the video site; the tests make sure it
// can never leave the machine.
constexpr std::string_view VIDEO_LINK = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

[[nodiscard]] Millis now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class QueueWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // A user past the first start who chose a vault and skipped the tour.
        testing::write_file(home / "config.json", dump_pretty(Json{{"first_run", "2026-01-01T00:00:00Z"},
                                                                   {"vault_dir", vault.path().string()},
                                                                   {"tour_seen", true}}));
    }

    // Starts the program (through `wrapper` when given) and waits until its
    // page has the queue.
    std::unique_ptr<testing::ChildProcess> start(std::vector<std::string> wrapper = {}) {
        auto program = launch_tallowen({.home = home.path(), .wrapper = std::move(wrapper)});
        auto found = testing::WindowDriver::of(*program);
        EXPECT_TRUE(found) << program->error_output();
        if (found) driver = *found;
        EXPECT_TRUE(program->wait_for_error_output("tallowen: trace: answered queue_snapshot", PAGE_TIMEOUT))
            << program->error_output();
        return program;
    }

    testing::TempDir home;
    testing::TempDir vault;
    testing::WindowDriver driver;
};

TEST_F(QueueWindow, ACaptionFileNamedByALaterStartIsFiledAsADoneRow) {
    auto program = start();
    ASSERT_NE(driver.window(), 0u);

    // The user opens a file with Tallowen from their file manager, by a relative name.
    testing::TempDir downloads;
    testing::write_file(downloads / "talk.srt",
                        "1\n00:00:01,000 --> 00:00:03,000\nWelcome to the talk.\n\n"
                        "2\n00:00:03,500 --> 00:00:06,000\nToday we plant tallow trees.\n");
    auto second = launch_tallowen({.home = home.path(), .args = {"talk.srt"}, .cwd = downloads.path()});
    EXPECT_EQ(second->wait(testing::EXIT_TIMEOUT), 0) << second->error_output();

    auto done = wait_for_row(
        home.path(), [](const QueueItem& row) { return row.url == "file:talk.srt"; }, PAGE_TIMEOUT);
    ASSERT_TRUE(done) << program->error_output();
    EXPECT_EQ(done->status, Status::done);
    EXPECT_EQ(done->mode, Mode::captions);
    ASSERT_TRUE(done->note_path);
    std::filesystem::path note(*done->note_path);
    EXPECT_TRUE(note.string().starts_with(vault.path().string() + "/")) << note;
    ASSERT_TRUE(std::filesystem::exists(note)) << note;
    EXPECT_NE(testing::read_file(note).find("Today we plant tallow trees."), std::string::npos);

    // The page shows the row as the user sees it.
    ASSERT_TRUE(driver.wait_for_words(english("status.done", {{"folder", vault.path().filename().string()},
                                                              {"name", note.filename().string()}})));
    (void)driver.picture("queue-window.png");
    EXPECT_TRUE(program->running());
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(testing::EXIT_TIMEOUT), 0) << program->error_output();
}

// Whether this run may make a network namespace of its own (root, or a
// kernel that lets users do it).
[[nodiscard]] bool may_unshare_network() {
    return std::system("unshare -n true >/dev/null 2>&1") == 0;
}

TEST_F(QueueWindow, WithNoWayOutAPastedLinkWaitsWithTheTransportErrorAndItsCountdown) {
    if (!may_unshare_network())
        GTEST_SKIP() << "cannot make a network namespace here (unshare -n is refused; run as root, as CI does)";

    // Only loopback exists in the program's namespace: nothing it sends can leave.
    auto program = start({"unshare", "-n", "--", "sh", "-c", "ip link set lo up && exec \"$@\"", "sh"});
    ASSERT_NE(driver.window(), 0u);

    // The user pastes the link into the captions link box and presses "Get captions".
    ASSERT_TRUE(driver.paste_into({"entry", english("captions.link_label")}, std::string(VIDEO_LINK)));
    ASSERT_TRUE(driver.click({"push button", english("captions.button")}));
    EXPECT_TRUE(program->wait_for_error_output("tallowen: trace: answered enqueue_captions", PAGE_TIMEOUT))
        << program->error_output();

    auto waiting = wait_for_row(
        home.path(),
        [](const QueueItem& row) { return row.url.find("dQw4w9WgXcQ") != std::string::npos && row.status == Status::waiting; },
        PAGE_TIMEOUT);
    ASSERT_TRUE(waiting) << program->error_output();
    EXPECT_EQ(waiting->mode, Mode::captions);
    EXPECT_EQ(waiting->attempts, 1u);
    ASSERT_TRUE(waiting->last_error);
    auto reason = parse_keyed(*waiting->last_error);
    ASSERT_TRUE(reason) << *waiting->last_error;
    EXPECT_EQ(reason->key(), "err.transport") << *waiting->last_error;
    ASSERT_TRUE(waiting->next_attempt_at);
    EXPECT_GT(*waiting->next_attempt_at, now_millis());

    const std::string retrying = english("status.retrying");
    ASSERT_TRUE(driver.wait_for_words(retrying.substr(0, retrying.find('{'))));
    (void)driver.picture("queue-window-waiting.png");
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(testing::EXIT_TIMEOUT), 0) << program->error_output();
}

}  // namespace
}  // namespace tallowen
