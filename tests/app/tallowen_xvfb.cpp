// The real program on a display of its own (tests/support/with-display):
// its window, the hand-over from a second start, the ways it ends, and one
// copy per user with or without a session bus.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <string_view>

#include "launch.h"
#include "support/fixtures.h"
#include "support/x_display.h"
#include "window_driver.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;
using testing::launch_tallowen;

// Google Test builds a new fixture for each test, so each test starts the program with its own
// home TempDir and its own lock, config and queue files.
class TallowenProgram : public ::testing::Test {
protected:
    // Starts the program and waits for its window; answers the window.
    testing::XWindowId start_and_find_window(std::unique_ptr<testing::ChildProcess>& program,
                                             testing::Launch launch = {}) {
        // A Launch that names no home gets the fixture's folder; later starts in these tests pass
        // the same path, so every copy competes for one per-user state.
        if (launch.home.empty()) launch.home = home.path();
        program = launch_tallowen(launch);
        // The count of matching windows is checked rather than just taking the first one, so a
        // second window fails the test; when none appears, 0 is returned and the callers'
        // ASSERT_NE on 0u stops the test.
        auto windows = testing::visible_windows_titled("Tallowen", testing::START_TIMEOUT);
        EXPECT_EQ(windows.size(), 1u) << program->error_output();
        return windows.empty() ? 0 : windows.front();
    }

    testing::TempDir home;
};

TEST_F(TallowenProgram, MapsItsWindowAndThePageTalksToTheCore) {
    std::unique_ptr<testing::ChildProcess> program;
    auto window = start_and_find_window(program);
    ASSERT_NE(window, 0u);

    // 900 by 680 is the size the window opens at, and 640 by 480 is the smallest it allows.
    EXPECT_EQ(testing::window_size(window), (testing::WindowSize{900, 680}));
    EXPECT_EQ(testing::minimum_size(window), (testing::WindowSize{640, 480}));
    // The page came up from tallowen://, and its first commands went out
    // first, once each, and were answered.
    ASSERT_TRUE(program->wait_for_error_output("tallowen: trace: command tour_due", testing::STEP_TIMEOUT)) << program->error_output();
    // This snapshot of standard error is taken once "command tour_due" has shown, so the counts
    // below only see what was written up to that moment.
    const std::string trace = program->error_output();
    // Each search restarts one character past the last hit, so every occurrence is counted once.
    // The trailing newline in the patterns keeps a longer command name that begins with the same
    // text from being counted.
    auto count = [&trace](std::string_view line) {
        std::size_t found = 0;
        for (auto at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1)) ++found;
        return found;
    };
    EXPECT_EQ(count("tallowen: trace: command get_ui_language\n"), 1u) << trace;
    EXPECT_EQ(count("tallowen: trace: command system_languages\n"), 1u) << trace;
    EXPECT_LT(trace.find("command system_languages"), trace.find("command take_opened_files")) << trace;
    EXPECT_EQ(count("tallowen: trace: answered get_ui_language"), 1u) << trace;
    // The lock file must exist under home while the first copy runs.
    EXPECT_TRUE(std::filesystem::exists(home / "tallowen.lock"));

    // The user drags the window larger; it follows.
    (void)testing::command_output("xdotool windowsize --sync " + std::to_string(window) + " 1000 720");
    EXPECT_EQ(testing::window_size(window), (testing::WindowSize{1000, 720}));
    (void)testing::command_output("xdotool windowsize --sync " + std::to_string(window) + " 900 680");

    // A picture for the documentation, once the page shows its first tab.
    const testing::WindowDriver driver(window, program->pid());
    // The picture is only taken once the captions tab shows on the accessibility bus, so it never
    // captures an empty page.
    ASSERT_TRUE(driver.wait_for({"page tab", testing::english("tab.captions")}));
    (void)driver.picture("window.png");

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(testing::EXIT_TIMEOUT), 0) << program->error_output();
}

TEST_F(TallowenProgram, LaterStartsHandTheirCaptionFilesOverAndEnd) {
    std::unique_ptr<testing::ChildProcess> program;
    ASSERT_NE(start_and_find_window(program), 0u);
    // Waiting for any answered command means the page is up before the second start tries to hand
    // over.
    ASSERT_TRUE(program->wait_for_error_output("tallowen: trace: answered ", testing::STEP_TIMEOUT));

    // Relative names belong to the later start's own folder.
    testing::TempDir elsewhere;
    testing::write_file(elsewhere / "talk.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    // talk.srt is relative to the second start's cwd. The trace line checked below must show it
    // made absolute against that folder, for example elsewhere/talk.srt, not against the first
    // copy's folder.
    auto second = launch_tallowen({.home = home.path(), .args = {"talk.srt", "https://youtu.be/x"}, .cwd = elsewhere.path()});
    EXPECT_EQ(second->wait(testing::EXIT_TIMEOUT), 0) << second->error_output();
    EXPECT_TRUE(program->wait_for_error_output("tallowen: trace: handed over " + (elsewhere / "talk.srt").string(), testing::STEP_TIMEOUT))
        << program->error_output();
    EXPECT_TRUE(program->wait_for_error_output("tallowen: trace: event files-opened", testing::STEP_TIMEOUT));

    // A start without a display can still hand over.
    auto headless = launch_tallowen(
        {.home = home.path(), .args = {"/tmp/notes.VTT"}, .env = {{"DISPLAY", std::nullopt}}});
    // Exit status 0 from a start without DISPLAY shows that handing over needs no window of its
    // own.
    EXPECT_EQ(headless->wait(testing::EXIT_TIMEOUT), 0) << headless->error_output();
    EXPECT_TRUE(program->wait_for_error_output("tallowen: trace: handed over /tmp/notes.VTT", testing::STEP_TIMEOUT));

    EXPECT_TRUE(program->running());
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(testing::EXIT_TIMEOUT), 0);
}

TEST_F(TallowenProgram, OnlyTheRunningCopyServesTheBrowserExtension) {
    std::unique_ptr<testing::ChildProcess> program;
    ASSERT_NE(start_and_find_window(program), 0u);
    ASSERT_TRUE(program->wait_for_error_output("tallowen: trace: bridge on port ", testing::STEP_TIMEOUT)) << program->error_output();
    const std::string output = program->error_output();
    // The port begins right after the prefix; std::stoi reads its leading digits and stops at the
    // newline that ends the trace line.
    const auto at = output.find("tallowen: trace: bridge on port ") + std::string_view("tallowen: trace: bridge on port ").size();
    const auto port = static_cast<std::uint16_t>(std::stoi(output.substr(at)));
    const std::string greeting = testing::raw_exchange(port, testing::raw_request("GET", "/hello", port));
    EXPECT_EQ(testing::reply_status(greeting), 200) << greeting;

    // A second start hands over and ends without a bridge of its own.
    auto second = launch_tallowen({.home = home.path()});
    EXPECT_EQ(second->wait(testing::EXIT_TIMEOUT), 0) << second->error_output();
    // Not even the word "bridge" may appear in the second start's output, so it never opened or
    // announced a bridge.
    EXPECT_EQ(second->error_output().find("bridge"), std::string::npos) << second->error_output();

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(testing::EXIT_TIMEOUT), 0);
}

// No fake watcher runs here, so although the icon is installed, no host shows it, and a close
// request must end the program with status 0 and explain why.
TEST_F(TallowenProgram, WithoutATrayHostClosingTheWindowQuits) {
    std::unique_ptr<testing::ChildProcess> program;
    auto window = start_and_find_window(program);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(program->wait_for_error_output("tallowen: tray icon installed", testing::STEP_TIMEOUT));

    testing::request_close(window);

    EXPECT_EQ(program->wait(testing::EXIT_TIMEOUT), 0) << program->error_output();
    EXPECT_NE(program->error_output().find("tallowen: no tray host shows the icon, so closing the window quits"),
              std::string::npos);
}

TEST_F(TallowenProgram, WithoutASessionBusTheLockKeepsASecondCopyOut) {
    // A bus address that leads nowhere takes the session bus away, leaving the lock file in home
    // as the only thing that keeps a second copy out.
    testing::Launch no_bus{.home = home.path(), .env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}};
    std::unique_ptr<testing::ChildProcess> program;
    ASSERT_NE(start_and_find_window(program, no_bus), 0u);

    auto second = launch_tallowen(no_bus);
    auto status = second->wait(testing::EXIT_TIMEOUT);
    // wait answers nothing on timeout, so the status is asserted present before its value is
    // compared.
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_NE(second->error_output().find("another Tallowen is already running for this user"), std::string::npos)
        << second->error_output();
    EXPECT_EQ(second->error_output().find("bridge"), std::string::npos) << second->error_output();
    EXPECT_TRUE(program->running());

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(testing::EXIT_TIMEOUT), 0);
}

TEST_F(TallowenProgram, WithoutADisplayTheFirstCopyCannotStart) {
    auto program = launch_tallowen({.home = home.path(), .env = {{"DISPLAY", std::nullopt}}});
    // 101 is the exit status this test requires when the first copy cannot open its window.
    EXPECT_EQ(program->wait(testing::EXIT_TIMEOUT), 101);
    EXPECT_NE(program->error_output().find("tallowen: the window cannot be opened"), std::string::npos);
}

}  // namespace
}  // namespace tallowen
