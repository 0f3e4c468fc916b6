#pragma once
// Starting the real tallowen binary in a test: its own per-user folder, the
// trace of commands and events on standard error, the languages fixed, its
// bridge to the browser extension on free ports, never the program's own,
// and its windows readable over the accessibility bus.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fake_extension.h"

namespace tallowen::testing {

struct Launch {
    std::filesystem::path home{};
    std::vector<std::string> args{};
    std::filesystem::path cwd{};
    std::map<std::string, std::optional<std::string>> env{};
    // A command line the program is started through, ending where the
    // program's own begins: `unshare -n -- sh -c '... && exec "$@"' sh`.
    std::vector<std::string> wrapper{};
};

inline std::unique_ptr<ChildProcess> launch_tallowen(const Launch& launch) {
    ChildProcess::Options options;
    options.argv = launch.wrapper;
    options.argv.emplace_back(TALLOWEN_BINARY);
    options.argv.insert(options.argv.end(), launch.args.begin(), launch.args.end());
    options.cwd = launch.cwd;
    options.env = {
        {"TALLOWEN_HOME", launch.home.string()},
        {"TALLOWEN_TRACE", "1"},
        {"LANGUAGE", "en"},
        {"LC_ALL", "C.UTF-8"},
        // The display's wrapper keeps the test's own GTK off the bus; the
        // program is on it, for the test to read its page.
        {"NO_AT_BRIDGE", std::nullopt},
    };
    const BridgePorts ports = free_bridge_ports();
    options.env["TALLOWEN_BRIDGE_PORTS"] = std::to_string(ports.first) + "-" + std::to_string(ports.last);
    for (const auto& [name, value] : launch.env) options.env[name] = value;
    return std::make_unique<ChildProcess>(options);
}

// Generous: they only bound a failure, and the machine may be busy.
inline constexpr std::chrono::seconds START_TIMEOUT{60};
inline constexpr std::chrono::seconds EXIT_TIMEOUT{30};
// For a step of the program to show in its trace or on the screen.
inline constexpr std::chrono::seconds STEP_TIMEOUT{60};

}  // namespace tallowen::testing
