/*
 * Turns the bridge's records into compact JSON texts and reads the two bodies the extension posts,
 * each through a table of named fields handed to the shared record reader. A sent link's mode is
 * read either as a bare name or as a one-key object whose value is null.
 * clean_extension_transcript passes each of the extension's texts through within, which folds and
 * cuts it, and counts every dropped byte, segment and chapter in a TranscriptCuts. describe_cuts
 * then renders those counts as one line of English.
 */
#include "captions/bridge_records.h"

#include <algorithm>

#include "captions/chapters.h"
#include "captions/json_record.h"
#include "captions/timed_text.h"
#include "core/text.h"

namespace tallowen {
namespace {

using namespace json_record;

// Shown in the error for an unknown mode name, so it must list the same names that mode_named
// accepts.
constexpr std::string_view MODE_NAMES = "`captions` or `distill`";

// Names are compared exactly, so "Captions" is an unknown variant.
std::optional<Mode> mode_named(std::string_view name) {
    if (name == "captions") return Mode::captions;
    if (name == "distill") return Mode::distill;
    return std::nullopt;
}

// `at` is the offset where the name began, so the reported line and column point at the name
// rather than past it.
std::string unknown_mode(const JsonCursor& in, std::size_t at, std::string_view name) {
    return in.error_at(at, "unknown variant `" + std::string(name) + "`, expected " + std::string(MODE_NAMES));
}

// "captions", "distill", or an object whose one key is one of them and whose value is null.
std::expected<Mode, std::string> read_mode(JsonCursor& in) {
    auto kind = in.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == JsonCursor::Kind::string) {
        const std::size_t at = in.offset();
        auto name = in.read_string();
        if (!name) return std::unexpected(name.error());
        if (auto mode = mode_named(*name)) return *mode;
        return std::unexpected(unknown_mode(in, at, *name));
    }
    // Any value that is not a string must open an object; the label names what was expected in its
    // error.
    if (auto opened = in.begin_object("enum Mode"); !opened) return std::unexpected(opened.error());
    auto key = in.next_key();
    if (!key) return std::unexpected(key.error());
    // An empty object names no mode and is refused.
    if (!*key) return std::unexpected(in.error_at(in.offset(), "expected value"));
    const auto mode = mode_named(**key);
    // key_offset marks the key just read, so the error points at the unknown name.
    if (!mode) return std::unexpected(unknown_mode(in, in.key_offset(), **key));
    auto value = in.peek();
    if (!value) return std::unexpected(value.error());
    // The variant carries nothing, so only null is taken as its value: {"distill": null} reads as
    // distill, while {"distill": 1} is a type error.
    if (*value != JsonCursor::Kind::null) return std::unexpected(in.type_error("unit variant"));
    if (auto skipped = in.skip_value(); !skipped) return std::unexpected(skipped.error());
    // A second key is refused, so {"captions": null, "distill": null} fails at its second key.
    auto end = in.next_key();
    if (!end) return std::unexpected(end.error());
    if (*end) return std::unexpected(in.error_at(in.key_offset(), "expected `}`"));
    return *mode;
}

// The array form of a body lists its values in this order, url first and then mode.
constexpr Field<SentLink> SENT_LINK_FIELDS[] = {
    {"url", [](JsonCursor& in, SentLink& l) { return assign(in.read_string(), l.url); }},
    {"mode", [](JsonCursor& in, SentLink& l) { return assign(read_mode(in), l.mode); }},
};

// Wraps the cursor's member so it can be passed by address to assign_optional as the reader of an
// optional string.
std::expected<std::string, std::string> read_string(JsonCursor& in) { return in.read_string(); }

// Field order here is the order of the array form: job_id, ok, transcript, error.
constexpr Field<JobResult> JOB_RESULT_FIELDS[] = {
    {"job_id", [](JsonCursor& in, JobResult& r) { return assign(in.read_string(), r.job_id); }},
    {"ok", [](JsonCursor& in, JobResult& r) { return assign(in.read_bool(), r.ok); }},
    {"transcript", [](JsonCursor& in, JobResult& r) { return assign_optional(in, r.transcript, &read_transcript); }},
    {"error", [](JsonCursor& in, JobResult& r) { return assign_optional(in, r.error, &read_string); }},
};

std::expected<SentLink, std::string> read_sent_link(JsonCursor& in) {
    return read_record<SentLink>(in, "SentLink", SENT_LINK_FIELDS, 2);
}

std::expected<JobResult, std::string> read_job_result(JsonCursor& in) {
    return read_record<JobResult>(in, "JobResult", JOB_RESULT_FIELDS, 2);
}

// At most `max_bytes` of a cleaned text, cut at a character boundary; what
// the cut drops is added to `cut`.
std::string within(std::string_view cleaned, std::size_t max_bytes, std::size_t& cut) {
    // The text is trimmed before the cut, so blanks around it neither use up the budget nor count
    // as cut. It is trimmed again after, since the cut may end at a blank. For example, "  abcdef
    // " with max_bytes 4 trims to "abcdef", keeps "abcd" and adds 2 to `cut`.
    cleaned = trim(cleaned);
    const std::string_view kept = utf8_prefix(cleaned, max_bytes);
    cut += cleaned.size() - kept.size();
    return std::string(trim(kept));
}

// One line of at most `max_bytes`, white space and control characters folded to single blanks.
std::string one_line(std::string_view text, std::size_t max_bytes, std::size_t& cut) {
    return within(fold_to_one_line(text), max_bytes, cut);
}

// counted(1, "byte") gives "1 byte" and counted(3, "byte") gives "3 bytes"; zero takes the plural.
std::string counted(std::size_t count, std::string_view thing) {
    return std::to_string(count) + " " + std::string(thing) + (count == 1 ? "" : "s");
}

}  // namespace

std::string job_json(const BridgeJob& job) {
    return dump_compact(OrderedJson{{"job_id", job.job_id}, {"video_id", job.video_id}, {"url", job.url}});
}

// seconds_since_poll is placed first as null, so its key keeps its place in the member order when
// a value replaces it.
OrderedJson status_value(const BridgeStatus& status) {
    OrderedJson value{{"listening", status.listening},
                      {"port", status.port},
                      {"pairing_code", status.pairing_code},
                      {"extension_connected", status.extension_connected},
                      {"seconds_since_poll", nullptr}};
    if (status.seconds_since_poll) value["seconds_since_poll"] = *status.seconds_since_poll;
    return value;
}

std::string status_json(const BridgeStatus& status) { return dump_compact(status_value(status)); }

std::string refusal_json(const LinkRefusal& refusal) {
    return dump_compact(OrderedJson{{"error", refusal.message}, {"reason", refusal.reason}});
}

std::string error_json(std::string_view error) { return dump_compact(OrderedJson{{"error", error}}); }

std::expected<SentLink, std::string> parse_sent_link(std::string_view body) {
    return read_whole<SentLink>(body, &read_sent_link);
}

std::expected<JobResult, std::string> parse_job_result(std::string_view body) {
    return read_whole<JobResult>(body, &read_job_result);
}

CleanedTranscript clean_extension_transcript(Transcript transcript, const ExtensionTranscriptLimits& limits) {
    TranscriptCuts cuts;
    transcript.title = one_line(transcript.title, limits.title_bytes, cuts.other_bytes_cut);
    transcript.channel = one_line(transcript.channel, limits.channel_bytes, cuts.other_bytes_cut);
    // The language is folded but never cut. An empty tag, or one longer than the limit, becomes
    // "?", and its bytes are not counted in the cuts: a 40-byte tag reads as "?" under the default
    // limit of 35.
    transcript.language = fold_to_one_line(transcript.language);
    if (transcript.language.empty() || transcript.language.size() > limits.language_bytes) transcript.language = "?";

    std::vector<Segment> segments;
    segments.reserve(std::min(transcript.segments.size(), limits.segments));
    for (std::size_t i = 0; i < transcript.segments.size(); ++i) {
        // Once the limit is reached, every remaining segment counts as dropped: with 5 segments
        // and a limit of 3, reaching i = 3 records 2. Segments emptied by cleaning never fill the
        // limit, since only kept ones enter `segments`.
        if (segments.size() == limits.segments) {
            cuts.segments_dropped = transcript.segments.size() - i;
            break;
        }
        // A segment counts as shortened when its call to within added to the byte count; comparing
        // the count before and after needs no separate flag.
        const std::size_t cut_before = cuts.segment_bytes_cut;
        const Segment& segment = transcript.segments[i];
        std::string text = within(clean_caption_line(segment.text), limits.segment_bytes, cuts.segment_bytes_cut);
        if (cuts.segment_bytes_cut != cut_before) ++cuts.segments_shortened;
        // A text that is empty after cleaning is dropped without being counted; a kept segment
        // keeps its start time.
        if (!text.empty()) segments.push_back({segment.start_ms, std::move(text)});
    }
    transcript.segments = std::move(segments);

    // Chapters are cut to the count before their titles are cleaned, so the titles of dropped
    // chapters add nothing to other_bytes_cut.
    if (transcript.chapters.size() > limits.chapters) {
        cuts.chapters_dropped = transcript.chapters.size() - limits.chapters;
        transcript.chapters.resize(limits.chapters);
    }
    for (Chapter& chapter : transcript.chapters)
        chapter.title = one_line(chapter.title, limits.chapter_title_bytes, cuts.other_bytes_cut);
    // Validation runs last, on the cleaned titles; whatever it removes is not counted in the cuts.
    transcript.chapters =
        validate_chapters(std::move(transcript.chapters), MIN_LISTED_CHAPTERS, MIN_LISTED_CHAPTER_GAP_MS);
    return {std::move(transcript), cuts};
}

// Each nonzero counter adds one clause, in a fixed order, joined by "; ". No cuts gives an empty
// string. segments_dropped 3 with the default limit reads "3 segments past the first 100000
// dropped".
std::string describe_cuts(const TranscriptCuts& cuts, const ExtensionTranscriptLimits& limits) {
    std::vector<std::string> parts;
    if (cuts.segments_dropped)
        parts.push_back(counted(cuts.segments_dropped, "segment") + " past the first " + std::to_string(limits.segments) +
                        " dropped");
    if (cuts.segment_bytes_cut)
        parts.push_back(counted(cuts.segment_bytes_cut, "byte") + " cut from " +
                        counted(cuts.segments_shortened, "segment text") + " longer than " +
                        std::to_string(limits.segment_bytes) + " bytes");
    if (cuts.chapters_dropped)
        parts.push_back(counted(cuts.chapters_dropped, "chapter") + " past the first " + std::to_string(limits.chapters) +
                        " dropped");
    if (cuts.other_bytes_cut)
        parts.push_back(counted(cuts.other_bytes_cut, "byte") + " cut from the title, channel or chapter titles");
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
    return text;
}

std::string clean_extension_error(std::string_view error) {
    // The count of cut bytes is not reported here, so it goes into a local that is then thrown
    // away.
    std::size_t cut = 0;
    return one_line(error, MAX_EXTENSION_ERROR_BYTES, cut);
}

}  // namespace tallowen
