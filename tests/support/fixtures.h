#pragma once
// Small helpers for tests: a private temporary folder, an environment
// variable set for one scope, and whole-file reads and writes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/app.h"

namespace tallowen::testing {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or with nullopt, unsets) an environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> previous_;
};

[[nodiscard]] std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
// Sets the file's last write that many seconds into the past.
void set_age(const std::filesystem::path& path, int seconds);
// Waits until a file is there with something in it (what another program
// writes for the test to find); false after `timeout`.
[[nodiscard]] bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds timeout);
// The names of the entries directly in `folder`, sorted.
[[nodiscard]] std::set<std::string> names_in(const std::filesystem::path& folder);

// Records what the core asks of the desktop and the page, and answers
// with what the test scripted: opening and revealing succeed unless told
// otherwise; the folder picker answers `folder_pick` (unavailable unless set).
class RecordingDesktop final : public Desktop, public EventSink {
public:
    void show_main_window() override { ++windows_shown; }
    void rebuild_tray_menu() override { ++tray_rebuilds; }
    void emit(std::string_view event, const Json& payload) override {
        events.emplace_back(std::string(event), payload);
    }
    DesktopResult open_file(const std::filesystem::path& file) override {
        opened_files.push_back(file);
        return open_answer;
    }
    DesktopResult reveal_file(const std::filesystem::path& file) override {
        revealed_files.push_back(file);
        return reveal_answer;
    }
    DesktopResult open_installed_apps() override {
        ++installed_apps_shown;
        return installed_apps_answer;
    }
    FolderPick choose_folder(std::string_view title, const std::optional<std::filesystem::path>& start) override {
        folder_requests.emplace_back(std::string(title), start);
        if (on_folder_request) on_folder_request();
        return folder_pick;
    }

    int windows_shown = 0;
    int tray_rebuilds = 0;
    int installed_apps_shown = 0;
    std::vector<std::pair<std::string, Json>> events;

    DesktopResult open_answer;
    DesktopResult reveal_answer;
    DesktopResult installed_apps_answer;
    FolderPick folder_pick = std::unexpected(FolderPickError{FolderPickError::Kind::unavailable, "no picker"});
    // Runs while the picker is "open", as the user's other actions would.
    std::function<void()> on_folder_request;
    std::vector<std::filesystem::path> opened_files;
    std::vector<std::filesystem::path> revealed_files;
    std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> folder_requests;
};

}  // namespace tallowen::testing
