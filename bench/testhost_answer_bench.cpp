// What a page test's poll of a long queue costs the test host: one
// queue_snapshot of 10,000 rows asked over HTTP with the encodings a browser
// accepts, as the processor time the test host spends on it (all its
// threads), beside the command's body making the same answer in this process
// (serialising the same rows). The time from the request to the answer's
// last byte is shown with it.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "program_session.h"
#include "queue_app.h"
#include "queue_rows.h"
#include "yardstick.h"

namespace tallowen {
namespace {

constexpr int ROWS = 10'000;
constexpr int RUNS = 15;
constexpr double GOAL_MS = 20;
// What Chromium sends with every request.
constexpr const char* BROWSER_ENCODINGS = "gzip, deflate, br, zstd";

// The processor time all threads of `pid` have had so far, in ms.
double cpu_ms(pid_t pid) {
    double total_ns = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream schedstat(task.path() / "schedstat");
        double on_cpu_ns = 0;
        if (schedstat >> on_cpu_ns) total_ns += on_cpu_ns;
    }
    return total_ns / 1e6;
}

void testhost_queue_snapshot(benchmark::State& state) {
    char pattern[] = "/tmp/tallowen-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return state.SkipWithError("mkdtemp failed");
    const std::filesystem::path home = pattern;
    ::setenv("TALLOWEN_HOME", pattern, 1);
    const std::vector<QueueItem> rows = bench::done_rows(ROWS);
    std::ofstream(home / "queue.json") << file_json_text(rows);

    bench::QueueApp in_process(rows);
    std::string made;
    const auto serialise = [&] { made = dispatch_text("queue_snapshot", Json::object(), in_process.context).value(); };
    serialise();

    {
        bench::Program host({TALLOWEN_TESTHOST}, {{"TALLOWEN_HOME", home.string()}});
        if (!host.seconds_until("\n")) return state.SkipWithError("the test host did not start");
        httplib::Client client("127.0.0.1", std::stoi(host.output()));
        client.set_decompress(false);
        client.set_keep_alive(true);
        const httplib::Headers headers{{"Accept-Encoding", BROWSER_ENCODINGS}};
        std::string sent;
        std::string encoding;
        std::vector<double> host_ms;
        const auto poll = [&] {
            const double before = cpu_ms(host.pid());
            auto answer = client.Post("/__test/invoke", headers, R"({"cmd":"queue_snapshot","args":{}})",
                                      "application/json");
            if (!answer || answer->status != 200) throw std::runtime_error("the test host did not answer");
            encoding = answer->get_header_value("Content-Encoding");
            sent = std::move(answer->body);
            host_ms.push_back(cpu_ms(host.pid()) - before);
        };
        poll();
        host_ms.clear();
        if (sent != made && encoding.empty()) return state.SkipWithError("the test host's answer differs");

        bench::Paired paired;
        for (auto _ : state) paired = bench::alternate(RUNS, poll, serialise);
        const double host_cpu_ms = bench::median(host_ms);
        state.counters["host_cpu_ms"] = host_cpu_ms;
        state.counters["round_trip_ms"] = paired.subject_ms;
        state.counters["serialise_ms"] = paired.yardstick_ms;
        state.counters["answer_bytes"] = double(sent.size());
        bench::table_row("test host: one queue_snapshot of 10k rows asked as a browser asks (" +
                             std::string(encoding.empty() ? "sent as is" : encoding) + "), its processor time",
                         bench::format("%.1f ms", host_cpu_ms) +
                             bench::format(" (request to last byte: %.1f ms)", paired.subject_ms),
                         "serialising the same rows: " + bench::format("%.1f ms", paired.yardstick_ms),
                         bench::format("<= %.0f ms", GOAL_MS), host_cpu_ms <= GOAL_MS);
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}
BENCHMARK(testhost_queue_snapshot)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tallowen
