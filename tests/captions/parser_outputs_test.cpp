// Every caption parser keeps giving, byte for byte, what it gave on the
// inputs it has been shown: the parser fixtures, the fuzzer's seeds, inputs
// the fuzzer found (fixtures/fuzz_finds.pack) and short tracks in every
// form and language the benchmark times. parser_outputs.tsv holds a digest
// of each parser's output for each input; a parser made faster must leave
// every digest as it stands.
//
// When a parser's output is meant to change, run the test with
// TALLOWEN_PARSER_OUTPUTS set to a file name: it writes the digests it
// computed there, to be read over and copied onto parser_outputs.tsv.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "captions/caption_file.h"
#include "captions/timed_text.h"
#include "core/file_text.h"
#include "core/text.h"
#include "support/caption_tracks.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

namespace fs = std::filesystem;

const fs::path SOURCE = TALLOWEN_SOURCE_DIR;
const fs::path FIXTURES = SOURCE / "tests/captions/fixtures";

struct Input {
    std::string id;
    std::string name;  // the file name a caption file is read under; empty: try each kind
    std::string text;
};

// The entries of fuzz_finds.pack: "== <target> <length>\n", that many
// bytes, "\n". A caption-file entry holds the file name on its first line,
// then the file's bytes, as the fuzzer hands them over.
std::vector<Input> fuzz_finds() {
    const std::string pack = testing::read_file(FIXTURES / "fuzz_finds.pack");
    std::vector<Input> inputs;
    std::map<std::string, int> counts;
    for (std::size_t pos = 0; pos < pack.size();) {
        const auto header_end = pack.find('\n', pos);
        const std::string header = pack.substr(pos, header_end - pos);
        const auto space = header.rfind(' ');
        const std::string target = header.substr(3, space - 3);
        const std::size_t length = std::stoul(header.substr(space + 1));
        const std::string bytes = pack.substr(header_end + 1, length);
        pos = header_end + 1 + length + 1;
        Input input{"found/" + target + "/" + std::to_string(++counts[target]), "", bytes};
        if (target == "caption_file") {
            const auto newline = bytes.find('\n');
            input.name = repair_utf8(std::string_view(bytes).substr(0, newline));
            input.text = decode_file_text(newline == std::string::npos ? std::string_view()
                                                                       : std::string_view(bytes).substr(newline + 1));
        }
        inputs.push_back(std::move(input));
    }
    return inputs;
}

std::vector<Input> all_inputs() {
    std::vector<Input> inputs;
    const auto add_folder = [&](const fs::path& folder, const std::string& prefix) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().extension() != ".pack" && entry.path().extension() != ".tsv")
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
            inputs.push_back({prefix + file.filename().string(), "", testing::read_file(file)});
    };
    add_folder(FIXTURES, "fixtures/");
    add_folder(SOURCE / "fuzz/seeds/caption_events", "seeds/");
    for (auto& found : fuzz_finds()) inputs.push_back(std::move(found));
    constexpr std::uint64_t TWO_MINUTES = 2 * 60 * 1000;
    for (const auto& language : testing::TRACK_LANGUAGES) {
        const std::string prefix = std::string("track/") + language.name;
        inputs.push_back({prefix + ".xml", "", testing::xml_track(language, TWO_MINUTES)});
        inputs.push_back({prefix + ".json", "", testing::events_track(language, TWO_MINUTES)});
        inputs.push_back({prefix + ".vtt", "", testing::vtt_track(language, TWO_MINUTES)});
        inputs.push_back({prefix + ".srt", "", testing::srt_track(language, TWO_MINUTES)});
    }
    return inputs;
}

// FNV-1a over everything a parser gave, each piece with its length.
class Digest {
public:
    Digest& add(std::string_view bytes) {
        add_number(bytes.size());
        for (const char c : bytes) mix(static_cast<unsigned char>(c));
        return *this;
    }
    Digest& add_number(std::uint64_t value) {
        for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(value >> (8 * i)));
        return *this;
    }
    Digest& add(const std::vector<Segment>& segments) {
        add_number(segments.size());
        for (const auto& segment : segments) add_number(segment.start_ms).add(segment.text);
        return *this;
    }
    [[nodiscard]] std::string hex() const {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash_));
        return text;
    }

private:
    void mix(unsigned char byte) { hash_ = (hash_ ^ byte) * 0x100000001b3ull; }
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

std::string caption_file_digest(std::string_view name, std::string_view text) {
    Digest digest;
    const auto parsed = parse_caption_file(name, text);
    if (!parsed) return digest.add("error").add(parsed.error().to_string()).hex();
    const Transcript& t = parsed->transcript;
    digest.add(parsed->timed ? "timed" : "plain").add(t.title).add_number(t.length_seconds).add(t.language);
    digest.add(t.segments).add(parsed->plain_text);
    // The form the note writer reads: plain text kept whole.
    const auto read = read_caption_file(name, text);
    digest.add(read->plain_text).add_number(read->transcript.segments.size());
    return digest.hex();
}

// Every parser's digest for one input, by parser.
std::map<std::string, std::string> outputs(const Input& input) {
    std::map<std::string, std::string> out;
    out["xml"] = Digest().add(parse_timedtext_xml(input.text)).hex();
    const auto events = parse_caption_events_json(input.text);
    out["events"] = events ? Digest().add(*events).hex() : Digest().add("error").add(events.error().to_string()).hex();
    if (!input.name.empty()) out["file"] = caption_file_digest(input.name, input.text);
    for (const char* name : {"talk.srt", "talk.vtt", "talk.txt"}) out[name] = caption_file_digest(name, input.text);
    return out;
}

TEST(ParserOutputs, StayAsTheyWere) {
    std::map<std::pair<std::string, std::string>, std::string> expected;
    {
        std::ifstream in(FIXTURES / "parser_outputs.tsv");
        std::string id, parser, digest;
        while (in >> id >> parser >> digest) expected[{id, parser}] = digest;
    }
    const char* write_to = std::getenv("TALLOWEN_PARSER_OUTPUTS");
    std::ofstream written;
    if (write_to) written.open(write_to);

    std::size_t compared = 0;
    for (const auto& input : all_inputs()) {
        for (const auto& [parser, digest] : outputs(input)) {
            if (written) written << input.id << '\t' << parser << '\t' << digest << '\n';
            const auto it = expected.find({input.id, parser});
            if (it == expected.end()) {
                ADD_FAILURE() << input.id << " " << parser << ": no digest recorded";
                continue;
            }
            ++compared;
            EXPECT_EQ(digest, it->second) << input.id << " through " << parser;
        }
    }
    EXPECT_EQ(compared, expected.size()) << "a recorded input is no longer read";
}

}  // namespace
}  // namespace tallowen
