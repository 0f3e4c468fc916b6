/*
 * Decides which kind of copy is running, and whether the other kind is installed, by checking for
 * files under a TwinProbeView whose root stands for "/". probe_twin_install first looks for
 * /.flatpak-info. Inside a sandbox it then searches host data folders for a launcher entry;
 * otherwise it searches the Flatpak installations for a deployed app. twin_install_within runs a
 * probe on a detached thread that shares a promise with the caller, so a hanging file system
 * delays the answer by at most the limit.
 */
#include "core/twin_install.h"

#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <ranges>
#include <system_error>
#include <thread>
#include <vector>

#include "core/config.h"

namespace tallowen {
namespace {

namespace fs = std::filesystem;

// Where a Flatpak sandbox sees the host's folders that it may read.
constexpr std::string_view HOST_MOUNT = "/run/host/";

// An absolute path named by the environment. The base-directory rules make
// a relative one invalid, to be ignored.
std::optional<fs::path> absolute_env(const TwinProbeView& view, std::string_view name) {
    auto found = view.env.find(name);
    // An unset or empty variable counts as absent, so the caller moves on to its fallback.
    if (found == view.env.end() || found->second.empty()) return std::nullopt;
    // The path is normalised first, so "/home/a/../b" is used as "/home/b"; a relative value such
    // as "share" then fails the next check.
    fs::path path = fs::path(found->second).lexically_normal();
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// The folder named by `variable`, else ~/.local/share.
std::optional<fs::path> data_home(const TwinProbeView& view, std::string_view variable) {
    // An absolute value of the variable wins. Failing that, an absolute HOME gives
    // HOME/.local/share. With neither, callers skip this folder.
    if (auto named = absolute_env(view, variable)) return named;
    if (auto home = absolute_env(view, "HOME")) return *home / ".local/share";
    return std::nullopt;
}

// `path` as the view sees it.
fs::path seen(const TwinProbeView& view, const fs::path& path) { return view.root / path.relative_path(); }

// An error such as a denied permission counts as "not a folder" rather than throwing, so
// unreadable paths mean not installed.
bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// A Flatpak of this application deployed in either installation.
bool flatpak_installed(const TwinProbeView& view) {
    // The user installation is added only when its data folder is known; the system one at its
    // fixed path is always checked. Each path is looked up under the view's root.
    std::vector<fs::path> installations;
    if (auto user_data = data_home(view, "XDG_DATA_HOME")) installations.push_back(*user_data / "flatpak");
    installations.emplace_back("/var/lib/flatpak");
    for (const fs::path& installation : installations)
        if (is_folder(seen(view, installation / "app" / APP_IDENTIFIER / "current/active"))) return true;
    return false;
}

// A direct copy's launcher entry in a host data folder the sandbox sees.
bool launcher_entry_installed(const TwinProbeView& view) {
    // The host's user data folder comes first, then the host's /usr/local/share and /usr/share as
    // mounted under /run/host, then the XDG_DATA_DIRS entries.
    std::vector<fs::path> folders;
    if (auto user_data = data_home(view, "HOST_XDG_DATA_HOME")) folders.push_back(*user_data);
    folders.emplace_back(fs::path(HOST_MOUNT) / "usr/local/share");
    folders.emplace_back(fs::path(HOST_MOUNT) / "usr/share");
    if (auto dirs = view.env.find("XDG_DATA_DIRS"); dirs != view.env.end())
        for (auto entry : std::views::split(std::string_view(dirs->second), ':')) {
            fs::path folder = fs::path(std::string_view(entry)).lexically_normal();
            // Only entries under /run/host name host folders; the others are the sandbox's own. An
            // empty entry, as from "a::b", normalises to an empty path and fails this test.
            if (folder.string().starts_with(HOST_MOUNT)) folders.push_back(folder);
        }
    const std::string entry_name = std::string(APP_IDENTIFIER) + ".desktop";
    for (const fs::path& folder : folders)
        if (is_file(seen(view, folder / "applications" / entry_name))) return true;
    return false;
}

// The answer of a probe that could not finish: "other", with the other kind counted as not
// installed.
TwinInstall unfinished() { return {"other", false}; }

}  // namespace

// Only the four variables the probe reads are copied. Unset ones are left out of the map, which
// absolute_env treats like empty ones. The root stays "/".
TwinProbeView TwinProbeView::of_this_process() {
    TwinProbeView view;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "HOST_XDG_DATA_HOME"})
        if (const char* value = std::getenv(name)) view.env.emplace(name, value);
    return view;
}

TwinInstall probe_twin_install(const TwinProbeView& view) {
    std::error_code error;
    // An error from exists counts as "not in a sandbox", so the direct branch runs.
    if (fs::exists(seen(view, "/.flatpak-info"), error)) return {"store", launcher_entry_installed(view)};
    return {"direct", flatpak_installed(view)};
}

TwinInstall twin_install_within(std::function<TwinInstall()> probe, std::chrono::milliseconds limit) {
    // The promise is shared with the probe thread, so a probe that finishes after the wait gave up
    // still sets a live promise; its value is dropped with the last reference.
    auto answer = std::make_shared<std::promise<TwinInstall>>();
    auto answered = answer->get_future();
    try {
        // Creating the thread can throw std::system_error; then no probe runs and the answer is
        // "other".
        std::thread([answer, probe = std::move(probe)] {
            try {
                answer->set_value(probe());
            } catch (...) {
                // A probe that throws still sets a value, so get never meets a broken promise.
                answer->set_value(unfinished());
            }
        }).detach();
    } catch (const std::system_error&) {
        return unfinished();
    }
    if (answered.wait_for(limit) != std::future_status::ready) return unfinished();
    return answered.get();
}

OrderedJson to_json(const TwinInstall& answer) {
    return OrderedJson{{"this", answer.this_copy}, {"other_installed", answer.other_installed}};
}

}  // namespace tallowen
