#pragma once
// Which kind of copy of the program runs, and whether the other kind is
// installed too. A Flatpak copy (sandboxed, from a store) is the "store"
// kind; a copy put in place by `cmake --install` is the "direct" kind. When
// both are there, the launcher may start either. Found by looking at files
// only: no shell or other process is ever started.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tallowen {

struct TwinInstall {
    std::string this_copy;  // "store", "direct", or "other" when the probe could not finish
    bool other_installed = false;

    bool operator==(const TwinInstall&) const = default;
};

// What the probe reads: `root` stands for the file system's "/", and `env`
// for the environment (only HOME, XDG_DATA_HOME, XDG_DATA_DIRS and
// HOST_XDG_DATA_HOME are read).
struct TwinProbeView {
    std::filesystem::path root = "/";
    std::map<std::string, std::string, std::less<>> env;

    // This machine as the running program sees it.
    [[nodiscard]] static TwinProbeView of_this_process();
};

// A copy runs inside a Flatpak when /.flatpak-info exists. A direct copy
// looks for a deployed Flatpak of the application in the user installation
// ($XDG_DATA_HOME/flatpak, by default ~/.local/share/flatpak) and the system
// one (/var/lib/flatpak). A Flatpak copy looks for a direct copy's launcher
// entry in the host's data folders that the sandbox can see: the host's
// user data folder ($HOST_XDG_DATA_HOME, by default ~/.local/share) and the
// host's /usr/local/share and /usr/share as mounted under /run/host, as
// well as the XDG_DATA_DIRS entries under /run/host. The sandbox's own data
// folders are left out: they hold the Flatpak's own entry. Whatever cannot
// be read counts as not installed.
[[nodiscard]] TwinInstall probe_twin_install(const TwinProbeView& view);

// A probe waits on the file system, which may hang (a network home folder):
// this long at most, after which the answer is "other".
inline constexpr std::chrono::milliseconds TWIN_PROBE_LIMIT{5000};

// Runs `probe` on a thread of its own and waits for it at most `limit`; a
// probe that has not answered by then, or that failed, gives "other" and
// not installed. A late probe ends on its own; its answer is dropped.
[[nodiscard]] TwinInstall twin_install_within(std::function<TwinInstall()> probe, std::chrono::milliseconds limit);

// {"this": ..., "other_installed": ...}, in this order.
[[nodiscard]] OrderedJson to_json(const TwinInstall& answer);

}  // namespace tallowen
