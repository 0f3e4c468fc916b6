#pragma once
// The desktop of the test host: nothing is shown or opened, every request is
// recorded so that tests can read it back (GET /__test/calls), and the folder
// picker answers what a test told it to (POST /__test/folder-picker).

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app.h"
#include "core/json.h"

namespace tallowen::testhost {

class FakeDesktop final : public Desktop {
public:
    void show_main_window() override;
    void rebuild_tray_menu() override;
    // As a desktop with a tray host, until set_tray_shown() says otherwise.
    [[nodiscard]] bool tray_shown() const override { return tray_shown_; }
    [[nodiscard]] DesktopResult open_file(const std::filesystem::path& path) override;
    [[nodiscard]] DesktopResult reveal_file(const std::filesystem::path& path) override;
    // Records the request and answers that the software centre opened.
    [[nodiscard]] DesktopResult open_installed_apps() override;
    // The next answer queued by answer_next_pick(); without one the user
    // closed the picker without choosing.
    [[nodiscard]] FolderPick choose_folder(std::string_view title,
                                           const std::optional<std::filesystem::path>& start) override;

    // The opener of the page's links: records the address it would open.
    void open_url(std::string url);
    void answer_next_pick(FolderPick answer);
    void set_tray_shown(bool shown) { tray_shown_ = shown; }

    [[nodiscard]] Json calls() const;

private:
    mutable std::mutex mutex_;
    int windows_shown_ = 0;
    int tray_rebuilds_ = 0;
    int installed_apps_shown_ = 0;
    std::vector<std::string> opened_urls_;
    std::vector<std::string> opened_files_;
    std::vector<std::string> revealed_files_;
    Json folder_picks_ = Json::array();
    std::deque<FolderPick> pick_answers_;
    std::atomic<bool> tray_shown_ = true;
};

}  // namespace tallowen::testhost
