#include "platform/software_centre.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gio/gio.h>
#include <sys/stat.h>

#include "platform/gobject_ptr.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;

// A private session bus with nothing on it, and a PATH with no programs
// but the ones a test puts there: the machine's own software centres stay
// out of sight.
class SoftwareCentre : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        path_.emplace("PATH", programs.path().string());
    }
    void TearDown() override {
        path_.reset();
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }

    // A stand-in for Discover that writes down the arguments it was given.
    void install_discover() {
        const auto program = programs / "plasma-discover";
        testing::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (programs / "discover-args").string() + "'\n");
        ::chmod(program.c_str(), 0755);
    }

    [[nodiscard]] std::string discover_args() const {
        const auto args = programs / "discover-args";
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            if (std::filesystem::exists(args)) return testing::read_file(args);
            std::this_thread::sleep_for(20ms);
        }
        return "(not started)";
    }

    // Runs the opener on a worker while this thread serves the bus, as the
    // window's main loop would.
    static std::expected<void, std::string> open_serving_the_bus() {
        std::atomic<bool> done = false;
        std::expected<void, std::string> answer;
        std::thread worker([&] {
            answer = open_installed_apps();
            done = true;
            g_main_context_wakeup(nullptr);
        });
        while (!done) g_main_context_iteration(nullptr, TRUE);
        worker.join();
        return answer;
    }

    testing::TempDir programs;

private:
    GTestDBus* bus_ = nullptr;
    std::optional<testing::ScopedEnv> path_;
};

TEST_F(SoftwareCentre, NoneIsAPlainText) {
    EXPECT_EQ(open_installed_apps().error(), "this system has no software centre to show installed apps");
}

TEST_F(SoftwareCentre, DiscoverStartsOnItsInstalledPage) {
    install_discover();
    ASSERT_TRUE(open_installed_apps());
    EXPECT_EQ(discover_args(), "--mode\nInstalled\n");
}

TEST_F(SoftwareCentre, GnomeSoftwareIsAskedForItsInstalledPageFirst) {
    install_discover();
    GObjectPtr<GApplication> gnome_software{g_application_new("org.gnome.Software", G_APPLICATION_DEFAULT_FLAGS)};
    std::string mode;
    GObjectPtr<GSimpleAction> set_mode{g_simple_action_new("set-mode", G_VARIANT_TYPE_STRING)};
    g_signal_connect(set_mode.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer out) {
                         *static_cast<std::string*>(out) = g_variant_get_string(parameter, nullptr);
                     }),
                     &mode);
    g_action_map_add_action(G_ACTION_MAP(gnome_software.get()), G_ACTION(set_mode.get()));
    ASSERT_TRUE(g_application_register(gnome_software.get(), nullptr, nullptr));

    ASSERT_TRUE(open_serving_the_bus());
    EXPECT_EQ(mode, "installed");
    EXPECT_FALSE(std::filesystem::exists(programs / "discover-args"));
}

TEST_F(SoftwareCentre, AGnomeSoftwareThatCannotAnswerGivesItsMessage) {
    install_discover();
    // The name is taken, but nothing answers the call on it: the bus says so.
    GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)};
    ASSERT_TRUE(bus);
    GVariant* owner = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.gnome.Software", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    ASSERT_TRUE(owner);
    g_variant_unref(owner);

    auto answer = open_serving_the_bus();
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("/org/gnome/Software"), std::string::npos) << answer.error();
    EXPECT_FALSE(std::filesystem::exists(programs / "discover-args"));
}

}  // namespace
}  // namespace tallowen
