#pragma once
// The tray icon: a StatusNotifierItem through AppIndicator, whose menu (and
// the item's title, which some tray hosts show on hover) speak the current
// language. AppIndicator offers no left-click action and no tooltip of its
// own; "open" is also the item's secondary (middle-click) action.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>

typedef struct _AppIndicator AppIndicator;

namespace tallowen {

inline constexpr const char* TRAY_ID = "tallowen";

class Tray {
public:
    struct Actions {
        std::function<void()> open;
        std::function<void()> quit;
        // A tray host began or stopped showing the icon.
        std::function<void(bool shown)> shown;
    };

    // Main thread. The icon is read by the tray host from `icon_file`.
    static std::expected<std::unique_ptr<Tray>, std::string> install(Actions actions,
                                                                      const std::filesystem::path& icon_file);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Main thread: a new menu and title in the current language.
    void rebuild_menu();

private:
    explicit Tray(Actions actions) : actions_(std::move(actions)) {}
    static void on_connection_changed(AppIndicator* indicator, gboolean connected, gpointer self);

    Actions actions_;
    AppIndicator* indicator_ = nullptr;
    bool connected_ = false;  // to a tray host (a StatusNotifierWatcher)
};

}  // namespace tallowen
