// How fast a ten-hour caption track parses in each form the program reads,
// in English, Arabic and Japanese, next to a memchr pass over the same bytes
// timed in the same run, and how the time grows when the track doubles to
// twenty hours. `make bench` runs it.
//
// The program parses a track in a process whose heap has not grown to fit
// one yet, so each form and language is timed in a fresh process: the
// benchmark writes the tracks to files and starts itself again to read and
// parse them.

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

#include "captions/caption_file.h"
#include "captions/timed_text.h"
#include "support/caption_tracks.h"
#include "yardstick.h"

extern char** environ;

namespace tallowen {
namespace {

constexpr int RUNS = 15;
constexpr const char* CHILD_ENV = "TALLOWEN_CAPTION_BENCH_TRACKS";

// The goals: at least this many MB/s, at most this many times a memchr pass
// over the bytes, and about twice the time for twice the track.
constexpr double GOAL_MB_PER_S = 150;
constexpr double GOAL_RATIO = 10;
constexpr double GOAL_GROWTH = 2.0;
constexpr double GROWTH_SLACK = 0.3;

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
    std::string (*track)(const testing::TrackLanguage& language, std::uint64_t duration_ms);
    std::size_t (*parse)(const std::string& track);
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

// What the fresh process measured.
struct Timing {
    double ms = 0, yardstick_ms = 0, growth = 0;
    std::size_t segments = 0;
};

std::string read_whole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(std::filesystem::file_size(path), '\0');
    in.read(text.data(), std::streamsize(text.size()));
    return text;
}

// The fresh process: "<form index> <ten-hour file> <twenty-hour file>" in
// CHILD_ENV; prints a Timing.
int time_in_this_process(const char* tracks) {
    int form_index = 0;
    char ten_path[4096], twenty_path[4096];
    if (std::sscanf(tracks, "%d %4095s %4095s", &form_index, ten_path, twenty_path) != 3) return 2;
    const Form& form = FORMS[form_index];
    const std::string ten = read_whole(ten_path), twenty = read_whole(twenty_path);
    const auto parse = [&](const std::string& track) { return [&] { benchmark::DoNotOptimize(form.parse(track)); }; };
    const auto pass = [&] { benchmark::DoNotOptimize(memchr_pass(ten)); };
    const bench::Paired paired = bench::alternate(RUNS, parse(ten), pass);
    const bench::Paired doubled = bench::alternate(RUNS, parse(twenty), parse(ten));
    std::printf("%f %f %f %zu\n", paired.subject_ms, paired.yardstick_ms, doubled.ratio(), form.parse(ten));
    return 0;
}

std::filesystem::path write_track(const std::string& text, const std::string& name) {
    const auto path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    return path;
}

// Runs this benchmark again on the two tracks and reads what it measured.
Timing time_in_fresh_process(int form_index, const std::filesystem::path& ten, const std::filesystem::path& twenty) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string tracks = std::string(CHILD_ENV) + "=" + std::to_string(form_index) + " " + ten.string() + " " +
                               twenty.string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(tracks.c_str()));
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
        std::sscanf(answer.c_str(), "%lf %lf %lf %zu", &timing.ms, &timing.yardstick_ms, &timing.growth,
                    &timing.segments);
    }
    ::close(out[0]);
    return timing;
}

void parse_track(benchmark::State& state, int form_index, const testing::TrackLanguage& language) {
    const Form& form = FORMS[form_index];
    const std::string ten = form.track(language, 10 * testing::HOUR_MS);
    const std::string name = std::string("tallowen-caption-bench-") + language.name + "-" + std::to_string(form_index);
    const auto ten_path = write_track(ten, name + "-10h");
    const auto twenty_path = write_track(form.track(language, 20 * testing::HOUR_MS), name + "-20h");
    Timing timing;
    for (auto _ : state) timing = time_in_fresh_process(form_index, ten_path, twenty_path);
    std::filesystem::remove(ten_path);
    std::filesystem::remove(twenty_path);

    const double ratio = timing.yardstick_ms > 0 ? timing.ms / timing.yardstick_ms : 0;
    const double mb_per_s = timing.ms > 0 ? double(ten.size()) / 1e6 / (timing.ms / 1000) : 0;
    state.counters["MB"] = double(ten.size()) / 1e6;
    state.counters["segments"] = double(timing.segments);
    state.counters["MB_per_s"] = mb_per_s;
    state.counters["ms"] = timing.ms;
    state.counters["yardstick_ms"] = timing.yardstick_ms;
    state.counters["ratio"] = ratio;
    state.counters["growth"] = timing.growth;
    const bool met = timing.segments > 0 && mb_per_s >= GOAL_MB_PER_S && ratio <= GOAL_RATIO &&
                     timing.growth <= GOAL_GROWTH + GROWTH_SLACK;
    bench::table_row(std::string("caption parsing, 10-hour track, fresh process: ") + form.name + ", " + language.name,
                     bench::format("%.0f MB/s", mb_per_s) + bench::format(" (%.2f ms", timing.ms) +
                         bench::format(", %.1f MB)", double(ten.size()) / 1e6),
                     "memchr pass over the bytes: " + bench::format("%.2f ms", timing.yardstick_ms),
                     bench::format("%.1fx", ratio) + bench::format(" (goal <= %.0fx)", GOAL_RATIO) +
                         bench::format(", >= %.0f MB/s", GOAL_MB_PER_S) +
                         bench::format(", 20 h / 10 h %.2f", timing.growth) +
                         bench::format(" (goal about %.1f)", GOAL_GROWTH),
                     met);
}

}  // namespace
}  // namespace tallowen

int main(int argc, char** argv) {
    using namespace tallowen;
    if (const char* tracks = std::getenv(CHILD_ENV)) return time_in_this_process(tracks);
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
