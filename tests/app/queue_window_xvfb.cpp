// The queue as a new user first meets it in the real window: a caption file
// named by a later start becomes a done row, and a link pasted on a machine
// with no way out waits with the transport error and its countdown.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <optional>
#include <thread>

#include "core/json.h"
#include "core/keyed_text.h"
#include "launch.h"
#include "queue_rows.h"
#include "queue/queue_item.h"
#include "support/fixtures.h"
#include "support/x_display.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;
using testing::launch_tallowen;
using testing::wait_for_row;

// A link the fetcher would send to the video site; the tests make sure it
// can never leave the machine.
constexpr std::string_view VIDEO_LINK = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
// Where the captions link box and its button sit in the 900 x 680 window.
constexpr int LINK_BOX_X = 450;
constexpr int LINK_BOX_Y = 170;
constexpr int GET_CAPTIONS_X = 121;
constexpr int GET_CAPTIONS_Y = 207;

[[nodiscard]] Millis now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Puts `text` on the clipboard, as copying a link in a browser does, and
// serves it while the window under the pointer pastes it with Ctrl+V.
[[nodiscard]] bool paste(const std::string& text) {
    if (!gdk_display_get_default() && !gtk_init_check(nullptr, nullptr)) return false;
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1);
    gdk_display_flush(gdk_display_get_default());
    (void)testing::command_output("xdotool key ctrl+v");
    // The paste is answered from this process's main loop.
    auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        std::this_thread::sleep_for(10ms);
    }
    return true;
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
    // page answers; answers the window.
    testing::XWindowId start(std::unique_ptr<testing::ChildProcess>& program,
                             const std::vector<std::string>& wrapper = {}) {
        testing::ChildProcess::Options options;
        options.argv = wrapper;
        options.argv.emplace_back(TALLOWEN_BINARY);
        options.env = {{"TALLOWEN_HOME", home.path().string()},
                       {"TALLOWEN_TRACE", "1"},
                       {"LANGUAGE", "en"},
                       {"LC_ALL", "C.UTF-8"}};
        program = std::make_unique<testing::ChildProcess>(options);
        auto windows = testing::visible_windows_titled("Tallowen", testing::START_TIMEOUT);
        EXPECT_EQ(windows.size(), 1u) << program->error_output();
        if (windows.empty()) return 0;
        EXPECT_TRUE(program->wait_for_error_output("tallowen: trace: answered queue_snapshot", 20s))
            << program->error_output();
        return windows.front();
    }

    void picture(testing::XWindowId window, const std::string& name) {
        // The page polls the queue; give it a turn to draw the row.
        std::this_thread::sleep_for(1500ms);
        std::filesystem::create_directories(TALLOWEN_SCREENSHOT_DIR);
        EXPECT_TRUE(testing::save_window_picture(window, std::filesystem::path(TALLOWEN_SCREENSHOT_DIR) / name));
    }

    testing::TempDir home;
    testing::TempDir vault;
};

TEST_F(QueueWindow, ACaptionFileNamedByALaterStartIsFiledAsADoneRow) {
    std::unique_ptr<testing::ChildProcess> program;
    auto window = start(program);
    ASSERT_NE(window, 0u);

    // The user opens a file with Tallowen from their file manager, by a relative name.
    testing::TempDir downloads;
    testing::write_file(downloads / "talk.srt",
                        "1\n00:00:01,000 --> 00:00:03,000\nWelcome to the talk.\n\n"
                        "2\n00:00:03,500 --> 00:00:06,000\nToday we plant tallow trees.\n");
    auto second = launch_tallowen({.home = home.path(), .args = {"talk.srt"}, .cwd = downloads.path()});
    EXPECT_EQ(second->wait(testing::EXIT_TIMEOUT), 0) << second->error_output();

    auto done = wait_for_row(
        home.path(), [](const QueueItem& row) { return row.url == "file:talk.srt"; }, 10s);
    ASSERT_TRUE(done) << program->error_output();
    EXPECT_EQ(done->status, Status::done);
    EXPECT_EQ(done->mode, Mode::captions);
    ASSERT_TRUE(done->note_path);
    std::filesystem::path note(*done->note_path);
    EXPECT_TRUE(note.string().starts_with(vault.path().string() + "/")) << note;
    ASSERT_TRUE(std::filesystem::exists(note)) << note;
    EXPECT_NE(testing::read_file(note).find("Today we plant tallow trees."), std::string::npos);

    picture(window, "queue-window.png");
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
    std::unique_ptr<testing::ChildProcess> program;
    auto window = start(program, {"unshare", "-n", "--", "sh", "-c", "ip link set lo up && exec \"$0\""});
    ASSERT_NE(window, 0u);

    // The user clicks into the captions link box, pastes the link and presses "Get captions".
    auto at = [&](int x, int y) {
        return "xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " + std::to_string(y);
    };
    (void)testing::command_output(at(LINK_BOX_X, LINK_BOX_Y) + " click 1");
    ASSERT_TRUE(paste(std::string(VIDEO_LINK)));
    (void)testing::command_output(at(GET_CAPTIONS_X, GET_CAPTIONS_Y) + " click 1");
    EXPECT_TRUE(program->wait_for_error_output("tallowen: trace: answered enqueue_captions", 10s))
        << program->error_output();

    auto waiting = wait_for_row(
        home.path(),
        [](const QueueItem& row) { return row.url.find("dQw4w9WgXcQ") != std::string::npos && row.status == Status::waiting; },
        15s);
    ASSERT_TRUE(waiting) << program->error_output();
    EXPECT_EQ(waiting->mode, Mode::captions);
    EXPECT_EQ(waiting->attempts, 1u);
    ASSERT_TRUE(waiting->last_error);
    auto reason = parse_keyed(*waiting->last_error);
    ASSERT_TRUE(reason) << *waiting->last_error;
    EXPECT_EQ(reason->key(), "err.transport") << *waiting->last_error;
    ASSERT_TRUE(waiting->next_attempt_at);
    EXPECT_GT(*waiting->next_attempt_at, now_millis());

    picture(window, "queue-window-waiting.png");
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(testing::EXIT_TIMEOUT), 0) << program->error_output();
}

}  // namespace
}  // namespace tallowen
