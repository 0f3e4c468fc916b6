// How fast a ten-hour caption track parses in each form the program reads,
// next to one plain pass over the same bytes timed in the same run, and how
// the time grows when the track doubles to twenty hours. `make bench` runs it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "captions/caption_file.h"
#include "captions/timed_text.h"
#include "yardstick.h"

namespace tallowen {
namespace {

constexpr std::uint64_t HOUR_MS = 3600 * 1000;
constexpr std::uint64_t CUE_MS = 2800;
constexpr int RUNS = 15;

// The goals: at least this many MB/s, at most this many times one pass over
// the bytes, and about twice the time for twice the track.
constexpr double GOAL_MB_PER_S = 150;
constexpr double GOAL_RATIO = 10;
constexpr double GOAL_GROWTH = 2.0;
constexpr double GROWTH_SLACK = 0.3;

// The words of cue n, varied a little so no two neighbours repeat.
std::string words(std::uint64_t n) {
    static const char* const lines[] = {
        "so the next thing we want to do is tighten the warp threads",
        "and you can see that the tension is even across the loom",
        "now we take the shuttle & pass it through the shed",
        "it's important not to pull the weft too tight at the edges",
        "caf\xC3\xA9 owners love these little woven coasters by the way",
    };
    return std::string(lines[n % 5]) + " (" + std::to_string(n) + ")";
}

std::string clock(std::uint64_t ms, char separator) {
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu%c%03llu", (unsigned long long)(ms / 3600000),
                  (unsigned long long)(ms / 60000 % 60), (unsigned long long)(ms / 1000 % 60), separator,
                  (unsigned long long)(ms % 1000));
    return text;
}

std::string escape_xml(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '\'') out += "&amp;#39;";
        else out += c;
    }
    return out;
}

std::string xml_track(std::uint64_t hours) {
    std::string out = R"(<?xml version="1.0" encoding="utf-8" ?><timedtext format="3"><body>)";
    for (std::uint64_t t = 0, n = 0; t < hours * HOUR_MS; t += CUE_MS, ++n)
        out += "<p t=\"" + std::to_string(t) + "\" d=\"" + std::to_string(CUE_MS) + "\">" + escape_xml(words(n)) +
               "</p>\n";
    return out + "</body></timedtext>";
}

std::string events_track(std::uint64_t hours) {
    std::string out = R"({"wireMagic":"pb3","events":[)";
    for (std::uint64_t t = 0, n = 0; t < hours * HOUR_MS; t += CUE_MS, ++n) {
        if (n > 0) out += ",\n";
        out += R"({"tStartMs":)" + std::to_string(t) + R"(,"dDurationMs":)" + std::to_string(CUE_MS) +
               R"(,"wWinId":1,"segs":[{"utf8":")" + words(n) + R"("},{"utf8":" ok","tOffsetMs":400}]})";
    }
    return out + "]}";
}

std::string vtt_track(std::uint64_t hours) {
    std::string out = "WEBVTT\nKind: captions\nLanguage: en\n\n";
    for (std::uint64_t t = 0, n = 0; t < hours * HOUR_MS; t += CUE_MS, ++n)
        out += clock(t, '.') + " --> " + clock(t + CUE_MS, '.') + " align:start position:0%\n<c>" + words(n) +
               "</c>\n\n";
    return out;
}

std::string srt_track(std::uint64_t hours) {
    std::string out;
    for (std::uint64_t t = 0, n = 0; t < hours * HOUR_MS; t += CUE_MS, ++n)
        out += std::to_string(n + 1) + "\r\n" + clock(t, ',') + " --> " + clock(t + CUE_MS, ',') + "\r\n" + words(n) +
               "\r\n\r\n";
    return out;
}

std::size_t parse_xml(const std::string& track) { return parse_timedtext_xml(track).size(); }

std::size_t parse_events(const std::string& track) {
    const auto parsed = parse_caption_events_json(track);
    return parsed ? parsed->size() : 0;
}

std::size_t parse_vtt(const std::string& track) {
    const auto parsed = parse_caption_file("ten-hours.vtt", track);
    return parsed ? parsed->transcript.segments.size() : 0;
}

std::size_t parse_srt(const std::string& track) {
    const auto parsed = parse_caption_file("ten-hours.srt", track);
    return parsed ? parsed->transcript.segments.size() : 0;
}

struct Form {
    const char* name;
    std::string (*track)(std::uint64_t hours);
    std::size_t (*parse)(const std::string& track);
};

// The yardstick: one pass over the bytes, touching each.
std::size_t one_pass(const std::string& track) { return std::size_t(std::count(track.begin(), track.end(), '\n')); }

void parse_track(benchmark::State& state, Form form) {
    const std::string ten = form.track(10), twenty = form.track(20);
    bench::Paired paired, doubled;
    for (auto _ : state) {
        const auto parse = [&](const std::string& track) {
            return [&] { benchmark::DoNotOptimize(form.parse(track)); };
        };
        const auto pass = [&] { benchmark::DoNotOptimize(one_pass(ten)); };
        paired = bench::alternate(RUNS, parse(ten), pass);
        doubled = bench::alternate(RUNS, parse(twenty), parse(ten));
    }
    const std::size_t segments = form.parse(ten);
    const double mb_per_s = double(ten.size()) / 1e6 / (paired.subject_ms / 1000);
    state.counters["MB"] = double(ten.size()) / 1e6;
    state.counters["segments"] = double(segments);
    state.counters["MB_per_s"] = mb_per_s;
    state.counters["ms"] = paired.subject_ms;
    state.counters["yardstick_ms"] = paired.yardstick_ms;
    state.counters["ratio"] = paired.ratio();
    state.counters["growth"] = doubled.ratio();
    const bool met = mb_per_s >= GOAL_MB_PER_S && paired.ratio() <= GOAL_RATIO &&
                     doubled.ratio() <= GOAL_GROWTH + GROWTH_SLACK;
    bench::table_row(std::string("caption parsing, 10-hour track: ") + form.name,
                     bench::format("%.0f MB/s", mb_per_s) + bench::format(" (%.2f ms", paired.subject_ms) +
                         bench::format(", %.1f MB)", double(ten.size()) / 1e6),
                     "one pass over the bytes: " + bench::format("%.2f ms", paired.yardstick_ms),
                     bench::format("%.1fx", paired.ratio()) + bench::format(" (goal <= %.0fx)", GOAL_RATIO) +
                         bench::format(", >= %.0f MB/s", GOAL_MB_PER_S) +
                         bench::format(", 20 h / 10 h %.2f", doubled.ratio()) +
                         bench::format(" (goal about %.1f)", GOAL_GROWTH),
                     met);
}

BENCHMARK_CAPTURE(parse_track, xml, Form{"XML", &xml_track, &parse_xml})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_track, json_events, Form{"JSON events", &events_track, &parse_events})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_track, vtt, Form{".vtt", &vtt_track, &parse_vtt})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_track, srt, Form{".srt", &srt_track, &parse_srt})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tallowen
