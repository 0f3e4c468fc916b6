/*
 * Records each desktop request in counters or lists under one mutex, so calls() can return them
 * together as one JSON object. Folder picks are both recorded and answered. choose_folder() takes
 * the oldest answer queued by answer_next_pick(), first in first out, and answers with no folder
 * when none waits.
 */
#include "host/fake_desktop.h"

namespace tallowen::testhost {

void FakeDesktop::show_main_window() {
    std::lock_guard lock(mutex_);
    ++windows_shown_;
}

void FakeDesktop::rebuild_tray_menu() {
    std::lock_guard lock(mutex_);
    ++tray_rebuilds_;
}

DesktopResult FakeDesktop::open_file(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    opened_files_.push_back(path.string());
    return {};
}

DesktopResult FakeDesktop::reveal_file(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    revealed_files_.push_back(path.string());
    return {};
}

DesktopResult FakeDesktop::open_installed_apps() {
    std::lock_guard lock(mutex_);
    ++installed_apps_shown_;
    return {};
}

FolderPick FakeDesktop::choose_folder(std::string_view title, const std::optional<std::filesystem::path>& start) {
    std::lock_guard lock(mutex_);
    // A missing start is recorded as JSON null, so every pick entry has both keys.
    folder_picks_.push_back({{"title", std::string(title)}, {"start", start ? Json(start->string()) : Json()}});
    // With nothing queued, an optional without a value stands for a picker closed without a
    // choice.
    if (pick_answers_.empty()) return std::optional<std::filesystem::path>();
    FolderPick answer = std::move(pick_answers_.front());
    pick_answers_.pop_front();
    return answer;
}

void FakeDesktop::open_url(std::string url) {
    std::lock_guard lock(mutex_);
    opened_urls_.push_back(std::move(url));
}

void FakeDesktop::answer_next_pick(FolderPick answer) {
    std::lock_guard lock(mutex_);
    pick_answers_.push_back(std::move(answer));
}

// The tray flag is read through tray_shown() and is not part of this record.
Json FakeDesktop::calls() const {
    std::lock_guard lock(mutex_);
    return {{"windows_shown", windows_shown_},   {"tray_rebuilds", tray_rebuilds_},
            {"opened_urls", opened_urls_},       {"opened_files", opened_files_},
            {"revealed_files", revealed_files_}, {"folder_picks", folder_picks_},
            {"installed_apps_shown", installed_apps_shown_}};
}

}  // namespace tallowen::testhost
