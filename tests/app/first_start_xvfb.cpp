// The first start as a new user meets it in the real window: the tour
// greets them and they follow it to its end with the keyboard, they open
// help, type a vault folder into Settings and file the sample note from the
// distill tab. Then the same first start in Arabic with a dark theme, to
// its help panel.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "core/json.h"
#include "launch.h"
#include "support/fixtures.h"
#include "support/x_display.h"
#include "window_driver.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;

// Where the controls sit in the 900 x 680 window, left to right.
constexpr int HELP_X = 579, HELP_Y = 39;
constexpr int SETTINGS_X = 539, SETTINGS_Y = 39;
constexpr int VAULT_FIELD_X = 445, VAULT_FIELD_Y = 261;
constexpr int SAVE_FOLDER_X = 256, SAVE_FOLDER_Y = 311;
constexpr int DISTILL_TAB_X = 271, DISTILL_TAB_Y = 106;
constexpr int FILE_SAMPLE_X = 429, FILE_SAMPLE_Y = 346;
// And right to left.
constexpr int HELP_RTL_X = 360, HELP_RTL_Y = 44;

constexpr int TOUR_STEPS = 8;

class FirstStart : public ::testing::Test {
protected:
    void SetUp() override {
        // A file manager that writes down the folder it was asked to show.
        const std::filesystem::path viewer = desktop / "file-manager";
        testing::write_file(viewer, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (desktop / "shown").string() + "\"\n");
        ::chmod(viewer.c_str(), 0755);
        std::filesystem::create_directories(desktop / "data" / "applications");
        testing::write_file(desktop / "data" / "applications" / "file-manager.desktop",
                            "[Desktop Entry]\nType=Application\nName=Files\nExec=" + viewer.string() +
                                " %u\nMimeType=inode/directory;\nNoDisplay=true\n");
        std::filesystem::create_directories(desktop / "config");
        testing::write_file(desktop / "config" / "mimeapps.list",
                            "[Default Applications]\ninode/directory=file-manager.desktop\n");
    }

    // A first start: nothing in the per-user folder.
    std::unique_ptr<testing::ChildProcess> start(std::string_view language, bool dark) {
        auto program = testing::launch_tallowen({.home = home.path(),
                                                 .env = {{"LANGUAGE", std::string(language)},
                                                         {"GTK_THEME", dark ? "Adwaita:dark" : "Adwaita"},
                                                         {"XDG_DATA_HOME", (desktop / "data").string()},
                                                         {"XDG_CONFIG_HOME", (desktop / "config").string()}}});
        auto windows = testing::visible_windows_titled("Tallowen", testing::START_TIMEOUT);
        EXPECT_EQ(windows.size(), 1u) << program->error_output();
        if (!windows.empty()) driver.window = windows.front();
        EXPECT_TRUE(program->wait_for_error_output("tallowen: trace: answered tour_due", 20s))
            << program->error_output();
        return program;
    }

    void click(int x, int y) const { driver.click(x, y); }
    void type(std::string_view text) const { driver.type(text); }
    void picture(const std::string& name) const { (void)driver.picture(name); }

    // The tour's Next has the focus at every step: Return walks it to Done,
    // and the end is stored.
    void follow_the_tour(const testing::ChildProcess& program) {
        for (int step = 0; step < TOUR_STEPS; ++step) driver.press("Return");
        ASSERT_TRUE(program.wait_for_error_output("tallowen: trace: answered tour_seen", 10s)) << program.error_output();
        auto config = read_json(testing::read_file(home / "config.json"));
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(config->value("tour_seen", false), true);
    }

    testing::TempDir home;
    testing::TempDir vault;
    testing::TempDir desktop;
    testing::WindowDriver driver;
};

TEST_F(FirstStart, TheTourToItsEndThenHelpAVaultAndTheSampleNote) {
    auto program = start("en", false);
    ASSERT_NE(driver.window, 0u);
    picture("first-start-tour.png");
    follow_the_tour(*program);

    click(HELP_X, HELP_Y);
    ASSERT_TRUE(program->wait_for_error_output("tallowen: trace: answered help_as_of", 10s)) << program->error_output();
    picture("first-start-help.png");

    click(SETTINGS_X, SETTINGS_Y);
    click(VAULT_FIELD_X, VAULT_FIELD_Y);
    type(vault.path().string());
    click(SAVE_FOLDER_X, SAVE_FOLDER_Y);
    ASSERT_TRUE(program->wait_for_error_output("tallowen: trace: answered set_vault_dir", 10s))
        << program->error_output();

    click(DISTILL_TAB_X, DISTILL_TAB_Y);
    click(FILE_SAMPLE_X, FILE_SAMPLE_Y);
    ASSERT_TRUE(program->wait_for_error_output("tallowen: trace: answered file_sample_note", 10s))
        << program->error_output();
    std::vector<std::filesystem::path> notes;
    for (const auto& entry : std::filesystem::directory_iterator(vault.path())) notes.push_back(entry.path());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes.front().extension(), ".md");
    // It is shown in its folder.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(desktop / "shown") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(std::filesystem::exists(desktop / "shown")) << program->error_output();
    picture("first-start-sample.png");

    // A later start offers no tour.
    program->signal(SIGTERM);
    ASSERT_EQ(program->wait(testing::EXIT_TIMEOUT), 0) << program->error_output();
    auto again = testing::launch_tallowen({.home = home.path()});
    ASSERT_TRUE(again->wait_for_error_output("tallowen: trace: answered tour_due (5 bytes)", 30s))
        << again->error_output();
    again->signal(SIGTERM);
    EXPECT_EQ(again->wait(testing::EXIT_TIMEOUT), 0) << again->error_output();
}

TEST_F(FirstStart, InArabicWithADarkTheme) {
    auto program = start("ar", true);
    ASSERT_NE(driver.window, 0u);
    picture("first-start-tour-ar-dark.png");
    follow_the_tour(*program);
    click(HELP_RTL_X, HELP_RTL_Y);
    ASSERT_TRUE(program->wait_for_error_output("tallowen: trace: answered help_as_of", 10s)) << program->error_output();
    picture("first-start-help-ar-dark.png");
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(testing::EXIT_TIMEOUT), 0) << program->error_output();
}

}  // namespace
}  // namespace tallowen
