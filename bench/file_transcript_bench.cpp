// Filing a dropped caption file of the hostile shape: 20 MiB of paragraphs
// one letter long, millions of them. Goal: two seconds and 200 MB at most,
// next to one pass over the bytes; the memory is the peak growth of a
// child process that files the text once.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/config.h"
#include "queue/queue.h"
#include "queue/queue_commands.h"
#include "yardstick.h"

namespace tallowen {
namespace {

constexpr std::size_t TEXT_BYTES = 20u << 20;

std::filesystem::path bench_vault() {
    static const std::filesystem::path vault = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tallowen-bench-XXXXXX").string();
        ::mkdtemp(pattern.data());
        ::setenv("TALLOWEN_HOME", pattern.c_str(), 1);
        const std::filesystem::path folder = std::filesystem::path(pattern) / "Vault";
        (void)rewrite_config([&](AppConfig& config) -> std::expected<void, KeyedText> {
            config.vault_dir = folder.string();
            return {};
        });
        return folder;
    }();
    return vault;
}

const std::string& one_letter_paragraphs() {
    static const std::string text = [] {
        std::string out;
        out.reserve(TEXT_BYTES);
        for (std::size_t n = 0; out.size() + 3 <= TEXT_BYTES; ++n) {
            out += static_cast<char>('a' + n % 26);
            out += "\n\n";
        }
        return out;
    }();
    return text;
}

// Kilobytes of a line of /proc/self/status ("VmHWM:", "VmRSS:").
long status_kb(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    return -1;
}

// How far the resident size of a fresh child rises above where it started
// while it files the text once, in MB; negative when it cannot be told.
double peak_growth_mb(const std::string& text) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        // "5" resets the peak to the size of the moment.
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const long before = status_kb("VmRSS:");
        {
            Queue queue;
            benchmark::DoNotOptimize(file_transcript(queue, "letters.txt", text));
        }
        const double grown = static_cast<double>(status_kb("VmHWM:") - before) / 1024.0;
        (void)!::write(pipe_ends[1], &grown, sizeof grown);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    double grown = -1;
    if (child < 0 || ::read(pipe_ends[0], &grown, sizeof grown) != sizeof grown) grown = -1;
    ::close(pipe_ends[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return grown;
}

void BM_FileTranscriptOneLetterParagraphs(benchmark::State& state) {
    const auto vault = bench_vault();
    const std::string& text = one_letter_paragraphs();
    Queue queue;
    bench::Paired paired;
    std::uint64_t sum = 0;
    bool filed = true;
    for (auto _ : state) {
        paired = bench::alternate(
            5, [&] { filed = filed && file_transcript(queue, "letters.txt", text).has_value(); },
            [&] {
                for (char c : text) sum += static_cast<unsigned char>(c);
                benchmark::DoNotOptimize(sum);
            });
    }
    const double peak_mb = peak_growth_mb(text);
    std::filesystem::remove_all(vault.parent_path());  // the whole per-user folder
    if (!filed) return state.SkipWithError("the text was not filed");
    state.counters["ms"] = paired.subject_ms;
    state.counters["yardstick_ms"] = paired.yardstick_ms;
    state.counters["ratio"] = paired.ratio();
    state.counters["peak_MB"] = peak_mb;
    bench::table_row("file_transcript, 20 MiB of one-letter paragraphs",
                     bench::format("%.0f ms", paired.subject_ms) + ", peak " + bench::format("%.0f MB", peak_mb),
                     "one pass over the bytes: " + bench::format("%.2f ms", paired.yardstick_ms) + " (" +
                         bench::format("%.0fx", paired.ratio()) + ")",
                     "<= 2000 ms, <= 200 MB",
                     filed && paired.subject_ms <= 2000 && peak_mb >= 0 && peak_mb <= 200);
}

BENCHMARK(BM_FileTranscriptOneLetterParagraphs)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tallowen
