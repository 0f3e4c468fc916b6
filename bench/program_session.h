#pragma once
// The real program in a session of its own, for the benchmarks that start
// it: a private display, bus, keyring and home (the tests' own wrapper),
// the program started there with its output on a pipe, and the processes
// below it (the web view's helpers included).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_extension.h"

namespace tallowen::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline constexpr auto START_TIMEOUT = std::chrono::seconds(60);

inline fs::path own_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// A started program with its standard error on a pipe, in a process group
// of its own.
class Program {
public:
    Program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> entries;
        for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
        std::vector<char*> envp, args;
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        started_ = Clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(pipe_fds[1], STDERR_FILENO);
            ::dup2(pipe_fds[1], STDOUT_FILENO);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
        ::close(pipe_fds[1]);
        read_fd_ = pipe_fds[0];
    }
    ~Program() {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(read_fd_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Seconds from launch until `text` appears in the output.
    [[nodiscard]] std::optional<double> seconds_until(const std::string& text) {
        auto deadline = started_ + START_TIMEOUT;
        while (output_.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd fd{read_fd_, POLLIN, 0};
            if (::poll(&fd, 1, int(left)) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            output_.append(buffer, std::size_t(n));
        }
        return std::chrono::duration<double>(Clock::now() - started_).count();
    }

    // Reads what the program has written so far, without waiting.
    void drain_output() {
        char buffer[4096];
        pollfd fd{read_fd_, POLLIN, 0};
        ssize_t n = 0;
        while (::poll(&fd, 1, 0) > 0 && (n = ::read(read_fd_, buffer, sizeof buffer)) > 0)
            output_.append(buffer, std::size_t(n));
    }

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int read_fd_ = -1;
    Clock::time_point started_;
    std::string output_;
};

// `root` and every process below it.
inline std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    auto below_root = [&](pid_t pid) {
        for (int depth = 0; pid > 1 && depth < 64; ++depth) {
            if (pid == root) return true;
            auto up = parent.find(pid);
            if (up == parent.end()) return false;
            pid = up->second;
        }
        return false;
    };
    std::vector<pid_t> tree;
    for (const auto& [pid, ppid] : parent)
        if (below_root(pid)) tree.push_back(pid);
    return tree;
}

// A private display, bus, keyring and home for the programs a benchmark
// starts, made by the tests' own wrapper; its environment is read back from
// inside.
class Session {
public:
    Session() {
        fs::path wrapper = fs::path(TALLOWEN_SOURCE_DIR) / "tests/support/with-display";
        char pattern[] = "/tmp/tallowen-bench-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        fs::path env_file = folder_ / "env";
        std::string script = "env > '" + env_file.string() + ".part' && mv '" + env_file.string() + ".part' '" +
                             env_file.string() + "' && exec sleep 100000";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            int null_fd = ::open("/dev/null", O_RDWR);
            ::dup2(null_fd, STDOUT_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
            ::execl(wrapper.c_str(), wrapper.c_str(), "sh", "-c", script.c_str(), nullptr);
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
        for (int tries = 0; !fs::exists(env_file); ++tries) {
            if (tries > 300) throw std::runtime_error("the private session did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::ifstream lines(env_file);
        for (std::string line; std::getline(lines, line);) {
            auto equals = line.find('=');
            if (equals != std::string::npos) env_[line.substr(0, equals)] = line.substr(equals + 1);
        }
        env_["TALLOWEN_HOME"] = (folder_ / "tallowen-home").string();
        const auto ports = testing::free_bridge_ports();
        env_["TALLOWEN_BRIDGE_PORTS"] = std::to_string(ports.first) + "-" + std::to_string(ports.last);
        env_["LANGUAGE"] = "en";
    }
    ~Session() {
        // The wrapper's sleep ends, and with it Xvfb, the bus and the keyring.
        ::kill(-pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    [[nodiscard]] const std::map<std::string, std::string>& env() const { return env_; }

private:
    pid_t pid_ = -1;
    fs::path folder_;
    std::map<std::string, std::string> env_;
};

}  // namespace tallowen::bench
