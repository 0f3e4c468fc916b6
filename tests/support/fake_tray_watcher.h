#pragma once
// A tray host's side of the StatusNotifier protocol on the test's private
// session bus: it owns org.kde.StatusNotifierWatcher, takes the item that
// registers, and reads and clicks the item's menu over com.canonical.dbusmenu
// the way a panel does. The watcher answers on a thread of its own; reading
// and clicking pump the test thread's default main context while they wait,
// so an item in the test's own process can answer too.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

namespace tallowen::testing {

class FakeTrayWatcher {
public:
    struct Item {
        std::string bus_name;
        std::string path;
    };
    struct MenuEntry {
        int id = 0;
        std::string label;
        bool enabled = true;
    };

    // Throws when the bus or the name cannot be had.
    FakeTrayWatcher();
    ~FakeTrayWatcher();
    FakeTrayWatcher(const FakeTrayWatcher&) = delete;
    FakeTrayWatcher& operator=(const FakeTrayWatcher&) = delete;

    // The first item that registered, waiting up to `timeout` for one.
    [[nodiscard]] std::optional<Item> wait_for_item(std::chrono::milliseconds timeout);

    // The top level of the item's menu, in order; empty when it cannot be read.
    [[nodiscard]] std::vector<MenuEntry> read_menu(const Item& item);
    // Sends the "clicked" event for the entry with `id`.
    [[nodiscard]] bool click(const Item& item, int id);

private:
    void serve();
    static void on_method(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                                 gpointer self);
    [[nodiscard]] std::optional<std::string> menu_path(const Item& item);

    GDBusConnection* connection_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;

    std::mutex lock_;
    std::condition_variable changed_;
    bool ready_ = false;
    std::string failure_;
    std::vector<Item> items_;
};

// Calls a D-Bus method and waits for its reply, pumping the default main
// context meanwhile; nullptr on error or after `timeout`.
[[nodiscard]] GVariant* call_and_pump(GDBusConnection* connection, const char* bus_name, const char* path,
                                      const char* interface, const char* method, GVariant* parameters,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tallowen::testing
