// The distill job after the provider has answered: the clean-up of the
// reply, linking its 60 points to a two-hour transcript and filing the note.
// Once on its own, and once inside the whole job against a fake provider on
// 127.0.0.1 that answers at once, where it is reported as the time from the
// provider's answer to the filed note and its share of the job.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "distill/distill.h"
#include "distill/scrub.h"
#include "notes/distilled_note.h"
#include "notes/link_source_words.h"
#include "support/fake_provider.h"
#include "support/fixtures.h"

namespace {

using namespace tallowen;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t TWO_HOURS_MS = 2ull * 3600 * 1000;
constexpr std::uint64_t CUE_MS = 3000;
constexpr std::size_t POINTS = 60;
const NoteLanguagePlan PLAN{"en", std::nullopt};

struct Job {
    Transcript transcript;
    std::string reply;  // the provider's Markdown
};

std::string word(std::mt19937& random) {
    static const char* COMMON[] = {"the", "and", "a", "to", "of", "is", "it", "that", "we", "you"};
    std::uniform_int_distribution<int> pick(0, 99);
    if (pick(random) < 35) return COMMON[random() % 10];
    return "w" + std::to_string(random() % 6000);
}

// About 8 words every 3 seconds for two hours, and a note in the form the
// prompt asks for: 60 points quoting the captions, a few disclaimers to drop.
const Job& job() {
    static const Job made = [] {
        std::mt19937 random(2);
        Job j;
        j.transcript.video_id = "dQw4w9WgXcQ";
        j.transcript.title = "Two hours of weaving";
        j.transcript.channel = "Brisklane Studio";
        j.transcript.length_seconds = TWO_HOURS_MS / 1000;
        j.transcript.language = "en";
        for (std::uint64_t t = 0; t < TWO_HOURS_MS; t += CUE_MS) {
            std::string line;
            for (int w = 0; w < 8; ++w) line += (w ? " " : "") + word(random);
            j.transcript.segments.push_back({t, line});
        }
        j.reply = "# Two hours of weaving\n\nAs an AI language model, I summarise. The loom is set up and used.\n\n"
                  "## Key claims\n";
        const auto& segments = j.transcript.segments;
        for (std::size_t p = 0; p < POINTS; ++p) {
            const auto& segment = segments[random() % segments.size()];
            j.reply += "- Point " + std::to_string(p) + " costs " + std::to_string(p * 3) +
                       " threads || QUOTE: " + segment.text + "\n";
            if (p == 40) j.reply += "\n## Key numbers\n";
        }
        j.reply += "\n## Worth revisiting\n- I am an AI, so I cannot rewatch it. The ending.\n";
        return j;
    }();
    return made;
}

// The steps after the answer; the note is removed again, so every
// iteration files under the same name.
void file_answer(const std::filesystem::path& vault, std::string_view note_text) {
    const LinkedNote linked = link_source_words(note_text, job().transcript, "en");
    auto path = write_distilled_note(vault.string(), job().transcript, linked.markdown, "anthropic", "claude-haiku-5-5",
                                     note_language_text(PLAN),
                                     PointCounts{linked.source_words.found, linked.source_words.total});
    if (!path) throw std::runtime_error(path.error().key());
    std::filesystem::remove(*path);
}

void BM_AnswerToNote(benchmark::State& state) {
    const testing::TempDir vault;
    for (auto _ : state) file_answer(vault.path(), scrub_reply(job().reply));
    state.counters["segments"] = static_cast<double>(job().transcript.segments.size());
    state.counters["points"] = static_cast<double>(POINTS);
}

// The whole request against a provider that answers at once, then the same
// steps; the fake notes when its answer leaves.
void BM_WholeJobAnswerShare(benchmark::State& state) {
    const testing::TempDir vault;
    std::atomic<Clock::rep> answered{0};
    testing::FakeProvider fake;
    const std::string body = Json{{"content", Json::array({{{"type", "text"}, {"text", job().reply}}})}}.dump();
    fake.on("POST", "/v1/messages", [&](const testing::ProviderRequest&) {
        answered = Clock::now().time_since_epoch().count();
        // A type the fake does not compress: its own compression would count as the client's time.
        testing::ProviderReply reply = testing::ProviderReply::json(200, body);
        reply.content_type = "application/x-json";
        return reply;
    });
    fake.start();
    ProviderOptions options;
    options.client = fake.client_options();

    double whole = 0;
    double after_answer = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto note = distill_transcript(Provider::anthropic, "sk-bench", "claude-haiku-5-5", job().transcript, PLAN,
                                       options);
        if (!note) throw std::runtime_error(note.error().message);
        file_answer(vault.path(), *note);

        const auto filed = Clock::now();
        const Clock::time_point answer_left{Clock::duration(answered.load())};
        whole += std::chrono::duration<double>(filed - start).count();
        after_answer += std::chrono::duration<double>(filed - answer_left).count();
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["answer_to_note_ms"] = after_answer / runs * 1000;
    state.counters["share_of_job_pct"] = after_answer / whole * 100;
}

BENCHMARK(BM_AnswerToNote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeJobAnswerShare)->Unit(benchmark::kMillisecond);

}  // namespace
