// Note search and the already-filed check over generated vaults of 10,000
// and 100,000 notes written by the real note writers, warm cache. Search for
// a rare word is timed in turns with ripgrep listing the files that hold it;
// the already-filed check for a video in no note in turns with reading every
// byte of the vault once. A word in no note and three common words are timed
// alone. The vaults are generated under the build folder the first time
// this runs, when the disk has room for them.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "yardstick.h"

#include "notes/captions_note.h"
#include "notes/filed_notes.h"
#include "notes/distilled_note.h"
#include "notes/note_format.h"
#include "notes/note_search.h"

namespace {

using namespace tallowen;
using bench::alternate;
using bench::report_ratio;
namespace fs = std::filesystem;

constexpr const char* RARE_WORD = "quetzalcoatl";
constexpr const char* ABSENT_WORD = "zyzzyva";
const char* const QUERIES[] = {ABSENT_WORD, RARE_WORD, "we that it"};
constexpr std::uintmax_t BYTES_PER_NOTE_ESTIMATE = 24 << 10;

fs::path vault_folder(int notes) {
    return fs::canonical("/proc/self/exe").parent_path() / "notes-search-vaults" / std::to_string(notes);
}

std::string video_id(int n) {
    std::string id = "v" + std::to_string(n);
    id.resize(11, '_');
    return id;
}

std::string spoken_word(std::mt19937& random) {
    static const char* COMMON[] = {"the", "and", "we", "that", "it", "is", "to", "of", "you", "a"};
    std::uniform_real_distribution<double> unit(0, 1);
    if (unit(random) < 0.4) return COMMON[random() % 10];
    return "w" + std::to_string(static_cast<int>(std::pow(unit(random), 2.0) * 20000));
}

// Writes the vault once; later runs reuse it.
std::string ensure_vault(int notes) {
    const fs::path folder = vault_folder(notes);
    const fs::path done = folder / ".generated";
    if (fs::exists(done)) return folder.string();

    struct statvfs disk {};
    fs::create_directories(folder.parent_path());
    if (::statvfs(folder.parent_path().c_str(), &disk) != 0) return {};
    const std::uintmax_t free_bytes = static_cast<std::uintmax_t>(disk.f_bavail) * disk.f_frsize;
    const std::uintmax_t needed = static_cast<std::uintmax_t>(notes) * BYTES_PER_NOTE_ESTIMATE * 2 + (512u << 20);
    if (free_bytes < needed) return {};

    fs::remove_all(folder);
    std::mt19937 random(static_cast<unsigned>(notes));
    for (int n = 0; n < notes; ++n) {
        Transcript t;
        t.video_id = video_id(n);
        t.title = "Generated talk " + std::to_string(n);
        t.channel = "Bench";
        t.language = "en";
        std::string text;
        const int words = 600 + static_cast<int>(random() % 1800);
        const bool rare = n % (notes / 3) == 7;  // three notes hold the rare word
        for (int i = 0; i < words; ++i) {
            text += (rare && i == words / 2) ? std::string(RARE_WORD) : spoken_word(random);
            text += i % 11 == 10 ? ". " : " ";
            if (i % 10 == 9) {
                t.segments.push_back({static_cast<std::uint64_t>(i) * 400, text});
                text.clear();
            }
        }
        if (n % 10 < 7) {
            if (!write_captions_note(folder.string(), t)) return {};
            continue;
        }
        std::string markdown = "# " + t.title + "\n\nA generated summary.\n\n## Key claims\n";
        for (int p = 0; p < 10; ++p) {
            const Segment& s = t.segments[random() % t.segments.size()];
            markdown += "- Point " + std::to_string(p) + " " + markdown_time_link(t.video_id, s.start_ms) + "\n  > \"" +
                        s.text + "\"\n";
        }
        if (!write_distilled_note(folder.string(), t, markdown, "ollama", "bench", "en", PointCounts{10, 10}))
            return {};
    }
    std::ofstream(done) << notes;
    return folder.string();
}

// "10k" for 10000.
std::string notes_label(std::int64_t notes) {
    return notes % 1000 == 0 ? std::to_string(notes / 1000) + "k" : std::to_string(notes);
}

// Fewer turns where each is long.
int turns(std::int64_t notes) { return notes >= 100000 ? 9 : 21; }

std::uintmax_t read_every_byte(const std::string& vault) {
    static std::vector<char> buffer(1 << 20);
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(vault)) {
        int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) bytes += static_cast<std::uintmax_t>(n);
        ::close(fd);
    }
    return bytes;
}

// rg -i -F -l <rare word> <vault>, started straight (no shell to time
// with it), its output dropped; answers its exit status.
int ripgrep(const std::string& vault) {
    const char* const argv[] = {"rg", "-i", "-F", "-l", RARE_WORD, vault.c_str(), nullptr};
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int status = -1;
    if (::posix_spawnp(&child, "rg", &quiet, nullptr, const_cast<char* const*>(argv), environ) == 0)
        ::waitpid(child, &status, 0);
    ::posix_spawn_file_actions_destroy(&quiet);
    return status;
}

void BM_SearchNotes(benchmark::State& state) {
    const std::string vault = ensure_vault(static_cast<int>(state.range(0)));
    if (vault.empty()) return state.SkipWithError("no vault: too little free disk or a write failed");
    const char* query = QUERIES[state.range(1)];
    state.SetLabel(query);
    std::size_t hits = search_note_files(vault, query).size();  // warms the cache
    for (auto _ : state) benchmark::DoNotOptimize(hits = search_note_files(vault, query).size());
    state.counters["hits"] = static_cast<double>(hits);
}

void BM_SearchRareWordBesideRipgrep(benchmark::State& state) {
    const std::string vault = ensure_vault(static_cast<int>(state.range(0)));
    if (vault.empty()) return state.SkipWithError("no vault: too little free disk or a write failed");
    if (std::system("command -v rg > /dev/null 2>&1") != 0) return state.SkipWithError("ripgrep (rg) not installed");
    std::size_t hits = search_note_files(vault, RARE_WORD).size();  // warms the cache
    if (ripgrep(vault) != 0) return state.SkipWithError("ripgrep did not find the rare word");
    for (auto _ : state) {
        const auto paired = alternate(
            turns(state.range(0)),
            [&] { benchmark::DoNotOptimize(hits = search_note_files(vault, RARE_WORD).size()); },
            [&] { benchmark::DoNotOptimize(ripgrep(vault)); });
        report_ratio(state, "search_notes, rare word, " + notes_label(state.range(0)) + " notes (warm)", "rg -i -F -l",
                     paired, 1.0);
    }
    state.counters["hits"] = static_cast<double>(hits);
}

void BM_FiledNoteAbsentBesideReadingEveryByte(benchmark::State& state) {
    const std::string vault = ensure_vault(static_cast<int>(state.range(0)));
    if (vault.empty()) return state.SkipWithError("no vault: too little free disk or a write failed");
    const std::string absent = video_id(-1);
    bool found = find_video_note(vault, absent, false).has_value();  // warms the cache
    if (found) return state.SkipWithError("the absent video was found");
    std::uintmax_t bytes = read_every_byte(vault);
    for (auto _ : state) {
        const auto paired = alternate(
            turns(state.range(0)),
            [&] { benchmark::DoNotOptimize(found = find_video_note(vault, absent, false).has_value()); },
            [&] { benchmark::DoNotOptimize(bytes = read_every_byte(vault)); });
        report_ratio(state, "filed_note, video not filed, " + notes_label(state.range(0)) + " notes",
                     "reading every byte", paired, 0.35);
    }
    if (found) return state.SkipWithError("the absent video was found");
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(BM_SearchRareWordBesideRipgrep)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiledNoteAbsentBesideReadingEveryByte)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNotes)->ArgsProduct({{10000, 100000}, {0, 2}})->Unit(benchmark::kMillisecond);

}  // namespace
