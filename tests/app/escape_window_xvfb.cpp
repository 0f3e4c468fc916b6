// Escape in the real window, from the keyboard as a user presses it: it
// closes Settings, Help, the consent card and the already-filed card, and
// the focus is back on what opened each. The page reads the keys WebKit
// hands it, and the focus it gives back is what the accessibility bus says.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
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

using testing::Control;
using testing::english;
using testing::PAGE_TIMEOUT;
using testing::wait_for_row;

constexpr std::string_view VIDEO_LINK = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

class EscapeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Past the first start and the tour, with a vault folder.
        testing::write_file(home / "config.json", dump_pretty(Json{{"first_run", "2026-01-01T00:00:00Z"},
                                                                   {"vault_dir", vault.path().string()},
                                                                   {"tour_seen", true}}));
        testing::write_file(downloads / "river.srt", "1\n00:00:01,000 --> 00:00:03,000\nBy the river.\n");
    }

    // Opens the caption file with Tallowen, as a file manager does.
    void open_caption_file(const testing::ChildProcess& program) {
        auto second = testing::launch_tallowen({.home = home.path(), .args = {"river.srt"}, .cwd = downloads.path()});
        EXPECT_EQ(second->wait(testing::EXIT_TIMEOUT), 0) << second->error_output() << program.error_output();
    }

    testing::TempDir home;
    testing::TempDir vault;
    testing::TempDir downloads;
    testing::WindowDriver driver;
};

TEST_F(EscapeWindow, ClosesPanelsAndCardsAndGivesTheFocusBack) {
    auto program = testing::launch_tallowen({.home = home.path()});
    auto found = testing::WindowDriver::of(*program);
    ASSERT_TRUE(found) << program->error_output();
    driver = *found;
    ASSERT_TRUE(program->wait_for_error_output("tallowen: trace: answered get_config", PAGE_TIMEOUT))
        << program->error_output();

    // Settings and Help: open, Escape, back to the tab with the focus on the button.
    for (const char* key : {"nav.settings", "nav.help"}) {
        const Control button{"push button", english(key)};
        const std::string heading = english(key == std::string_view("nav.settings") ? "settings.group_folder"
                                                                                       : "help.what.title");
        ASSERT_TRUE(driver.click(button));
        ASSERT_TRUE(driver.wait_for_words(heading));
        driver.press("Escape");
        ASSERT_TRUE(driver.wait_until_gone(heading));
        ASSERT_TRUE(driver.wait_for_focus(button));
        ASSERT_TRUE(driver.wait_for_words(english("captions.mode_line")));
    }

    // The consent card: a link sent with Return, Escape cancels it, the link
    // box has the focus again and still holds the link.
    const Control link_box{"entry", english("distill.link_label")};
    ASSERT_TRUE(driver.click({"page tab", english("tab.distill")}));
    ASSERT_TRUE(program->wait_for_error_output("tallowen: trace: answered list_models", PAGE_TIMEOUT))
        << program->error_output();
    ASSERT_TRUE(driver.type_into(link_box, VIDEO_LINK));
    driver.press("Return");
    ASSERT_TRUE(driver.wait_for_focus({"push button", english("consent.cancel")}));
    driver.press("Escape");
    ASSERT_TRUE(driver.wait_for_words(english("consent.cancelled")));
    ASSERT_TRUE(driver.wait_for_focus(link_box));
    EXPECT_EQ(program->error_output().find("answered grant_ai_consent"), std::string::npos);

    // The already-filed card: a caption file filed once, opened again while
    // the captions link box has the focus.
    ASSERT_TRUE(driver.click({"page tab", english("tab.captions")}));
    open_caption_file(*program);
    ASSERT_TRUE(wait_for_row(
        home.path(), [](const QueueItem& row) { return row.url == "file:river.srt" && row.status == Status::done; },
        PAGE_TIMEOUT))
        << program->error_output();
    const Control captions_box{"entry", english("captions.link_label")};
    ASSERT_TRUE(driver.click(captions_box));
    ASSERT_TRUE(driver.wait_for_focus(captions_box));
    open_caption_file(*program);
    const Control open_note{"push button", english("filed.open")};
    ASSERT_TRUE(driver.wait_for_focus(open_note));
    driver.press("Escape");
    ASSERT_TRUE(driver.wait_until_gone(english("filed.body")));
    ASSERT_TRUE(driver.wait_for_focus(captions_box));

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(testing::EXIT_TIMEOUT), 0) << program->error_output();
}

}  // namespace
}  // namespace tallowen
