#pragma once
// What the program and the browser extension exchange over the bridge: the
// caption job handed out, the status both sides read, the answer to a job,
// the link the user sends from the browser and why one is refused. Plain
// values with their JSON forms; the bridge's state and routes build on them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "captions/transcript.h"
#include "core/json.h"
#include "core/mode.h"

namespace tallowen {

// One caption fetch in the form handed to the extension.
struct BridgeJob {
    std::string job_id;  // "j1", "j2"... in the order the jobs were queued
    std::string video_id;
    std::string url;

    bool operator==(const BridgeJob&) const = default;
};

struct BridgeStatus {
    bool listening = false;
    std::uint16_t port = 0;  // 0 without a bridge
    std::string pairing_code;  // empty without a bridge
    bool extension_connected = false;
    std::optional<std::uint64_t> seconds_since_poll;  // none: it never polled

    bool operator==(const BridgeStatus&) const = default;
};

// The extension's answer to one job.
struct JobResult {
    std::string job_id;
    bool ok = false;
    std::optional<Transcript> transcript;
    std::optional<std::string> error;

    bool operator==(const JobResult&) const = default;
};

// The body of a link sent from the browser.
struct SentLink {
    std::string url;
    Mode mode = Mode::captions;

    bool operator==(const SentLink&) const = default;
};

// Why a link sent by the extension was not taken. `reason` is one of
// "bad_link", "starting", "no_model", "consent".
struct LinkRefusal {
    std::string message;  // plain English, or a keyed text's string form
    std::string reason;
    std::uint16_t reply_status = 400;

    bool operator==(const LinkRefusal&) const = default;
};

// Members in field order; the JSON texts are compact.
[[nodiscard]] std::string job_json(const BridgeJob& job);
[[nodiscard]] OrderedJson status_value(const BridgeStatus& status);
[[nodiscard]] std::string status_json(const BridgeStatus& status);
[[nodiscard]] std::string refusal_json(const LinkRefusal& refusal);
[[nodiscard]] std::string error_json(std::string_view error);

// The strict readers of the two bodies the extension posts: an object (keys
// in any order, unknown ones skipped, a repeated one refused) or an array of
// the values in field order, and nothing after it but white space. The error
// is the reader's message with its line and column.
[[nodiscard]] std::expected<SentLink, std::string> parse_sent_link(std::string_view body);
[[nodiscard]] std::expected<JobResult, std::string> parse_job_result(std::string_view body);

// What an extension's transcript may hold. Beyond these, segments and
// chapters are dropped and texts cut at a character boundary.
struct ExtensionTranscriptLimits {
    std::size_t segments = 100'000;
    std::size_t segment_bytes = 2'000;
    std::size_t title_bytes = 1'000;
    std::size_t channel_bytes = 500;
    std::size_t language_bytes = 35;  // a longer tag reads as none: "?"
    std::size_t chapters = 1'000;
    std::size_t chapter_title_bytes = 500;
};
// The extension's error text is kept to this many bytes.
inline constexpr std::size_t MAX_EXTENSION_ERROR_BYTES = 1024;

// What cleaning cut from an extension's transcript to keep it within its
// limits: segments and chapters past the counts, and bytes past the sizes of
// the texts (segments apart; title, channel and chapter titles together).
struct TranscriptCuts {
    std::size_t segments_dropped = 0;
    std::size_t segment_bytes_cut = 0;
    std::size_t segments_shortened = 0;
    std::size_t chapters_dropped = 0;
    std::size_t other_bytes_cut = 0;

    [[nodiscard]] bool any() const { return *this != TranscriptCuts{}; }
    bool operator==(const TranscriptCuts&) const = default;
};

// In English, for standard error: "3 segments dropped, 500 bytes cut from 1
// segment text"; only what was cut is named.
[[nodiscard]] std::string describe_cuts(const TranscriptCuts& cuts, const ExtensionTranscriptLimits& limits = {});

struct CleanedTranscript {
    Transcript transcript;
    TranscriptCuts cuts;
};

// A transcript from the extension made as safe as one the program fetched:
// each text on one line with its white space folded (captions cleaned as
// fetched ones are), empty segments dropped, chapters kept only when they
// validate, counts and sizes within the limits, with what the limits cut.
// The video id is left for the caller, who knows which video the job was for.
[[nodiscard]] CleanedTranscript clean_extension_transcript(Transcript transcript,
                                                           const ExtensionTranscriptLimits& limits = {});

// The extension's error text on one line, at most MAX_EXTENSION_ERROR_BYTES.
[[nodiscard]] std::string clean_extension_error(std::string_view error);

}  // namespace tallowen
