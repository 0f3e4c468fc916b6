// The page asks for the whole queue every second and every change rewrites
// queue.json whole: how both grow with the number of rows, and how long the
// file takes to read at start-up. The rows of the table: the answer's body
// beside copying the answer's bytes once, and one enqueue with its whole
// file written and fsynced; the general path (the rows built as a JSON value
// and dumped) is timed in the same runs for comparison.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "commands/commands.h"
#include "core/files.h"
#include "core/memory_credential_store.h"
#include "queue/queue.h"
#include "queue_app.h"
#include "queue_rows.h"
#include "yardstick.h"

namespace tallowen {
namespace {

constexpr int RUNS = 15;

std::filesystem::path bench_home() {
    static const std::filesystem::path home = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tallowen-bench-XXXXXX").string();
        ::mkdtemp(pattern.data());
        ::setenv("TALLOWEN_HOME", pattern.c_str(), 1);
        return std::filesystem::path(pattern);
    }();
    return home;
}

// The answer as the rows' values, dumped: the way it was built before.
std::string snapshot_through_values(const Queue& queue) {
    OrderedJson answer = OrderedJson::array();
    for (const QueueItem& row : queue.snapshot()) answer.push_back(to_page_json(row));
    return dump_ascii(answer);
}

// The command's body, as the hosts run it.
void queue_snapshot(benchmark::State& state) {
    bench_home();
    bench::QueueApp queue_app(bench::done_rows(state.range(0)));
    App& app = queue_app.app;
    CommandContext& context = queue_app.context;
    std::string answer;
    const auto body = [&] { answer = dispatch_text("queue_snapshot", Json::object(), context).value(); };
    body();
    if (answer != snapshot_through_values(*app.queue)) return state.SkipWithError("the answer differs from the general path");
    // The yardstick: the answer's bytes copied once into fresh memory.
    std::string copy;
    const auto copy_bytes = [&] {
        copy.assign(answer.size(), '\0');
        std::memcpy(copy.data(), answer.data(), answer.size());
        benchmark::DoNotOptimize(copy.data());
    };
    bench::Paired paired;
    double values_ms = 0;
    for (auto _ : state) {
        paired = bench::alternate(RUNS, body, copy_bytes);
        values_ms = bench::alternate(RUNS, [&] { benchmark::DoNotOptimize(snapshot_through_values(*app.queue)); }, [] {})
                        .subject_ms;
    }
    state.counters["ms"] = paired.subject_ms;
    state.counters["copy_ms"] = paired.yardstick_ms;
    state.counters["through_values_ms"] = values_ms;
    state.counters["answer_bytes"] = double(answer.size());
    bench::table_row("queue_snapshot body, " + std::to_string(state.range(0)) + " rows",
                     bench::format("%.2f ms", paired.subject_ms) + bench::format(" (through values: %.1f ms)", values_ms),
                     "copying the answer's bytes: " + bench::format("%.2f ms", paired.yardstick_ms),
                     state.range(0) <= 10'000 ? "<= 10 ms" : "none (10 ms at 10k rows)",
                     state.range(0) <= 10'000 ? (paired.subject_ms <= 10 ? "met" : "MISSED") : "-");
}

// One enqueue: the row appended, queue.json written whole to a temporary
// file, fsynced and renamed. Beside it, in the same runs: the same bytes
// written the same way (the floor of any whole-file write), and the file
// written from the rows' values (the general path).
void enqueue(benchmark::State& state) {
    auto home = bench_home();
    Queue queue(bench::done_rows(state.range(0)));
    const auto push = [&] {
        QueueItem row = new_queue_item(new_job_id(), "dQw4w9WgXcQ", std::nullopt, std::nullopt, 0);
        row.mode = Mode::captions;
        benchmark::DoNotOptimize(queue.push(std::move(row)));
    };
    const std::string bytes = file_json_text(queue.snapshot());
    const auto write_only = [&] { benchmark::DoNotOptimize(write_file_atomic(home / "bytes.json", bytes, 0600)); };
    const auto through_values = [&] {
        std::vector<QueueItem> rows = queue.snapshot();
        Json list = Json::array();
        for (const QueueItem& row : rows) list.push_back(to_file_json(row));
        benchmark::DoNotOptimize(write_file_atomic(home / "values.json", dump_pretty(list), 0600));
    };
    bench::Paired paired;
    double values_ms = 0;
    for (auto _ : state) {
        paired = bench::alternate(RUNS, push, write_only);
        values_ms = bench::alternate(RUNS, through_values, [] {}).subject_ms;
        state.PauseTiming();
        for (int i = 0; i < RUNS; ++i)
            if (!queue.remove(queue.snapshot().back().id)) state.SkipWithError("queue.json could not be saved");
        state.ResumeTiming();
    }
    state.counters["ms"] = paired.subject_ms;
    state.counters["write_only_ms"] = paired.yardstick_ms;
    state.counters["through_values_ms"] = values_ms;
    state.counters["file_bytes_per_change"] = double(std::filesystem::file_size(home / "queue.json"));
    bench::table_row("one enqueue, " + std::to_string(state.range(0)) + " rows (queue.json written whole, fsync)",
                     bench::format("%.2f ms", paired.subject_ms) + bench::format(" (through values: %.1f ms)", values_ms),
                     "the same bytes written alone: " + bench::format("%.2f ms", paired.yardstick_ms), "<= 20 ms",
                     paired.subject_ms <= 20);
}

// queue.json read at start-up: it must grow with the rows, not their square.
void load_queue_rows(benchmark::State& state) {
    bench_home();
    {
        Queue queue(bench::done_rows(state.range(0)));
        // Removing no row still writes the file.
        if (!queue.remove("none")) state.SkipWithError("queue.json could not be saved");
    }
    for (auto _ : state) {
        auto loaded = Queue::load_rows();
        if (loaded.size() != std::size_t(state.range(0))) state.SkipWithError("rows lost");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(queue_snapshot)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(enqueue)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(load_queue_rows)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace tallowen
