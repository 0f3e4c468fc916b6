// Note search and the already-filed check over generated vaults of 10,000
// and 100,000 notes written by the real note writers, in English, Arabic,
// French and Spanish, warm cache. Search for a rare word of each language is
// timed in turns with ripgrep listing the files that hold it, in this
// process and as a process of its own (search_notes_once); the already-filed
// check for a video in no note in turns with reading every byte of the vault
// once on as many threads. A word in no note and three common words are
// timed alone. The vaults are generated under the build folder the first
// time this runs, when the disk has room for them.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "yardstick.h"

#include "core/parallel.h"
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

// What a vault's notes say, in one language: a few common words, made-up
// words from the language's letters for the rest, and a rare word that three
// notes hold as written (capitalised where the language has case) and that
// the search asks for as typed.
struct Language {
    const char* code;
    std::vector<std::string> common;
    std::vector<std::string> letters;
    std::string rare_written;
    std::string rare_query;
};

const std::vector<Language>& languages() {
    static const std::vector<Language> all = {
        {"en", {"the", "and", "we", "that", "it", "is", "to", "of", "you", "a"}, {}, "quetzalcoatl", "quetzalcoatl"},
        {"ar",
         {"في", "من", "على", "إلى", "أنّ", "هذا", "التي", "الذي", "مع", "كان"},
         {"ا", "ل", "ي", "م", "و", "ن", "ه", "ر", "ت", "ب", "ع", "ك", "د", "ف", "ق", "س", "ح", "ج", "ة", "َ", "ِ", "ُ", "ْ", "ّ"},
         "المُسْتَشْفَى",
         "المُسْتَشْفَى"},
        {"fr",
         {"le", "la", "de", "et", "est", "les", "l'été", "très", "où", "à"},
         {"e", "a", "s", "i", "n", "r", "t", "o", "l", "u", "d", "c", "m", "p", "é", "è", "à", "ç", "ê"},
         "Éphémère",
         "éphémère"},
        {"es",
         {"el", "la", "de", "que", "y", "en", "los", "se", "más", "está"},
         {"e", "a", "o", "s", "r", "n", "i", "d", "l", "c", "t", "u", "m", "p", "á", "é", "í", "ó", "ú", "ñ"},
         "Murciélago",
         "murciélago"},
    };
    return all;
}

constexpr const char* ABSENT_WORD = "zyzzyva";
const char* const QUERIES[] = {ABSENT_WORD, "quetzalcoatl", "we that it"};
constexpr std::uintmax_t BYTES_PER_NOTE_ESTIMATE = 24 << 10;

fs::path vault_folder(int notes, const Language& language) {
    return fs::canonical("/proc/self/exe").parent_path() / "notes-search-vaults" / language.code /
           std::to_string(notes);
}

std::string video_id(int n) {
    std::string id = "v" + std::to_string(n);
    id.resize(11, '_');
    return id;
}

std::string spoken_word(std::mt19937& random, const Language& language) {
    std::uniform_real_distribution<double> unit(0, 1);
    if (unit(random) < 0.4) return language.common[random() % language.common.size()];
    const int rank = static_cast<int>(std::pow(unit(random), 2.0) * 20000);
    if (language.letters.empty()) return "w" + std::to_string(rank);
    // The rank spelt in the language's letters, three to eight of them.
    std::string word;
    for (int n = rank + 400, length = 0; length < 3 || (n > 0 && length < 8); n /= 7, ++length)
        word += language.letters[(n * 7 + length) % language.letters.size()];
    return word;
}

// Writes the vault once; later runs reuse it.
std::string ensure_vault(int notes, const Language& language) {
    const fs::path folder = vault_folder(notes, language);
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
        t.language = language.code;
        std::string text;
        const int words = 600 + static_cast<int>(random() % 1800);
        const bool rare = n % (notes / 3) == 7;  // three notes hold the rare word
        for (int i = 0; i < words; ++i) {
            text += (rare && i == words / 2) ? language.rare_written : spoken_word(random, language);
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
        if (!write_distilled_note(folder.string(), t, markdown, "ollama", "bench", language.code,
                                  PointCounts{10, 10}))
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
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(vault)) files.push_back(entry.path());
    std::atomic<std::uintmax_t> bytes = 0;
    visit_in_order(
        files.size(), FILED_NOTE_READ_CHUNK, FILED_NOTE_READS_PER_THREAD,
        [&] {
            return [&, buffer = std::vector<char>(1 << 20)](std::size_t i) mutable {
                int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return;
                ssize_t n;
                while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) bytes += static_cast<std::uintmax_t>(n);
                ::close(fd);
            };
        },
        [](std::size_t) { return true; });
    return bytes;
}

// Runs a program straight (no shell to time with it), its output dropped;
// answers its exit status.
int run_quietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int status = -1;
    if (::posix_spawnp(&child, argv[0], &quiet, nullptr, argv.data(), environ) == 0) ::waitpid(child, &status, 0);
    ::posix_spawn_file_actions_destroy(&quiet);
    return status;
}

// rg -i -F -l <word> <vault>.
int ripgrep(const std::string& vault, const std::string& word) {
    return run_quietly({"rg", "-i", "-F", "-l", word, vault});
}

// The search as a process of its own: exits 0 when it found a hit.
int search_process(const std::string& vault, const std::string& word) {
    return run_quietly({(fs::canonical("/proc/self/exe").parent_path() / "search_notes_once").string(), vault, word});
}

void BM_SearchNotes(benchmark::State& state) {
    const std::string vault = ensure_vault(static_cast<int>(state.range(0)), languages()[0]);
    if (vault.empty()) return state.SkipWithError("no vault: too little free disk or a write failed");
    const char* query = QUERIES[state.range(1)];
    state.SetLabel(query);
    std::size_t hits = search_note_files(vault, query).size();  // warms the cache
    for (auto _ : state) benchmark::DoNotOptimize(hits = search_note_files(vault, query).size());
    state.counters["hits"] = static_cast<double>(hits);
}

// Arguments: notes, language, and 1 to time the search as a process.
void BM_SearchRareWordBesideRipgrep(benchmark::State& state) {
    const Language& language = languages()[static_cast<std::size_t>(state.range(1))];
    const bool as_process = state.range(2) != 0;
    const std::string vault = ensure_vault(static_cast<int>(state.range(0)), language);
    if (vault.empty()) return state.SkipWithError("no vault: too little free disk or a write failed");
    if (std::system("command -v rg > /dev/null 2>&1") != 0) return state.SkipWithError("ripgrep (rg) not installed");
    const std::string& word = language.rare_query;
    std::size_t hits = search_note_files(vault, word).size();  // warms the cache
    if (hits == 0) return state.SkipWithError("search did not find the rare word");
    if (ripgrep(vault, word) != 0) return state.SkipWithError("ripgrep did not find the rare word");
    if (as_process && search_process(vault, word) != 0) return state.SkipWithError("search_notes_once found nothing");
    for (auto _ : state) {
        const auto paired = alternate(
            turns(state.range(0)),
            [&] {
                if (as_process)
                    benchmark::DoNotOptimize(search_process(vault, word));
                else
                    benchmark::DoNotOptimize(hits = search_note_files(vault, word).size());
            },
            [&] { benchmark::DoNotOptimize(ripgrep(vault, word)); });
        report_ratio(state,
                     std::string(as_process ? "search_notes as a process" : "search_notes") + ", rare word " +
                         language.code + " \"" + word + "\", " + notes_label(state.range(0)) + " notes (warm)",
                     as_process ? "rg -i -F -l process" : "rg -i -F -l", paired, 1.0);
    }
    state.counters["hits"] = static_cast<double>(hits);
}

void BM_FiledNoteAbsentBesideReadingEveryByte(benchmark::State& state) {
    const std::string vault = ensure_vault(static_cast<int>(state.range(0)), languages()[0]);
    if (vault.empty()) return state.SkipWithError("no vault: too little free disk or a write failed");
    const std::string absent = video_id(-1);
    bool found = find_video_note(vault, absent, false).has_value();  // warms the cache
    if (found) return state.SkipWithError("the absent video was found");
    std::uintmax_t bytes = read_every_byte(vault);
    const std::string threads = std::to_string(scan_threads(static_cast<std::size_t>(state.range(0)), FILED_NOTE_READS_PER_THREAD));
    for (auto _ : state) {
        const auto paired = alternate(
            turns(state.range(0)),
            [&] { benchmark::DoNotOptimize(found = find_video_note(vault, absent, false).has_value()); },
            [&] { benchmark::DoNotOptimize(bytes = read_every_byte(vault)); });
        report_ratio(state,
                     "filed_note, video not filed, " + notes_label(state.range(0)) + " notes, " + threads + " threads",
                     "reading every byte on " + threads + " threads", paired, 0.5);
    }
    if (found) return state.SkipWithError("the absent video was found");
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(BM_SearchRareWordBesideRipgrep)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2, 3}, {0}})
    ->ArgsProduct({{100000}, {0, 1, 2, 3}, {1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiledNoteAbsentBesideReadingEveryByte)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNotes)->ArgsProduct({{10000, 100000}, {0, 2}})->Unit(benchmark::kMillisecond);

}  // namespace
