// Reading JSON must grow with the input's length: queue.json has one object
// per row, and a caption body one per event. nlohmann's own callback parser,
// kept here as the yardstick, rescans the enclosing array after every object.
// queue.json itself is read in queue_bench.

#include <benchmark/benchmark.h>

#include "core/json.h"

namespace tallowen {
namespace {

// An array of `count` small objects, the shape of caption events.
std::string event_array(std::int64_t count) {
    std::string text = "[";
    for (std::int64_t i = 0; i < count; ++i) {
        if (i) text += ',';
        text += R"({"tStartMs":)" + std::to_string(i * 1000) + R"(,"dDurationMs":900,"segs":[{"utf8":"w"}]})";
    }
    return text + "]";
}

void read_json_objects(benchmark::State& state) {
    const std::string text = event_array(state.range(0));
    for (auto _ : state) {
        auto value = read_json(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetComplexityN(state.range(0));
    state.counters["objects_per_second"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

// The library with a callback, as reading was before: quadratic.
void callback_parser_objects(benchmark::State& state) {
    const std::string text = event_array(state.range(0));
    for (auto _ : state) {
        auto value = Json::parse(text, [](int, Json::parse_event_t, Json&) { return true; });
        benchmark::DoNotOptimize(value);
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(read_json_objects)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(callback_parser_objects)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
}  // namespace tallowen
