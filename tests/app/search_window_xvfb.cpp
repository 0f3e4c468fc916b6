// Search as a new user first tries it in the real window: they type a vault
// folder into Settings, open a caption file with Tallowen, and find a phrase
// of it again from the History tab.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

#include "core/json.h"
#include "launch.h"
#include "queue/queue_item.h"
#include "queue_rows.h"
#include "support/fixtures.h"
#include "support/x_display.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;
using testing::launch_tallowen;
using testing::wait_for_row;

// Where the controls sit in the 900 x 680 window.
constexpr int SETTINGS_GEAR_X = 543;
constexpr int SETTINGS_GEAR_Y = 39;
constexpr int VAULT_FIELD_X = 450;
constexpr int VAULT_FIELD_Y = 261;
constexpr int SAVE_FOLDER_X = 263;
constexpr int SAVE_FOLDER_Y = 311;
constexpr int HISTORY_TAB_X = 397;
constexpr int HISTORY_TAB_Y = 106;
constexpr int SEARCH_FIELD_X = 400;
constexpr int SEARCH_FIELD_Y = 168;

// Time for the page to catch up with a click or with typed keys.
constexpr auto SETTLE = std::chrono::milliseconds(1500);

// The phrase the caption file says, and the words the user remembers of it.
constexpr std::string_view PHRASE = "Today we plant tallow trees by the river.";
constexpr std::string_view REMEMBERED = "tallow trees";

class SearchWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Past the first start and the tour, but no vault folder chosen yet.
        testing::write_file(home / "config.json",
                            dump_pretty(Json{{"first_run", "2026-01-01T00:00:00Z"}, {"tour_seen", true}}));
    }

    // A left click at window coordinates.
    void click(int x, int y) const {
        (void)testing::command_output("xdotool mousemove --window " + std::to_string(window) + " " +
                                      std::to_string(x) + " " + std::to_string(y) + " click 1");
    }

    // Clicks into a text field and types into it, as the user would.
    void type_into(int x, int y, std::string_view text) const {
        click(x, y);
        // WebKit hands keys and mouse events to the page in queues of their
        // own: keys sent at once can overtake the click that focuses the
        // field, and a click sent at once can overtake the last keys.
        std::this_thread::sleep_for(SETTLE);
        type(text);
        std::this_thread::sleep_for(SETTLE);
    }

    // Types into whatever holds the keyboard focus.
    static void type(std::string_view text) {
        std::string quoted = "'";
        for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        (void)testing::command_output("xdotool type --delay 15 " + quoted + "'");
    }

    static void press(std::string_view key) { (void)testing::command_output("xdotool key " + std::string(key)); }

    testing::TempDir home;
    testing::TempDir vault;
    testing::XWindowId window = 0;
};

// Waits for the program's answer to `command` in its trace; answers the
// answer's size in bytes.
[[nodiscard]] std::optional<std::size_t> wait_for_answer(const testing::ChildProcess& program,
                                                         const std::string& command,
                                                         std::chrono::milliseconds timeout) {
    const std::regex line("tallowen: trace: answered " + command + " \\(([0-9]+) bytes\\)");
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        const std::string trace = program.error_output();
        if (std::smatch found; std::regex_search(trace, found, line)) return std::stoul(found[1]);
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

TEST_F(SearchWindow, APhraseOfAFiledCaptionFileIsFoundFromTheHistoryTab) {
    auto program = launch_tallowen({.home = home.path()});
    auto windows = testing::visible_windows_titled("Tallowen", testing::START_TIMEOUT);
    ASSERT_EQ(windows.size(), 1u) << program->error_output();
    window = windows.front();
    ASSERT_TRUE(program->wait_for_error_output("tallowen: trace: answered queue_snapshot", 20s))
        << program->error_output();
    // The page fills Settings from the configuration when get_config answers,
    // which may be after the rest of start-up: a path typed before then would
    // be overwritten.
    ASSERT_TRUE(program->wait_for_error_output("tallowen: trace: answered get_config", 20s))
        << program->error_output();

    // Settings: the user types the folder's full path and saves it.
    click(SETTINGS_GEAR_X, SETTINGS_GEAR_Y);
    type_into(VAULT_FIELD_X, VAULT_FIELD_Y, vault.path().string());
    click(SAVE_FOLDER_X, SAVE_FOLDER_Y);
    ASSERT_TRUE(program->wait_for_error_output("tallowen: trace: answered set_vault_dir", 10s))
        << program->error_output();
    auto config = read_json(testing::read_file(home / "config.json"));
    ASSERT_TRUE(config) << config.error();
    // Stops here rather than file notes into a folder the test does not own.
    ASSERT_EQ(config->value("vault_dir", ""), vault.path().string());

    // The user opens a caption file with Tallowen from their file manager.
    testing::TempDir downloads;
    testing::write_file(downloads / "river.srt",
                        "1\n00:00:01,000 --> 00:00:03,000\nWelcome back to the garden.\n\n"
                        "2\n00:00:03,500 --> 00:00:06,000\n" +
                            std::string(PHRASE) + "\n");
    auto second = launch_tallowen({.home = home.path(), .args = {"river.srt"}, .cwd = downloads.path()});
    EXPECT_EQ(second->wait(testing::EXIT_TIMEOUT), 0) << second->error_output();
    auto done = wait_for_row(
        home.path(),
        [](const QueueItem& row) { return row.url == "file:river.srt" && row.status == Status::done; }, 15s);
    ASSERT_TRUE(done) << program->error_output();
    ASSERT_TRUE(done->note_path);
    std::filesystem::path note(*done->note_path);
    EXPECT_TRUE(note.string().starts_with(vault.path().string() + "/")) << note;
    ASSERT_TRUE(std::filesystem::exists(note)) << note;
    EXPECT_NE(testing::read_file(note).find(PHRASE), std::string::npos);

    // History: the user searches for the words they remember.
    click(HISTORY_TAB_X, HISTORY_TAB_Y);
    type_into(SEARCH_FIELD_X, SEARCH_FIELD_Y, REMEMBERED);
    press("Return");
    auto size = wait_for_answer(*program, "search_notes", 10s);
    ASSERT_TRUE(size) << program->error_output();
    EXPECT_GT(*size, 2u) << "no hits (an empty list is \"[]\")\n" << program->error_output();

    // Give the page a turn to draw the hits, past the Find button's success mark.
    std::this_thread::sleep_for(2s);
    std::filesystem::create_directories(TALLOWEN_SCREENSHOT_DIR);
    EXPECT_TRUE(
        testing::save_window_picture(window, std::filesystem::path(TALLOWEN_SCREENSHOT_DIR) / "search-window.png"));

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(testing::EXIT_TIMEOUT), 0) << program->error_output();
}

}  // namespace
}  // namespace tallowen
