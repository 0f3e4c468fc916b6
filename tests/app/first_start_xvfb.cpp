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
#include <map>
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
using testing::catalog_text;
using testing::Control;
using testing::PAGE_TIMEOUT;

// Fills the total of every tour.step label; at this step the focused button is Done instead of
// Next.
constexpr int TOUR_STEPS = 8;

// Each test gets fresh home, vault and desktop folders; desktop holds a script registered as the
// default folder viewer, and the XDG data and config folders the program is pointed at.
class FirstStart : public ::testing::Test {
protected:
    void SetUp() override {
        // A file manager that writes down the folder it was asked to show.
        const std::filesystem::path viewer = desktop / "file-manager";
        // The script writes its first argument to desktop/shown, so the test can see that a folder
        // was shown.
        testing::write_file(viewer, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (desktop / "shown").string() + "\"\n");
        ::chmod(viewer.c_str(), 0755);
        std::filesystem::create_directories(desktop / "data" / "applications");
        // The entry claims inode/directory, and the mimeapps.list below makes it the default
        // handler for folders.
        testing::write_file(desktop / "data" / "applications" / "file-manager.desktop",
                            "[Desktop Entry]\nType=Application\nName=Files\nExec=" + viewer.string() +
                                " %u\nMimeType=inode/directory;\nNoDisplay=true\n");
        std::filesystem::create_directories(desktop / "config");
        testing::write_file(desktop / "config" / "mimeapps.list",
                            "[Default Applications]\ninode/directory=file-manager.desktop\n");
    }

    // A first start: nothing in the per-user folder.
    std::unique_ptr<testing::ChildProcess> start(std::string_view shown_in, bool dark) {
        // text() reads the catalog in this language, so it is set before any label is looked up.
        language = shown_in;
        // LANGUAGE picks the language, GTK_THEME picks light or dark Adwaita, and the XDG folders
        // send folder opening to the script.
        auto program = testing::launch_tallowen({.home = home.path(),
                                                 .env = {{"LANGUAGE", language},
                                                         {"GTK_THEME", dark ? "Adwaita:dark" : "Adwaita"},
                                                         {"XDG_DATA_HOME", (desktop / "data").string()},
                                                         {"XDG_CONFIG_HOME", (desktop / "config").string()}}});
        auto found = testing::WindowDriver::of(*program);
        // EXPECT rather than ASSERT because this helper returns a value; when no window is found,
        // driver stays unset and the tests' window() check fails.
        EXPECT_TRUE(found) << program->error_output();
        if (found) driver = *found;
        // The tour_due trace shows the page has asked whether to show the tour, so its first step
        // is about to appear.
        EXPECT_TRUE(program->wait_for_error_output("tallowen: trace: answered tour_due", PAGE_TIMEOUT))
            << program->error_output();
        return program;
    }

    [[nodiscard]] std::string text(std::string_view key, const std::map<std::string, std::string>& values = {}) const {
        return catalog_text(language, key, values);
    }
    // The picture's result is dropped: a screenshot that fails does not fail the test.
    void picture(const std::string& name) const { (void)driver.picture(name); }

    // The tour's Next has the focus at every step: Return walks it to Done,
    // a step at a time, and the end is stored.
    void follow_the_tour(const testing::ChildProcess& program) {
        // Each step waits for its label and then for the focus on Next (Done at the last step)
        // before Return, so no key press lands before the step is drawn.
        for (int step = 1; step <= TOUR_STEPS; ++step) {
            ASSERT_TRUE(driver.wait_for_words(
                text("tour.step", {{"n", std::to_string(step)}, {"total", std::to_string(TOUR_STEPS)}})));
            ASSERT_TRUE(driver.wait_for_focus(
                {"push button", text(step == TOUR_STEPS ? "tour.done" : "tour.next")}));
            driver.press("Return");
        }
        // The trace shows the page stored the tour's end; config.json is then read to check that
        // tour_seen reached the disk.
        ASSERT_TRUE(program.wait_for_error_output("tallowen: trace: answered tour_seen", PAGE_TIMEOUT))
            << program.error_output();
        auto config = read_json(testing::read_file(home / "config.json"));
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(config->value("tour_seen", false), true);
    }

    void open_help(const testing::ChildProcess& program) {
        ASSERT_TRUE(driver.click({"push button", text("nav.help")}));
        // The help_as_of trace shows the page asked for help's date before the title is looked
        // for.
        ASSERT_TRUE(program.wait_for_error_output("tallowen: trace: answered help_as_of", PAGE_TIMEOUT))
            << program.error_output();
        ASSERT_TRUE(driver.wait_for_words(text("help.title")));
    }

    std::string language;
    testing::TempDir home;
    testing::TempDir vault;
    testing::TempDir desktop;
    testing::WindowDriver driver;
};

TEST_F(FirstStart, TheTourToItsEndThenHelpAVaultAndTheSampleNote) {
    auto program = start("en", false);
    // A zero window id means start could not find the window.
    ASSERT_NE(driver.window(), 0u);
    ASSERT_TRUE(driver.wait_for_words(text("tour.step", {{"n", "1"}, {"total", std::to_string(TOUR_STEPS)}})));
    picture("first-start-tour.png");
    follow_the_tour(*program);

    open_help(*program);
    picture("first-start-help.png");

    ASSERT_TRUE(driver.click({"push button", text("nav.settings")}));
    ASSERT_TRUE(driver.type_into({"entry", text("settings.vault_folder")}, vault.path().string()));
    ASSERT_TRUE(driver.click({"push button", text("settings.save")}));
    ASSERT_TRUE(program->wait_for_error_output("tallowen: trace: answered set_vault_dir", PAGE_TIMEOUT))
        << program->error_output();
    // The saved-folder words show the page accepted the folder after set_vault_dir answered.
    ASSERT_TRUE(driver.wait_for_words(text("settings.folder_saved")));

    ASSERT_TRUE(driver.click({"page tab", text("tab.distill")}));
    ASSERT_TRUE(driver.click({"push button", text("distill.sample")}));
    ASSERT_TRUE(program->wait_for_error_output("tallowen: trace: answered file_sample_note", PAGE_TIMEOUT))
        << program->error_output();
    // The vault starts empty, so exactly one entry means only the sample note was written there.
    std::vector<std::filesystem::path> notes;
    for (const auto& entry : std::filesystem::directory_iterator(vault.path())) notes.push_back(entry.path());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes.front().extension(), ".md");
    // It is shown in its folder.
    EXPECT_TRUE(testing::wait_for_file(desktop / "shown", PAGE_TIMEOUT)) << program->error_output();
    // The done words come after the note was written and its folder shown.
    ASSERT_TRUE(driver.wait_for_words(text("distill.sample_done")));
    picture("first-start-sample.png");

    // A later start offers no tour.
    program->signal(SIGTERM);
    // The first run must exit cleanly before a second start reads the same home.
    ASSERT_EQ(program->wait(testing::EXIT_TIMEOUT), 0) << program->error_output();
    auto again = testing::launch_tallowen({.home = home.path()});
    // The second start uses the same home and so reads the tour_seen stored above; it gets no
    // window driver, and only its tour_due answer in the trace is checked.
    ASSERT_TRUE(again->wait_for_error_output("tallowen: trace: answered tour_due (5 bytes)", PAGE_TIMEOUT))
        << again->error_output();
    again->signal(SIGTERM);
    EXPECT_EQ(again->wait(testing::EXIT_TIMEOUT), 0) << again->error_output();
}

// The same first start in Arabic, a right-to-left language, with the dark theme, up to the help
// panel.
TEST_F(FirstStart, InArabicWithADarkTheme) {
    // start sets language to ar, so every text() below reads the Arabic catalog.
    auto program = start("ar", true);
    ASSERT_NE(driver.window(), 0u);
    ASSERT_TRUE(driver.wait_for_words(text("tour.step", {{"n", "1"}, {"total", std::to_string(TOUR_STEPS)}})));
    picture("first-start-tour-ar-dark.png");
    follow_the_tour(*program);
    open_help(*program);
    picture("first-start-help-ar-dark.png");
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(testing::EXIT_TIMEOUT), 0) << program->error_output();
}

}  // namespace
}  // namespace tallowen
