// Start-up of the window against a bare WebKitGTK window, in the same run
// and the same private session (display, bus, keyring, home). The goal is
// the time from launch to the end of the page's start-up sequence (the
// trace's "page started": the page's `started` has settled, every answer
// taken up) against the bare window loading a blank page to its first
// script message. Beside it: the time to the page's first command, against
// the blank page and against the bare window loading Tallowen's page (both
// bare windows are bench/startup_bare_webview.cpp), and the memory of each
// program's whole process tree (the web view's helper processes included)
// once it has idled for a while.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

#include "program_session.h"
#include "yardstick.h"

namespace {

using namespace tallowen::bench;

constexpr auto IDLE_BEFORE_MEASURING = std::chrono::seconds(3);

struct Memory {
    double rss_mib = 0;
    double pss_mib = 0;
};

// Rss and Pss of `root` and every process below it.
Memory tree_memory(pid_t root) {
    Memory memory;
    for (pid_t pid : process_tree(root)) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string key; rollup >> key;) {
            long kib = 0;
            if (key == "Rss:" && rollup >> kib) memory.rss_mib += kib / 1024.0;
            else if (key == "Pss:" && rollup >> kib) memory.pss_mib += kib / 1024.0;
        }
    }
    return memory;
}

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
constexpr int RUNS = 20;

// "median ms (min-max)" of a contender's runs.
std::string spread(const std::vector<double>& ms) {
    auto [low, high] = std::ranges::minmax(ms);
    return tallowen::bench::format("%.0f ms", tallowen::bench::median(ms)) +
           tallowen::bench::format(" (%.0f", low) + tallowen::bench::format("-%.0f)", high);
}

void report_against(std::string_view measure, std::string_view yardstick, const std::vector<double>& ours,
                    const std::vector<double>& theirs) {
    const double ratio = tallowen::bench::median(ours) / tallowen::bench::median(theirs);
    tallowen::bench::table_row(std::string(measure) + " vs " + std::string(yardstick), spread(ours),
                               std::string(yardstick) + ": " + spread(theirs),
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
    // Also timed to the end of the page's start-up sequence.
    Contender ours{{(own_folder().parent_path() / "tallowen").string()}, tallowen_env, "tallowen: trace: command ",
                   "tallowen: trace: page started"};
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
    state.counters["sequence_end_ratio"] = median(ours.last_ms) / blank_ms;
    report_against("start-up to the end of the page's start-up sequence", "a bare WebKitGTK window (blank page)",
                   ours.last_ms, blank.ms);
    report_against("start-up to the first command", "a bare WebKitGTK window (blank page)", ours.ms, blank.ms);
    report_against("start-up to the first command", "the bare window loading the page", ours.ms, page.ms);
}
BENCHMARK(BM_StartUpAgainstBareWebView)->Iterations(RUNS)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
