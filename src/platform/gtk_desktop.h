#pragma once
// What the core asks of the desktop, done with GTK: the window, the tray,
// the folder picker, and opening or showing files. The core calls from any
// thread (setup and command bodies run on workers); every GTK call hops to
// the main thread.

#include <atomic>
#include <filesystem>
#include <memory>

#include "commands/app.h"
#include "platform/main_window.h"
#include "platform/tray.h"

namespace tallowen {

class GtkDesktop final : public Desktop {
public:
    // `icon_folder` receives the tray's icon file. `tray_actions.shown` hears,
    // on the main thread, when a tray host begins or stops showing the icon.
    GtkDesktop(MainWindow& window, Tray::Actions tray_actions, std::filesystem::path icon_folder);
    ~GtkDesktop() override;
    GtkDesktop(const GtkDesktop&) = delete;
    GtkDesktop& operator=(const GtkDesktop&) = delete;

    void show_main_window() override;
    void rebuild_tray_menu() override;
    [[nodiscard]] std::expected<void, std::string> install_tray() override;
    [[nodiscard]] DesktopResult open_file(const std::filesystem::path& path) override;
    [[nodiscard]] DesktopResult reveal_file(const std::filesystem::path& path) override;
    // Waits for the software centre to answer; call from a worker thread.
    [[nodiscard]] DesktopResult open_installed_apps() override;
    // Waits for the user; call from a worker thread, never the main one.
    [[nodiscard]] FolderPick choose_folder(std::string_view title,
                                           const std::optional<std::filesystem::path>& start) override;

    // Any thread.
    [[nodiscard]] bool tray_shown() const override;

private:
    MainWindow& window_;
    Tray::Actions tray_actions_;
    std::filesystem::path icon_folder_;
    std::unique_ptr<Tray> tray_;  // main thread only
    std::atomic<bool> tray_shown_ = false;
};

}  // namespace tallowen
