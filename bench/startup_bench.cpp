// Start-up of the window against a bare WebKitGTK window, in the same run
// and the same private session (display, bus, keyring, home): the time from
// launch to the page's first command (tallowen, and the bare window loading
// Tallowen's page) or first script message (the bare window's blank page;
// both bare windows are bench/startup_bare_webview.cpp), and the memory of
// each program's whole process tree (the web view's helper processes
// included) once it has idled for a while.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "yardstick.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto IDLE_BEFORE_MEASURING = std::chrono::seconds(3);
constexpr auto START_TIMEOUT = std::chrono::seconds(60);

fs::path own_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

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

    void drain_output() {
        char buffer[4096];
        pollfd fd{read_fd_, POLLIN, 0};
        while (::poll(&fd, 1, 0) > 0 && ::read(read_fd_, buffer, sizeof buffer) > 0) {
        }
    }

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int read_fd_ = -1;
    Clock::time_point started_;
    std::string output_;
};

struct Memory {
    double rss_mib = 0;
    double pss_mib = 0;
};

// Rss and Pss of `root` and every process below it.
Memory tree_memory(pid_t root) {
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
    Memory memory;
    for (const auto& [pid, ppid] : parent) {
        if (!below_root(pid)) continue;
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string key; rollup >> key;) {
            long kib = 0;
            if (key == "Rss:" && rollup >> kib) memory.rss_mib += kib / 1024.0;
            else if (key == "Pss:" && rollup >> kib) memory.pss_mib += kib / 1024.0;
        }
    }
    return memory;
}

// A private display, bus, keyring and home for both programs, made by the
// tests' own wrapper; its environment is read back from inside.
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

struct StartUp {
    double seconds = 0;
    double last_seconds = 0;
    Memory memory;
};

// The seconds until `first_sign`, and until `last_sign` when there is one.
StartUp measure(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                const std::string& first_sign, const std::string& last_sign) {
    Program program(argv, env);
    auto seconds = program.seconds_until(first_sign);
    if (!seconds) throw std::runtime_error(argv[0] + " gave no sign of life:\n" + program.output());
    auto last_seconds = last_sign.empty() ? seconds : program.seconds_until(last_sign);
    if (!last_seconds) throw std::runtime_error(argv[0] + " never came to " + last_sign + ":\n" + program.output());
    std::this_thread::sleep_for(IDLE_BEFORE_MEASURING);
    program.drain_output();
    return {*seconds, *last_seconds, tree_memory(program.pid())};
}

// One program the benchmark starts again and again, with its figures.
class Contender {
public:
    Contender(std::vector<std::string> argv, std::map<std::string, std::string> env, std::string first_sign,
              std::string last_sign = {})
        : argv_(std::move(argv)), env_(std::move(env)), first_sign_(std::move(first_sign)),
          last_sign_(std::move(last_sign)) {}

    std::vector<double> ms, last_ms, rss_mib, pss_mib;

    void run() {
        StartUp started = measure(argv_, env_, first_sign_, last_sign_);
        ms.push_back(started.seconds * 1000);
        last_ms.push_back(started.last_seconds * 1000);
        rss_mib.push_back(started.memory.rss_mib);
        pss_mib.push_back(started.memory.pss_mib);
    }

private:
    std::vector<std::string> argv_;
    std::map<std::string, std::string> env_;
    std::string first_sign_;
    std::string last_sign_;
};

constexpr double GOAL_RATIO = 1.25;

void report_against(std::string_view yardstick, double ours_ms, double theirs_ms) {
    const double ratio = ours_ms / theirs_ms;
    tallowen::bench::table_row("start-up to the first command vs " + std::string(yardstick),
                               tallowen::bench::format("%.0f ms", ours_ms),
                               std::string(yardstick) + ": " + tallowen::bench::format("%.0f ms", theirs_ms),
                               tallowen::bench::format("%.2fx", ratio) + " (goal <= " +
                                   tallowen::bench::format("%.2fx", GOAL_RATIO) + ")",
                               ratio <= GOAL_RATIO);
}

// Tallowen against two yardsticks: the bare window with a blank page, and
// the bare window loading Tallowen's page (which shows how much of the gap
// is the page's own). Each iteration starts all three, the order turning
// from one iteration to the next, so that none always meets a warm cache;
// each figure is the median.
void BM_StartUpAgainstBareWebView(benchmark::State& state) {
    using tallowen::bench::median;
    Session session;
    std::string bare = (own_folder() / "startup_bare_webview").string();
    auto tallowen_env = session.env();
    tallowen_env["TALLOWEN_TRACE"] = "1";
    // Also timed to the page's last start-up command: the whole sequence.
    Contender ours{{(own_folder().parent_path() / "tallowen").string()}, tallowen_env, "tallowen: trace: command ",
                   "tallowen: trace: command tour_due"};
    Contender blank{{bare}, session.env(), "first message"};
    Contender page{{bare, "--page"}, session.env(), "first message"};
    Contender* turn[] = {&ours, &blank, &page};

    int runs = 0;
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) turn[(runs + i) % 3]->run();
        state.SetIterationTime(ours.ms.back() / 1000);
        ++runs;
    }
    const double ours_ms = median(ours.ms), blank_ms = median(blank.ms), page_ms = median(page.ms);
    state.counters["tallowen_first_command_ms"] = ours_ms;
    state.counters["bare_first_message_ms"] = blank_ms;
    state.counters["bare_page_first_command_ms"] = page_ms;
    state.counters["tallowen_sequence_end_ms"] = median(ours.last_ms);
    state.counters["time_ratio"] = ours_ms / blank_ms;
    state.counters["time_ratio_to_bare_page"] = ours_ms / page_ms;
    state.counters["tallowen_rss_MiB"] = median(ours.rss_mib);
    state.counters["bare_rss_MiB"] = median(blank.rss_mib);
    state.counters["bare_page_rss_MiB"] = median(page.rss_mib);
    state.counters["rss_ratio"] = median(ours.rss_mib) / median(blank.rss_mib);
    state.counters["tallowen_pss_MiB"] = median(ours.pss_mib);
    state.counters["bare_pss_MiB"] = median(blank.pss_mib);
    state.counters["bare_page_pss_MiB"] = median(page.pss_mib);
    state.counters["pss_ratio"] = median(ours.pss_mib) / median(blank.pss_mib);
    report_against("a bare WebKitGTK window", ours_ms, blank_ms);
    report_against("the bare window loading the page", ours_ms, page_ms);
}
BENCHMARK(BM_StartUpAgainstBareWebView)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
