// The page asks for the whole queue every second and every change rewrites
// queue.json whole: how both grow with the number of rows, and how long the
// file takes to read at start-up.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "queue/queue.h"
#include "queue_rows.h"

namespace tallowen {
namespace {

std::filesystem::path bench_home() {
    static const std::filesystem::path home = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tallowen-bench-XXXXXX").string();
        ::mkdtemp(pattern.data());
        ::setenv("TALLOWEN_HOME", pattern.c_str(), 1);
        return std::filesystem::path(pattern);
    }();
    return home;
}

std::vector<QueueItem> rows(std::int64_t count) {
    std::vector<QueueItem> list;
    for (std::int64_t i = 0; i < count; ++i) {
        QueueItem row = new_queue_item(new_job_id(), "https://www.youtube.com/watch?v=dQw4w9WgXcQ", std::nullopt,
                                       std::nullopt, 1'765'000'000'000 + i);
        row.mode = Mode::captions;
        row.status = Status::done;
        row.title = "A video title of ordinary length, number " + std::to_string(i);
        row.note_path = "/home/you/Vault/2026-12-13-a-video-title-of-ordinary-length-captions.md";
        row.fetched_by = "\xEE\x80\x80{\"k\":\"fetch.direct\"}";
        row.attempts = 1;
        row.finished_at = row.created_at;
        list.push_back(std::move(row));
    }
    return list;
}

void queue_snapshot(benchmark::State& state) {
    bench_home();
    Queue queue(rows(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        OrderedJson answer = OrderedJson::array();
        for (const QueueItem& row : queue.snapshot()) answer.push_back(to_page_json(row));
        std::string text = dump_compact(answer);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["answer_bytes"] = double(bytes);
}

void enqueue(benchmark::State& state) {
    auto home = bench_home();
    Queue queue(rows(state.range(0)));
    for (auto _ : state) {
        QueueItem row = new_queue_item(new_job_id(), "dQw4w9WgXcQ", std::nullopt, std::nullopt, 0);
        row.mode = Mode::captions;
        benchmark::DoNotOptimize(queue.push(std::move(row)));
        state.PauseTiming();
        queue.remove(queue.snapshot().back().id);
        state.ResumeTiming();
    }
    state.counters["file_bytes_per_change"] = double(std::filesystem::file_size(home / "queue.json"));
}

// queue.json read at start-up: it must grow with the rows, not their square.
void load_queue_rows(benchmark::State& state) {
    bench_home();
    {
        Queue queue(rows(state.range(0)));
        queue.remove("none");  // writes the file
    }
    for (auto _ : state) {
        auto loaded = Queue::load_rows();
        if (loaded.size() != std::size_t(state.range(0))) state.SkipWithError("rows lost");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(queue_snapshot)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(enqueue)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(load_queue_rows)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace tallowen
