// The window idling with a large queue: the real program, started in a
// session of its own with 10,000 rows in queue.json, left alone with its
// window open; the processor time of the program and its web view's
// processes over IDLE_SPAN, as a share of one core. Beside it, timed the
// same way in the same session, the bare WebKitGTK window idling on the
// same page (bench/startup_bare_webview.cpp), whose commands are refused.
// Also counted: the polls of the queue meanwhile, and the bytes answered.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "program_session.h"
#include "queue/queue_item.h"
#include "queue_rows.h"
#include "yardstick.h"

namespace {

using namespace tallowen::bench;

constexpr int QUEUE_ROWS = 10'000;
constexpr auto SETTLE = std::chrono::seconds(3);
constexpr auto IDLE_SPAN = std::chrono::seconds(10);
constexpr double GOAL_PERCENT = 1.0;

// Processor time of `root` and every process below it, in seconds.
double tree_cpu_seconds(pid_t root) {
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    double seconds = 0;
    for (pid_t pid : process_tree(root)) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        // After the name: state is field 3; utime and stime are 14 and 15.
        for (int index = 3; index <= 13 && rest >> field; ++index) {
        }
        long user = 0, system = 0;
        rest >> user >> system;
        seconds += double(user + system) / ticks;
    }
    return seconds;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

struct Idle {
    double percent = 0;
    std::string output;
};

// Starts the program, waits for `ready`, lets it settle, then measures.
Idle idle_share(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                const std::string& ready) {
    Program program(argv, env);
    if (!program.seconds_until(ready)) throw std::runtime_error(argv[0] + " never came to " + ready + ":\n" + program.output());
    std::this_thread::sleep_for(SETTLE);
    program.drain_output();
    const std::size_t seen = program.output().size();
    const double before = tree_cpu_seconds(program.pid());
    const auto started = Clock::now();
    std::this_thread::sleep_for(IDLE_SPAN);
    const double used = tree_cpu_seconds(program.pid()) - before;
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    program.drain_output();
    return {100 * used / wall, program.output().substr(seen)};
}

void write_home(const fs::path& home) {
    fs::create_directories(home);
    ::chmod(home.c_str(), 0700);
    std::string text;
    tallowen::write_file_json_text(done_rows(QUEUE_ROWS), text);
    std::ofstream(home / "queue.json") << text;
    std::ofstream(home / "config.json") << R"({"first_run": "2026-01-01T00:00:00Z", "tour_seen": true})";
}

void BM_IdleWindowWithALargeQueue(benchmark::State& state) {
    Session session;
    auto env = session.env();
    write_home(env.at("TALLOWEN_HOME"));
    env["TALLOWEN_TRACE"] = "1";
    const std::string bare = (own_folder() / "startup_bare_webview").string();
    std::vector<double> ours, theirs;
    std::size_t polls = 0, answered = 0;
    for (auto _ : state) {
        Idle window = idle_share({(own_folder().parent_path() / "tallowen").string()}, env,
                                 "tallowen: trace: command tour_due");
        ours.push_back(window.percent);
        polls += count(window.output, "tallowen: trace: command queue_snapshot");
        answered += count(window.output, "tallowen: trace: answered queue_snapshot");
        theirs.push_back(idle_share({bare, "--page"}, session.env(), "first message").percent);
    }
    const double ours_percent = median(ours), theirs_percent = median(theirs);
    state.counters["tallowen_idle_core_percent"] = ours_percent;
    state.counters["bare_page_idle_core_percent"] = theirs_percent;
    state.counters["polls"] = double(polls);
    std::printf("idle window, %d rows: %.2f%% of a core (runs:", QUEUE_ROWS, ours_percent);
    for (double run : ours) std::printf(" %.2f", run);
    std::printf("); %zu polls answered of %zu\n", answered, polls);
    table_row("idle window with " + std::to_string(QUEUE_ROWS) + " rows: program + web process, share of a core",
              format("%.2f %%", ours_percent), "the bare window idling on the page: " + format("%.2f %%", theirs_percent),
              "<= 1 % of a core", ours_percent <= GOAL_PERCENT);
}
BENCHMARK(BM_IdleWindowWithALargeQueue)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
