#pragma once
// A program a test starts and watches: its own process group, standard
// error kept in a file the test reads back, and waits that always end.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowen::testing {

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> argv;
        // Set, or with nullopt unset, on top of the test's own environment.
        std::map<std::string, std::optional<std::string>> env;
        std::filesystem::path cwd;  // empty: the test's own
    };

    // Throws when the program cannot be started.
    explicit ChildProcess(const Options& options);
    // Kills the whole process group if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    void signal(int number) const;

    // The exit status (128 + the signal for a killed process), or nothing
    // when it still runs after `timeout`.
    [[nodiscard]] std::optional<int> wait(std::chrono::milliseconds timeout);
    [[nodiscard]] bool running();

    [[nodiscard]] std::string error_output() const;
    // Waits until standard error holds `text`; false after `timeout`.
    [[nodiscard]] bool wait_for_error_output(std::string_view text, std::chrono::milliseconds timeout) const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path error_file_;
};

// Runs a shell command line to its end; answers its standard output.
[[nodiscard]] std::string command_output(const std::string& command_line);

}  // namespace tallowen::testing
