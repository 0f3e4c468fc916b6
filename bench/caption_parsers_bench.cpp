// How fast a ten-hour caption track parses in each form the program reads,
// in English, Arabic and Japanese, next to a memchr pass over the same bytes
// timed in the same run, and how the time grows when the track doubles to
// twenty hours. `make bench` runs it.
//
// The program parses a track in a process whose heap has not grown to fit
// one yet, and there most of the time goes on the kernel handing over fresh
// pages for the segments. So each parse is timed as the first one in a
// process of its own: the benchmark writes the tracks to files and starts
// itself again to read and parse one, several times over, and takes the
// median. Beside each form stands its floor, timed the same way: building
// only the segments the parse gives, from texts whose places are already
// known. And the same parse once more in each of those processes, with the
// heap already grown by the first: the parser's own speed, without the
// kernel's share.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "captions/caption_file.h"
#include "captions/timed_text.h"
#include "support/caption_tracks.h"
#include "yardstick.h"

extern char** environ;

namespace tallowen {
namespace {

// Fresh processes per track and per floor; the median counts.
constexpr int PROCESSES = 7;
// memchr passes per process, before the parse; the median counts.
constexpr int PASSES = 5;
constexpr const char* CHILD_ENV = "TALLOWEN_CAPTION_BENCH_CHILD";

// The goals: at least this many MB/s, at most this many times a memchr pass
// over the bytes, and about twice the time for twice the track.
constexpr double GOAL_MB_PER_S = 150;
constexpr double GOAL_RATIO = 10;
constexpr double GOAL_GROWTH = 2.0;
constexpr double GROWTH_SLACK = 0.3;

using Segments = std::vector<Segment>;

Segments parse_xml(const std::string& track) { return parse_timedtext_xml(track); }

Segments parse_events(const std::string& track) {
    auto parsed = parse_caption_events_json(track);
    return parsed ? std::move(*parsed) : Segments();
}

Segments parse_vtt(const std::string& track) {
    auto parsed = parse_caption_file("ten-hours.vtt", track);
    return parsed ? std::move(parsed->transcript.segments) : Segments();
}

Segments parse_srt(const std::string& track) {
    auto parsed = parse_caption_file("ten-hours.srt", track);
    return parsed ? std::move(parsed->transcript.segments) : Segments();
}

struct Form {
    const char* name;
    std::string (*track)(const testing::TrackLanguage& language, std::uint64_t duration_ms);
    Segments (*parse)(const std::string& track);
};

constexpr Form FORMS[] = {
    {"XML", &testing::xml_track, &parse_xml},
    {"JSON events", &testing::events_track, &parse_events},
    {".vtt", &testing::vtt_track, &parse_vtt},
    {".srt", &testing::srt_track, &parse_srt},
};

// The yardstick: the lines of the bytes counted with memchr, the least any
// line-based reader does.
std::size_t memchr_pass(const std::string& track) {
    std::size_t lines = 0;
    const char* at = track.data();
    const char* const end = at + track.size();
    while ((at = static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at))))) {
        ++lines;
        ++at;
    }
    return lines;
}

// Read in one block the size of the file, as the program reads a track: a
// block that large is mapped on its own and leaves the heap as it was.
std::string read_whole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(std::filesystem::file_size(path), '\0');
    in.read(text.data(), std::streamsize(text.size()));
    return text;
}

// "parse <form index> <track file>": the memchr passes, then the first
// parse of this process, then a second once the first's segments are freed;
// prints "<parse ms> <memchr ms> <segments> <second parse ms>".
int parse_in_this_process(int form_index, const char* path) {
    const std::string track = read_whole(path);
    std::vector<double> passes;
    for (int pass = 0; pass < PASSES; ++pass)
        passes.push_back(bench::time_ms([&] { benchmark::DoNotOptimize(memchr_pass(track)); }));
    Segments segments;
    const double ms = bench::time_ms([&] { segments = FORMS[form_index].parse(track); });
    const std::size_t count = segments.size();
    segments = {};
    const double again_ms = bench::time_ms([&] { segments = FORMS[form_index].parse(track); });
    std::printf("%f %f %zu %f\n", ms, bench::median(std::move(passes)), count, again_ms);
    return 0;
}

// "floor <texts file>": the texts of a parse's segments, one a line; builds
// those segments from them as the first work of this process; prints
// "<ms> 0 <segments>".
int floor_in_this_process(const char* path) {
    const std::string texts = read_whole(path);
    std::vector<std::string_view> lines;
    lines.reserve(texts.size() / 8);  // a block of its own too
    for (std::size_t pos = 0; pos < texts.size();) {
        const std::size_t end = texts.find('\n', pos);
        lines.push_back(std::string_view(texts).substr(pos, end - pos));
        pos = end + 1;
    }
    Segments segments;
    const double ms = bench::time_ms([&] {
        segments.reserve(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) segments.push_back({i, std::string(lines[i])});
    });
    benchmark::DoNotOptimize(segments.data());
    std::printf("%f 0 %zu\n", ms, segments.size());
    return 0;
}

int time_in_this_process(const char* what) {
    char mode[16], path[4096];
    int form_index = 0;
    if (std::sscanf(what, "%15s %d %4095s", mode, &form_index, path) != 3) return 2;
    return std::strcmp(mode, "floor") == 0 ? floor_in_this_process(path) : parse_in_this_process(form_index, path);
}

std::filesystem::path write_file(const std::string& text, const std::string& name) {
    const auto path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    return path;
}

// What one fresh process measured.
struct Timing {
    double ms = 0, yardstick_ms = 0;
    std::size_t segments = 0;
    double again_ms = 0;
};

// Runs this benchmark again on `what` (see time_in_this_process) and reads
// what it measured.
Timing time_in_fresh_process(const std::string& what) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string setting = std::string(CHILD_ENV) + "=" + what;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(setting.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(self.c_str()), nullptr};

    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Timing timing;
    if (spawned == 0) {
        std::string answer;
        char buffer[256];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, std::size_t(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::sscanf(answer.c_str(), "%lf %lf %zu %lf", &timing.ms, &timing.yardstick_ms, &timing.segments,
                    &timing.again_ms);
    }
    ::close(out[0]);
    return timing;
}

// The texts of the segments, one a line (a segment's text holds no line feed).
std::string segment_texts(const Segments& segments) {
    std::string texts;
    for (const auto& segment : segments) texts.append(segment.text).append(1, '\n');
    return texts;
}

double mb_per_s(std::size_t bytes, double ms) { return ms > 0 ? double(bytes) / 1e6 / (ms / 1000) : 0; }

void parse_track(benchmark::State& state, int form_index, const testing::TrackLanguage& language) {
    const Form& form = FORMS[form_index];
    const std::string ten = form.track(language, 10 * testing::HOUR_MS);
    const std::string name = std::string("tallowen-caption-bench-") + language.name + "-" + std::to_string(form_index);
    const auto ten_path = write_file(ten, name + "-10h");
    const auto twenty_path = write_file(form.track(language, 20 * testing::HOUR_MS), name + "-20h");
    const auto texts_path = write_file(segment_texts(form.parse(ten)), name + "-texts");
    const std::string index = " " + std::to_string(form_index) + " ";
    std::vector<double> ms, yardstick_ms, twenty_ms, floor_ms, again_ms;
    std::size_t segments = 0;
    for (auto _ : state) {
        for (int run = 0; run < PROCESSES; ++run) {
            const Timing parsed = time_in_fresh_process("parse" + index + ten_path.string());
            ms.push_back(parsed.ms);
            yardstick_ms.push_back(parsed.yardstick_ms);
            again_ms.push_back(parsed.again_ms);
            segments = parsed.segments;
            twenty_ms.push_back(time_in_fresh_process("parse" + index + twenty_path.string()).ms);
            floor_ms.push_back(time_in_fresh_process("floor" + index + texts_path.string()).ms);
        }
    }
    for (const auto& path : {ten_path, twenty_path, texts_path}) std::filesystem::remove(path);

    const double parse = bench::median(ms), yardstick = bench::median(yardstick_ms);
    const double floor = bench::median(floor_ms), growth = parse > 0 ? bench::median(twenty_ms) / parse : 0;
    const double ratio = yardstick > 0 ? parse / yardstick : 0;
    const double again = bench::median(again_ms), again_ratio = yardstick > 0 ? again / yardstick : 0;
    const double floor_ratio = yardstick > 0 ? floor / yardstick : 0;
    state.counters["MB"] = double(ten.size()) / 1e6;
    state.counters["segments"] = double(segments);
    state.counters["MB_per_s"] = mb_per_s(ten.size(), parse);
    state.counters["ms"] = parse;
    state.counters["yardstick_ms"] = yardstick;
    state.counters["ratio"] = ratio;
    state.counters["growth"] = growth;
    state.counters["floor_ms"] = floor;
    state.counters["again_ms"] = again;
    const bool met = segments > 0 && mb_per_s(ten.size(), parse) >= GOAL_MB_PER_S && ratio <= GOAL_RATIO &&
                     growth <= GOAL_GROWTH + GROWTH_SLACK;
    const std::string what = std::string(form.name) + ", " + language.name;
    const std::string yardstick_text = "memchr pass over the bytes: " + bench::format("%.2f ms", yardstick);
    bench::table_row("caption parsing, 10-hour track, fresh process: " + what,
                     bench::format("%.0f MB/s", mb_per_s(ten.size(), parse)) + bench::format(" (%.2f ms", parse) +
                         bench::format(", %.1f MB)", double(ten.size()) / 1e6),
                     yardstick_text,
                     bench::format("%.1fx", ratio) + bench::format(" (goal <= %.0fx)", GOAL_RATIO) +
                         bench::format(", >= %.0f MB/s", GOAL_MB_PER_S) + bench::format(", 20 h / 10 h %.2f", growth) +
                         bench::format(" (goal about %.1f)", GOAL_GROWTH),
                     met);
    bench::table_row("its floor, fresh process: only the segments built, from texts already found: " + what,
                     bench::format("%.2f ms", floor) + bench::format(" (%.0f MB/s of track)", mb_per_s(ten.size(), floor)),
                     yardstick_text, bench::format("%.1fx", floor_ratio) + " (shown for the parse above)", "-");
    bench::table_row("the same parse again in that process, heap grown: " + what,
                     bench::format("%.0f MB/s", mb_per_s(ten.size(), again)) + bench::format(" (%.2f ms)", again),
                     yardstick_text, bench::format("%.1fx", again_ratio) + " (shown for the parse above)", "-");
}

}  // namespace
}  // namespace tallowen

int main(int argc, char** argv) {
    using namespace tallowen;
    if (const char* what = std::getenv(CHILD_ENV)) return time_in_this_process(what);
    for (const auto& language : testing::TRACK_LANGUAGES)
        for (int form = 0; form < int(std::size(FORMS)); ++form)
            benchmark::RegisterBenchmark(
                (std::string("parse_track/") + FORMS[form].name + "/" + language.name).c_str(),
                [form, &language](benchmark::State& state) { parse_track(state, form, language); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
