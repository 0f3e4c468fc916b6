// Source-word linking on long transcripts: the indexed locator against the
// literal rule, at 10k, 50k and 100k caption words (about 1 to 10 hours of
// speech) with 20 to 150 quoted points, a fifth of them altered by a word
// and a fifth invented; and the hostile shape, one long quote against
// captions that say the same few words over and over.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../tests/notes/literal_locate.h"
#include "notes/link_source_words.h"
#include "notes/word_sequence.h"
#include "yardstick.h"

namespace {

using namespace tallowen;

struct Case {
    Transcript transcript;
    std::string reply;
};

// Words drawn with a long-tailed frequency, as speech has: a few very
// common words and many rare ones.
std::string word(std::mt19937& random, std::size_t vocabulary) {
    static const char* COMMON[] = {"the", "and", "a", "to", "of", "is", "it", "that", "we", "you"};
    std::uniform_real_distribution<double> unit(0, 1);
    if (unit(random) < 0.35) return COMMON[random() % 10];
    const auto rank = static_cast<std::size_t>(std::pow(unit(random), 2.0) * static_cast<double>(vocabulary));
    return "w" + std::to_string(rank);
}

// Ten words to a segment, 3.6 s apart; with `sentences`, every ninth word
// ends one.
Transcript captions_saying(const std::vector<std::string>& spoken, bool sentences) {
    Transcript transcript;
    transcript.video_id = "abcdefghijk";
    std::string text;
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        text += spoken[i] + (sentences && i % 9 == 8 ? "." : " ");
        if (i % 10 == 9) {
            transcript.segments.push_back({i * 360, text});
            text.clear();
        }
    }
    return transcript;
}

// 20 points at 10k words, 150 at 100k, or `fixed_points` at any size.
const Case& make_case(std::size_t words, std::size_t fixed_points = 0) {
    static std::map<std::pair<std::size_t, std::size_t>, Case> cases;
    if (auto found = cases.find({words, fixed_points}); found != cases.end()) return found->second;
    std::mt19937 random(static_cast<unsigned>(words));
    Case c;
    std::vector<std::string> spoken;
    for (std::size_t i = 0; i < words; ++i) spoken.push_back(word(random, 6000));
    c.transcript = captions_saying(spoken, true);
    const std::size_t points = fixed_points ? fixed_points : 20 + (words - 10000) * 130 / 90000;
    c.reply = "# Generated\n\n## Key claims\n";
    for (std::size_t p = 0; p < points; ++p) {
        const std::size_t length = 6 + random() % 7;
        const std::size_t start = random() % (words - length);
        std::vector<std::string> quote(spoken.begin() + static_cast<long>(start),
                                       spoken.begin() + static_cast<long>(start + length));
        switch (p % 5) {
        case 0: quote.erase(quote.begin() + 2); break;                          // a word dropped
        case 1: for (auto& w : quote) w = "never" + std::to_string(p); break;  // invented
        default: break;
        }
        std::string joined;
        for (const auto& w : quote) joined += w + " ";
        c.reply += "- Point " + std::to_string(p) + " || QUOTE: " + joined + "\n";
    }
    return cases.emplace(std::pair{words, fixed_points}, std::move(c)).first->second;
}

void BM_LinkIndexed(benchmark::State& state) {
    const Case& c = make_case(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(link_source_words(c.reply, c.transcript, "en"));
    state.counters["points"] = static_cast<double>(link_source_words(c.reply, c.transcript, "en").source_words.total);
    state.counters["found"] = static_cast<double>(link_source_words(c.reply, c.transcript, "en").source_words.found);
}

// The same 50 points at every size: what doubling the captions alone costs.
void BM_LinkIndexed50Points(benchmark::State& state) {
    const Case& c = make_case(static_cast<std::size_t>(state.range(0)), 50);
    for (auto _ : state) benchmark::DoNotOptimize(link_source_words(c.reply, c.transcript, "en"));
}

// The share of the indexed run spent on reading and indexing the captions.
void BM_CaptionIndex(benchmark::State& state) {
    const Case& c = make_case(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const auto words = caption_words(c.transcript.segments);
        benchmark::DoNotOptimize(PhraseIndex(words));
    }
}

void BM_LinkLiteral(benchmark::State& state) {
    const Case& c = make_case(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const auto words = caption_words(c.transcript.segments);
        const testing::LiteralLocator literal(words);
        benchmark::DoNotOptimize(link_source_words(c.reply, c.transcript, "en", words, literal));
    }
}

// Captions drawn from four words, so that every window holds every word of
// the quote, and one quote of 200 of their words with one in ten changed:
// no exact match, and only the longest common subsequence of each window
// tells the near one from the rest. The quote comes from the end, so the
// best window is the last one met.
const Case& repetitive_case(std::size_t words) {
    static std::map<std::size_t, Case> cases;
    if (auto found = cases.find(words); found != cases.end()) return found->second;
    static const char* SAID[] = {"la", "da", "dee", "dum"};
    std::mt19937 random(static_cast<unsigned>(words));
    Case c;
    std::vector<std::string> spoken;
    for (std::size_t i = 0; i < words; ++i) spoken.push_back(SAID[random() % 4]);
    c.transcript = captions_saying(spoken, false);
    std::string quote;
    for (std::size_t j = 0; j < 200; ++j) quote += (j % 10 == 5 ? "hey" : spoken[words - 200 + j]) + " ";
    c.reply = "# Generated\n\n## Key claims\n- The refrain || QUOTE: " + quote + "\n";
    return cases.emplace(words, std::move(c)).first->second;
}

// Goal: half a second at 100k words, whatever the words; the yardstick,
// reading every caption word once, shows how far from a single pass it is.
void BM_LinkRepetitive(benchmark::State& state) {
    const Case& c = repetitive_case(static_cast<std::size_t>(state.range(0)));
    bench::Paired paired;
    std::size_t seen = 0;
    for (auto _ : state) {
        paired = bench::alternate(
            5, [&] { benchmark::DoNotOptimize(link_source_words(c.reply, c.transcript, "en")); },
            [&] {
                for (const Segment& segment : c.transcript.segments) {
                    WordReader reader(segment.text);
                    while (auto word = reader.next()) seen += *word == "la";
                }
            });
    }
    benchmark::DoNotOptimize(seen);
    const bool found = link_source_words(c.reply, c.transcript, "en").source_words.found == 1;
    if (!found) return state.SkipWithError("the quote was not found");
    state.counters["ms"] = paired.subject_ms;
    state.counters["yardstick_ms"] = paired.yardstick_ms;
    state.counters["ratio"] = paired.ratio();
    bench::table_row("200-word quote, " + std::to_string(state.range(0) / 1000) + "k repetitive caption words",
                     bench::format("%.1f ms", paired.subject_ms),
                     "one pass over the caption words: " + bench::format("%.2f ms", paired.yardstick_ms) + " (" +
                         bench::format("%.0fx", paired.ratio()) + ")",
                     "<= 500 ms", found && paired.subject_ms <= 500);
}

BENCHMARK(BM_LinkIndexed)->Arg(10000)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkIndexed50Points)->Arg(10000)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptionIndex)->Arg(10000)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkRepetitive)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LinkLiteral)->Arg(10000)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
