// Search as a new user first tries it in the real window: they type a vault
// folder into Settings, open a caption file with Tallowen, and find a phrase
// of it again from the History tab.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/json.h"
#include "launch.h"
#include "queue/queue_item.h"
#include "queue_rows.h"
#include "support/fixtures.h"
#include "support/x_display.h"
#include "window_driver.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;
using testing::launch_tallowen;
using testing::PAGE_TIMEOUT;
using testing::english;
using testing::wait_for_row;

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

    testing::TempDir home;
    testing::TempDir vault;
    testing::WindowDriver driver;
};

TEST_F(SearchWindow, APhraseOfAFiledCaptionFileIsFoundFromTheHistoryTab) {
    auto program = launch_tallowen({.home = home.path()});
    auto found = testing::WindowDriver::of(*program);
    ASSERT_TRUE(found) << program->error_output();
    driver = *found;
    // The page fills Settings from the configuration when get_config answers,
    // which may be after the rest of start-up: a path typed before then would
    // be overwritten.
    ASSERT_TRUE(program->wait_for_error_output("tallowen: trace: answered get_config", PAGE_TIMEOUT))
        << program->error_output();

    // Settings: the user types the folder's full path and saves it.
    ASSERT_TRUE(driver.click({"push button", english("nav.settings")}));
    ASSERT_TRUE(driver.type_into({"entry", english("settings.vault_folder")}, vault.path().string()));
    ASSERT_TRUE(driver.click({"push button", english("settings.save")}));
    ASSERT_TRUE(program->wait_for_error_output("tallowen: trace: answered set_vault_dir", PAGE_TIMEOUT))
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
        [](const QueueItem& row) { return row.url == "file:river.srt" && row.status == Status::done; }, PAGE_TIMEOUT);
    ASSERT_TRUE(done) << program->error_output();
    ASSERT_TRUE(done->note_path);
    std::filesystem::path note(*done->note_path);
    EXPECT_TRUE(note.string().starts_with(vault.path().string() + "/")) << note;
    ASSERT_TRUE(std::filesystem::exists(note)) << note;
    EXPECT_NE(testing::read_file(note).find(PHRASE), std::string::npos);

    // History: the user searches for the words they remember, and the
    // phrase is among the hits.
    ASSERT_TRUE(driver.click({"page tab", english("tab.history")}));
    ASSERT_TRUE(driver.type_into({"entry", english("search.placeholder")}, REMEMBERED));
    driver.press("Return");
    ASSERT_TRUE(program->wait_for_error_output("tallowen: trace: answered search_notes", PAGE_TIMEOUT))
        << program->error_output();
    // A caption file has no video to play: the line does not promise one.
    ASSERT_TRUE(driver.wait_for_words(english("search.count_text.one", {{"n", "1"}})));
    ASSERT_TRUE(driver.wait_for_words(PHRASE));
    (void)driver.picture("search-window.png");

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(testing::EXIT_TIMEOUT), 0) << program->error_output();
}

}  // namespace
}  // namespace tallowen
