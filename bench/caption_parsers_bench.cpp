// How fast a ten-hour caption track parses in each form the program reads,
// next to a plain pass over the same bytes. `make bench` runs it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "captions/caption_file.h"
#include "captions/timed_text.h"

namespace tallowen {
namespace {

constexpr std::uint64_t TEN_HOURS_MS = 10ull * 3600 * 1000;
constexpr std::uint64_t CUE_MS = 2800;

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

const std::string& xml_track() {
    static const std::string track = [] {
        std::string out = R"(<?xml version="1.0" encoding="utf-8" ?><timedtext format="3"><body>)";
        for (std::uint64_t t = 0, n = 0; t < TEN_HOURS_MS; t += CUE_MS, ++n)
            out += "<p t=\"" + std::to_string(t) + "\" d=\"" + std::to_string(CUE_MS) + "\">" + escape_xml(words(n)) +
                   "</p>\n";
        return out + "</body></timedtext>";
    }();
    return track;
}

const std::string& events_track() {
    static const std::string track = [] {
        std::string out = R"({"wireMagic":"pb3","events":[)";
        for (std::uint64_t t = 0, n = 0; t < TEN_HOURS_MS; t += CUE_MS, ++n) {
            if (n > 0) out += ",\n";
            out += R"({"tStartMs":)" + std::to_string(t) + R"(,"dDurationMs":)" + std::to_string(CUE_MS) +
                   R"(,"wWinId":1,"segs":[{"utf8":")" + words(n) + R"("},{"utf8":" ok","tOffsetMs":400}]})";
        }
        return out + "]}";
    }();
    return track;
}

const std::string& vtt_track() {
    static const std::string track = [] {
        std::string out = "WEBVTT\nKind: captions\nLanguage: en\n\n";
        for (std::uint64_t t = 0, n = 0; t < TEN_HOURS_MS; t += CUE_MS, ++n)
            out += clock(t, '.') + " --> " + clock(t + CUE_MS, '.') + " align:start position:0%\n<c>" + words(n) +
                   "</c>\n\n";
        return out;
    }();
    return track;
}

const std::string& srt_track() {
    static const std::string track = [] {
        std::string out;
        for (std::uint64_t t = 0, n = 0; t < TEN_HOURS_MS; t += CUE_MS, ++n)
            out += std::to_string(n + 1) + "\r\n" + clock(t, ',') + " --> " + clock(t + CUE_MS, ',') + "\r\n" +
                   words(n) + "\r\n\r\n";
        return out;
    }();
    return track;
}

using Track = const std::string& (*)();

void count_segments(benchmark::State& state, std::size_t segments, const std::string& track) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(track.size()));
    state.counters["MB"] = double(track.size()) / 1e6;
    state.counters["segments"] = double(segments);
}

// The floor: one pass over the bytes, touching each.
void read_bytes(benchmark::State& state, Track make) {
    const std::string& track = make();
    std::size_t lines = 0;
    for (auto _ : state) {
        lines = std::size_t(std::count(track.begin(), track.end(), '\n'));
        benchmark::DoNotOptimize(lines);
    }
    count_segments(state, 0, track);
}

void parse_xml(benchmark::State& state) {
    std::size_t segments = 0;
    for (auto _ : state) {
        auto parsed = parse_timedtext_xml(xml_track());
        segments = parsed.size();
        benchmark::DoNotOptimize(parsed);
    }
    count_segments(state, segments, xml_track());
}

void parse_events(benchmark::State& state) {
    std::size_t segments = 0;
    for (auto _ : state) {
        auto parsed = parse_caption_events_json(events_track());
        segments = parsed ? parsed->size() : 0;
        benchmark::DoNotOptimize(parsed);
    }
    count_segments(state, segments, events_track());
}

void parse_file(benchmark::State& state, const char* name, Track make) {
    std::size_t segments = 0;
    for (auto _ : state) {
        auto parsed = parse_caption_file(name, make());
        segments = parsed ? parsed->transcript.segments.size() : 0;
        benchmark::DoNotOptimize(parsed);
    }
    count_segments(state, segments, make());
}

BENCHMARK_CAPTURE(read_bytes, xml, &xml_track)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_xml)->Name("parse/xml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_bytes, json_events, &events_track)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_events)->Name("parse/json_events")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_bytes, vtt, &vtt_track)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_file, vtt, "ten-hours.vtt", &vtt_track)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_bytes, srt, &srt_track)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_file, srt, "ten-hours.srt", &srt_track)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tallowen
