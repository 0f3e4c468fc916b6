// What the core asks of the desktop, done for real on a private display and
// bus (tests/support/with-display): the folder picker answering the worker
// that waits for it, revealing a file through a file manager on the bus, and
// opening files and links with the default applications, which here are a
// recorder the test installs in its own XDG folders.

#include "platform/gtk_desktop.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/opener.h"
#include "support/child_process.h"
#include "support/fixtures.h"
#include "support/x_display.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;

void pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(2ms);
    }
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (with-display)";
        // One application for the whole run: its object path stays on the bus.
        static GtkApplication* shared = [] {
            auto* made = gtk_application_new("com.daderezezudaved.tallowen.desktoptest", G_APPLICATION_NON_UNIQUE);
            g_application_register(G_APPLICATION(made), nullptr, nullptr);
            return made;
        }();
        application = shared;
        window = std::make_unique<MainWindow>(application, gtk_label_new("page"), [] {});
        desktop = std::make_unique<GtkDesktop>(*window, Tray::Actions{}, home / "icons");
        window->show();
    }
    void TearDown() override {
        desktop.reset();
        window.reset();
    }

    // Asks for a folder on a worker thread, as a command body does, and
    // answers the dialog as a user would once it shows: `action` is an
    // xdotool command line run after the pointer is put on the dialog
    // (given its width and height).
    FolderPick pick_with(const std::string& title, const std::optional<std::filesystem::path>& start,
                         const std::function<std::string(int width, int height)>& action) {
        auto asked = std::make_shared<std::promise<FolderPick>>();
        auto answer = asked->get_future();
        // Detached: a picker that never answers fails the test, not the run.
        std::thread([this, asked, title, start] { asked->set_value(desktop->choose_folder(title, start)); }).detach();
        std::vector<testing::XWindowId> dialogs;
        pump_until([&] {
            dialogs = testing::visible_windows_titled(title, 0ms);
            return !dialogs.empty();
        });
        EXPECT_EQ(dialogs.size(), 1u);
        if (!dialogs.empty()) {
            pump_until([] { return false; }, 500ms);  // let the dialog settle
            auto size = testing::window_size(dialogs.front()).value_or(testing::WindowSize{});
            // No window manager: keys go to the window under the pointer.
            (void)testing::command_output("xdotool mousemove --window " + std::to_string(dialogs.front()) +
                                          " 40 40 sleep 0.2 " + action(size.width, size.height));
        }
        pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; });
        // The next dialog must not be confused with this one.
        pump_until([&] { return testing::visible_windows_titled(title, 0ms).empty(); });
        if (answer.wait_for(0s) != std::future_status::ready) {
            ADD_FAILURE() << "the picker did not answer";
            return std::unexpected(FolderPickError{FolderPickError::Kind::closed, "no answer"});
        }
        return answer.get();
    }

    testing::TempDir home;
    GtkApplication* application = nullptr;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<GtkDesktop> desktop;
};

TEST_F(DesktopTest, TheFolderPickerAnswersTheWorkerThatAsked) {
    testing::TempDir vault;

    auto dismissed = pick_with("Pick a vault", vault.path(), [](int, int) { return "key Escape"; });
    ASSERT_TRUE(dismissed) << dismissed.error().message;
    EXPECT_EQ(*dismissed, std::nullopt);

    // Accepting in the folder it opened in picks that folder: a click on the
    // accept button, in the dialog's bottom right corner.
    auto picked = pick_with("Pick a vault", vault.path(), [](int width, int height) {
        return "mousemove_relative " + std::to_string(width - 40 - 50) + " " + std::to_string(height - 40 - 24) +
               " click 1";
    });
    ASSERT_TRUE(picked) << picked.error().message;
    EXPECT_EQ(*picked, std::optional<std::filesystem::path>(vault.path()));

    // The window's own thread must never wait on the user.
    auto refused = desktop->choose_folder("Pick a vault", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, FolderPickError::Kind::unavailable);
}

TEST_F(DesktopTest, RevealAsksTheFileManagerOnTheBus) {
    // A file manager's half of org.freedesktop.FileManager1.
    static constexpr const char* XML = R"(<node><interface name="org.freedesktop.FileManager1">
        <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
        </interface></node>)";
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);
    std::vector<std::string> shown;
    std::mutex lock;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(XML, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
            auto* out = static_cast<std::pair<std::vector<std::string>*, std::mutex*>*>(data);
            GVariantIter* uris = nullptr;
            const char* startup = nullptr;
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            std::lock_guard guard(*out->second);
            for (const char* uri; g_variant_iter_next(uris, "&s", &uri);) out->first->push_back(uri);
            g_variant_iter_free(uris);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    std::pair<std::vector<std::string>*, std::mutex*> sink{&shown, &lock};
    guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                     &vtable, &sink, nullptr, nullptr);
    guint name = g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                              nullptr, nullptr, nullptr, nullptr);
    pump_until([] { return false; }, 300ms);

    testing::write_file(home / "note one.md", "# note\n");
    // From a worker thread, as the note commands call it; the main loop here
    // answers the bus.
    auto revealed = std::async(std::launch::async, [&] { return desktop->reveal_file(home / "note one.md"); });
    pump_until([&] { return revealed.wait_for(0s) == std::future_status::ready; });
    auto result = revealed.get();
    EXPECT_TRUE(result) << (result ? "" : result.error());
    std::lock_guard guard(lock);
    std::string expected = "file://" + home.path().string() + "/note%20one.md";
    EXPECT_EQ(shown, std::vector<std::string>{expected});

    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
}

TEST_F(DesktopTest, FilesAndAllowedLinksOpenWithTheDefaultApplications) {
    // with-display gives the test its own XDG folders: install a recorder
    // as the default application for notes and web links.
    auto data_home = std::filesystem::path(g_get_user_data_dir());
    auto config_home = std::filesystem::path(g_get_user_config_dir());
    ASSERT_NE(data_home.string().find("tallowen-keyring"), std::string::npos) << "not in a private session";
    auto record = home / "opened.txt";
    auto recorder = home / "recorder.sh";
    testing::write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(data_home / "applications");
    testing::write_file(data_home / "applications" / "tallowen-recorder.desktop",
                        "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                            " %u\nMimeType=text/markdown;x-scheme-handler/https;x-scheme-handler/mailto;\n");
    std::filesystem::create_directories(config_home);
    testing::write_file(config_home / "mimeapps.list",
                        "[Default Applications]\ntext/markdown=tallowen-recorder.desktop\n"
                        "x-scheme-handler/https=tallowen-recorder.desktop\n"
                        "x-scheme-handler/mailto=tallowen-recorder.desktop\n");
    testing::write_file(home / "note.md", "# note\n");

    EXPECT_TRUE(desktop->open_file(home / "note.md"));
    EXPECT_TRUE(open_link("https://example.org/models"));
    EXPECT_TRUE(open_link("mailto:someone@example.org"));
    EXPECT_FALSE(open_link("file:///etc/passwd"));

    std::string expected = (home / "note.md").string() + "\nhttps://example.org/models\n"
                           "mailto:someone@example.org\n";
    pump_until([&] { return testing::read_file(record).size() >= expected.size(); });
    // The launches are separate processes: compare the lines, not their order.
    auto lines = [](const std::string& text) {
        std::vector<std::string> found;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) found.push_back(line);
        std::ranges::sort(found);
        return found;
    };
    EXPECT_EQ(lines(testing::read_file(record)), lines(expected));
}

}  // namespace
}  // namespace tallowen
