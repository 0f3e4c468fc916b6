// The tray, seen from a tray host: a fake StatusNotifierWatcher on the test's
// private bus reads the item's menu and clicks it over D-Bus. Runs under
// tests/support/with-display.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "commands/config_commands.h"
#include "core/memory_credential_store.h"
#include "i18n/catalogs.h"
#include "i18n/language.h"
#include "launch.h"
#include "platform/gtk_desktop.h"
#include "platform/page_host.h"
#include "support/fake_tray_watcher.h"
#include "support/fixtures.h"
#include "support/web_page.h"
#include "support/x_display.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;
using testing::FakeTrayWatcher;

// The labels are returned in menu order, and the tests compare whole vectors, so the order and the
// number of entries both count.
std::vector<std::string> labels(const std::vector<FakeTrayWatcher::MenuEntry>& menu) {
    std::vector<std::string> found;
    for (const auto& entry : menu) found.push_back(entry.label);
    return found;
}

int id_of(const std::vector<FakeTrayWatcher::MenuEntry>& menu, const std::string& label) {
    for (const auto& entry : menu)
        if (entry.label == label) return entry.id;
    // A missing label is a non-fatal failure: -1 is returned, and the click that follows still
    // goes ahead with it.
    ADD_FAILURE() << "no menu entry " << label;
    return -1;
}

TEST(TrayOfTheProgram, SpeaksTheConfiguredLanguageHidesTheWindowAndQuits) {
    testing::TempDir home;
    // ui_language "fr" in config.json is what makes the tray menu below come out in French, even
    // though the launch fixes LANGUAGE to en.
    testing::write_file(home / "config.json", R"({"first_run": "2026-01-01T00:00:00Z", "ui_language": "fr"})");
    // The watcher exists before the program starts, so a tray host is already there when the
    // program installs its icon.
    FakeTrayWatcher watcher;
    auto program = testing::launch_tallowen({.home = home.path()});

    auto item = watcher.wait_for_item(testing::START_TIMEOUT);
    ASSERT_TRUE(item) << program->error_output();
    auto menu = watcher.read_menu(*item);
    EXPECT_EQ(labels(menu), (std::vector<std::string>{"Ouvrir Tallowen", "Quitter Tallowen"}));
    for (const auto& entry : menu) EXPECT_TRUE(entry.enabled) << entry.label;
    EXPECT_NE(program->error_output().find("tallowen: tray icon installed"), std::string::npos);
    // The page hears that closing the window will only hide it.
    EXPECT_TRUE(program->wait_for_error_output("tallowen: trace: event tray-changed", testing::STEP_TIMEOUT)) << program->error_output();

    auto windows = testing::visible_windows_titled("Tallowen", testing::START_TIMEOUT);
    ASSERT_EQ(windows.size(), 1u);

    // With a tray host, closing only hides the window; the program goes on.
    testing::request_close(windows.front());
    EXPECT_TRUE(testing::no_visible_window_titled("Tallowen", testing::STEP_TIMEOUT));
    EXPECT_TRUE(program->running());

    // A later start without files brings it back, and so does "open".
    auto second = testing::launch_tallowen({.home = home.path()});
    EXPECT_EQ(second->wait(testing::EXIT_TIMEOUT), 0) << second->error_output();
    EXPECT_EQ(testing::visible_windows_titled("Tallowen", testing::STEP_TIMEOUT).size(), 1u);
    // The same window id is closed again: the test expects the program to show again the window it
    // hid, not a new one.
    testing::request_close(windows.front());
    EXPECT_TRUE(testing::no_visible_window_titled("Tallowen", testing::STEP_TIMEOUT));
    EXPECT_TRUE(watcher.click(*item, id_of(menu, "Ouvrir Tallowen")));
    EXPECT_EQ(testing::visible_windows_titled("Tallowen", testing::STEP_TIMEOUT).size(), 1u);

    // "Quit" ends the program at once, so the click may see no answer.
    (void)watcher.click(*item, id_of(menu, "Quitter Tallowen"));
    EXPECT_EQ(program->wait(testing::EXIT_TIMEOUT), 0) << program->error_output();
}

// Every event is dropped, since the in-process test only reads what dispatch answers.
class NoPage final : public EventSink {
public:
    void emit(std::string_view, const Json&) override {}
};

using testing::pump_until;

TEST(TrayInProcess, IsRebuiltWhenTheLanguageChangesAndTellsWhetherItIsShown) {
    // gtk_init_check fails without a display, and the assert stops the test there instead of
    // crashing in GTK calls.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    testing::TempDir home;
    testing::ScopedEnv home_env("TALLOWEN_HOME", home.path().string());
    set_current_language("en");
    auto watcher = std::make_unique<FakeTrayWatcher>();

    // NON_UNIQUE lets registration succeed beside any other instance. Registering gives the
    // application the D-Bus connection used for the Title property call below.
    GtkApplication* application = gtk_application_new("com.daderezezudaved.tallowen.test", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(application), nullptr, nullptr));
    bool opened = false, quitted = false;
    std::vector<bool> shown;
    MainWindow window(application, gtk_label_new("page"), [] {});
    GtkDesktop desktop(window,
                       {.open = [&] { opened = true; },
                        .quit = [&] { quitted = true; },
                        .shown = [&](bool now) { shown.push_back(now); }},
                       home / "icons");
    MemoryCredentialStore keys;
    NoPage page;
    App app{.credentials = keys, .desktop = desktop, .events = page, .opened = {}};
    // The answer's text, as the page receives it.
    auto page_asks_tray_shown = [&] { return dispatch_for(app)("tray_shown", Json::object()).value(); };
    EXPECT_EQ(page_asks_tray_shown(), "false");

    ASSERT_TRUE(desktop.install_tray());
    auto item = watcher->wait_for_item(testing::STEP_TIMEOUT);
    ASSERT_TRUE(item);
    EXPECT_EQ(labels(watcher->read_menu(*item)), (std::vector<std::string>{"Open Tallowen", "Quit Tallowen"}));
    // The watcher takes up the item asynchronously, so the main loop is pumped until the desktop
    // reports the icon shown.
    EXPECT_TRUE(pump_until([&] { return desktop.tray_shown(); }));
    EXPECT_EQ(page_asks_tray_shown(), "true");
    EXPECT_TRUE(std::filesystem::exists(home / "icons" / "tallowen.png"));

    // Changing the language through the config command must rebuild the menu on the same item:
    // reading it again through *item gives Spanish labels, and the Title property changes with
    // them.
    ASSERT_TRUE(set_ui_language(app.credentials, app.desktop, "es"));
    auto menu = watcher->read_menu(*item);
    EXPECT_EQ(labels(menu), (std::vector<std::string>{"Abrir Tallowen", "Salir de Tallowen"}));
    GVariant* title = testing::call_and_pump(
        g_application_get_dbus_connection(G_APPLICATION(application)), item->bus_name.c_str(), item->path.c_str(),
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"));
    ASSERT_TRUE(title);
    GVariant* text = nullptr;
    // The Get reply is a tuple holding one variant, and the string is read from inside it. Both
    // references are dropped afterwards.
    g_variant_get(title, "(v)", &text);
    EXPECT_STREQ(g_variant_get_string(text, nullptr), "Tallowen: trabajando en la cola");
    g_variant_unref(text);
    g_variant_unref(title);

    EXPECT_TRUE(watcher->click(*item, id_of(menu, "Abrir Tallowen")));
    EXPECT_TRUE(watcher->click(*item, id_of(menu, "Salir de Tallowen")));
    // Each menu click must have run its own callback by the time these checks run.
    EXPECT_TRUE(opened);
    EXPECT_TRUE(quitted);

    // The panel goes away: closing the window would now lose it.
    watcher.reset();
    // Destroying the watcher removes the host, and pumping continues until the desktop notices
    // that the icon is no longer shown.
    EXPECT_TRUE(pump_until([&] { return !desktop.tray_shown(); }));
    EXPECT_EQ(page_asks_tray_shown(), "false");
    EXPECT_EQ(shown, (std::vector<bool>{true, false}));
    set_current_language("en");
}

}  // namespace
}  // namespace tallowen
