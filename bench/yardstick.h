// Every speed goal is a ratio to a yardstick timed in the same run: the
// subject and its yardstick run in turn, so neither always meets a warm
// cache or a quiet machine, and each side's median counts. Each benchmark
// puts its row on its own line and in the table `make bench` prints last
// (the file named by TALLOWEN_BENCH_TABLE, one tab-separated row per line).

#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tallowen::bench {

struct Paired {
    double subject_ms = 0;
    double yardstick_ms = 0;
    [[nodiscard]] double ratio() const { return yardstick_ms > 0 ? subject_ms / yardstick_ms : 0; }
};

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

template <class Work>
double time_ms(Work&& work) {
    const auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// Runs subject and yardstick `runs` times each, in turns whose order swaps
// every run, and gives both medians.
template <class Subject, class Yardstick>
Paired alternate(int runs, Subject&& subject, Yardstick&& yardstick) {
    std::vector<double> ours, theirs;
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            theirs.push_back(time_ms(yardstick));
            ours.push_back(time_ms(subject));
        } else {
            ours.push_back(time_ms(subject));
            theirs.push_back(time_ms(yardstick));
        }
    }
    return {median(std::move(ours)), median(std::move(theirs))};
}

// One row of the table: what was measured, its figure, the yardstick's, the
// goal, and whether it was met ("met", "MISSED", or "-" for a row shown only
// for its growth). `figure` and `yardstick` are free text ("12.3 ms",
// "rg -i -F -l: 10.1 ms"), `goal` too ("<= 1.00x").
inline void table_row(std::string_view measure, std::string_view figure, std::string_view yardstick,
                      std::string_view goal, const char* status) {
    const char* file = std::getenv("TALLOWEN_BENCH_TABLE");
    if (!file || !*file) return;
    if (std::FILE* out = std::fopen(file, "a")) {
        std::fprintf(out, "%.*s\t%.*s\t%.*s\t%.*s\t%.*s\n", int(measure.size()), measure.data(), int(figure.size()),
                     figure.data(), int(yardstick.size()), yardstick.data(), int(goal.size()), goal.data(),
                     int(std::string_view(status).size()), status);
        std::fclose(out);
    }
}

inline void table_row(std::string_view measure, std::string_view figure, std::string_view yardstick,
                      std::string_view goal, bool met) {
    table_row(measure, figure, yardstick, goal, met ? "met" : "MISSED");
}

inline std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The usual row: subject over yardstick, to stay at or under `goal_ratio`.
// Also shown as counters on the benchmark's own line.
inline void report_ratio(benchmark::State& state, std::string_view measure, std::string_view yardstick_name,
                         const Paired& paired, double goal_ratio) {
    state.counters["ms"] = paired.subject_ms;
    state.counters["yardstick_ms"] = paired.yardstick_ms;
    state.counters["ratio"] = paired.ratio();
    table_row(measure, format("%.2f ms", paired.subject_ms),
              std::string(yardstick_name) + ": " + format("%.2f ms", paired.yardstick_ms),
              format("%.2fx", paired.ratio()) + " (goal <= " + format("%.2fx", goal_ratio) + ")",
              paired.ratio() <= goal_ratio);
}

}  // namespace tallowen::bench
