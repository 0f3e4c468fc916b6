#pragma once
// Downloading a model into the local Ollama server with visible progress:
// the record of the current or last download, the rule that turns Ollama's
// progress lines into it, and the task that reads the stream.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.h"
#include "core/json.h"
#include "core/keyed_text.h"
#include "distill/endpoints.h"
#include "distill/ollama_server.h"

namespace tallowen {

// One download as the page sees it. Running while `done` is false; ended
// well when `done` with no `error`, badly when `done` with one.
struct PullStatus {
    std::string model;
    std::string status;  // ollama.starting at first, then Ollama's own last status text
    std::uint64_t completed = 0;
    std::uint64_t total = 0;
    bool done = false;
    // Ollama's own text as it wrote it, or a keyed text's string form.
    std::optional<std::string> error;

    bool operator==(const PullStatus&) const = default;
};

[[nodiscard]] PullStatus new_pull_status(std::string model);
[[nodiscard]] OrderedJson to_json(const PullStatus& status);
// The answer of ollama_pull_status: the record, or null before the first download.
[[nodiscard]] OrderedJson to_json(const std::optional<PullStatus>& status);

// Applies one line of Ollama's stream: an `error` text ends the record;
// otherwise a `status` text replaces the status ("success" ends the record)
// and a whole `total` replaces both counts. Anything else changes nothing.
void apply_pull_line(PullStatus& record, std::string_view line);

// The current or last download, shared by the commands and the download
// tasks. Each download gets a generation number that its task names with
// every change, so a task still reading an older stream never writes into
// a newer record. The lock is held only to change or copy the record.
class Pulls {
public:
    using Generation = std::uint64_t;

    // A new record for the model, replacing an ended one; refused with
    // err.ollama.already_downloading while one runs.
    [[nodiscard]] std::expected<Generation, KeyedText> start(std::string model);
    // False once `generation` is no longer current: its task has nothing
    // left to do. Lines after the record ended still apply.
    bool apply_line(Generation generation, std::string_view line);
    // Ends the record with `error`, replacing any earlier one.
    void fail(Generation generation, std::string error);
    // Applies the stream's last, unended line; a record still running then
    // ends with err.ollama.download_incomplete.
    void finish(Generation generation, std::string_view rest);
    [[nodiscard]] std::optional<PullStatus> status() const;

private:
    [[nodiscard]] PullStatus* current(Generation generation);

    mutable std::mutex mutex_;
    std::optional<PullStatus> record_;
    Generation generation_ = 0;
};

struct PullOptions {
    // The download sits under /api beside the chat interface's /v1.
    Endpoints endpoints;
    HttpClientOptions client;  // tests only: the loopback mapping
    // No overall limit: a model of several gigabytes takes as long as it
    // takes, but a stream that sends nothing for five minutes has stopped.
    // The byte cap applies to a refusal's body, which is read whole.
    HttpLimits limits{.connect = std::chrono::seconds(30),
                      .stall = std::chrono::minutes(5),
                      .overall = std::chrono::milliseconds(0),
                      .max_body_bytes = 64u << 10};
    // A progress line is a few hundred bytes; a longer one is not Ollama's.
    std::size_t max_line_bytes = 64u << 10;
};

// Asks Ollama to pull the model and follows its stream to the end, writing
// only into record `generation`. Blocks; stops early once that record is
// no longer current.
void run_pull(Pulls& pulls, Pulls::Generation generation, const std::string& model, const PullOptions& options);

// The body of ollama_pull: the trimmed name must not be empty
// (err.lib.no_model_named); starts the record and returns at once, the
// download going on in a detached thread.
[[nodiscard]] std::expected<void, KeyedText> ollama_pull(const std::shared_ptr<Pulls>& pulls, std::string_view model,
                                                         PullOptions options = {});

}  // namespace tallowen
