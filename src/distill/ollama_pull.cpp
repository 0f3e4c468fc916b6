/*
 * Runs one Ollama model download at a time on a detached thread and keeps its progress in a
 * mutex-guarded record that the page polls. ollama_pull claims the record through start, which
 * hands out a generation number. The thread posts to /api/pull, splits the streamed body into
 * lines and applies each through apply_line, then ends the record with finish or fail. Each of
 * those calls checks the generation, so a run whose record was taken over by a newer download
 * stops writing and abandons its stream.
 */
#include "distill/ollama_pull.h"

#include <exception>
#include <thread>
#include <utility>

#include "core/job_error.h"
#include "core/text.h"
#include "distill/provider_http.h"

namespace tallowen {
namespace {

// A progress line is a flat object; anything deeper is not Ollama's.
constexpr JsonReadOptions LINE_JSON{.max_depth = 16};

std::string keyed(std::string_view key) { return KeyedText(std::string(key)).to_string(); }

std::string with_error(std::string_view key, std::string error) {
    return KeyedText(std::string(key)).with_arg("error", std::move(error)).to_string();
}

// A member that is a whole number of at least 0.
std::optional<std::uint64_t> count_member(const Json& object, std::string_view name) {
    // Negative integers and non-integer numbers such as 1.5 count as absent.
    const auto member = object.find(name);
    if (member == object.end() || !member->is_number_integer()) return std::nullopt;
    if (member->is_number_unsigned()) return member->get<std::uint64_t>();
    const auto value = member->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

const std::string* string_member(const Json& object, std::string_view name) {
    const auto member = object.find(name);
    return member != object.end() && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string refused_text(long status, std::string detail) {
    return KeyedText("err.ollama.download_refused")
        .with_arg("status", HttpStatus{status})
        .with_arg("detail", std::move(detail))
        .to_string();
}

// An answer that is no stream of progress: a redirect says where it
// pointed (it is not followed: the download stays with this computer's
// server), a refusal what it said.
std::string answer_text(const HttpResponse& answer) {
    const auto location = answer.header("Location");
    // Only a 3xx with a non-blank Location is described as a redirect; a bare 3xx falls through to
    // the refusal text.
    if (answer.status >= 300 && answer.status <= 399 && location && !trim(*location).empty())
        return KeyedText("err.ollama.download_redirected")
            .with_arg("status", HttpStatus{answer.status})
            .with_arg("location", first_characters(fold_to_one_line(repair_utf8(*location)), ERROR_DETAIL_CHARACTERS))
            .to_string();
    return refused_text(answer.status, quotable_body(answer).value_or(keyed("err.distill.no_error_detail")));
}

// Why a download that got no usable answer, or only part of one, ended.
std::string failure_text(const HttpFailure& failure) {
    // A 2xx status here means the stream began and then broke off; any other nonzero status is a
    // refusal; zero means no answer came at all.
    if (is_success(failure.status)) return with_error("err.ollama.download_stopped", network_failure_text(failure));
    // A refusal whose body could not be read is a refusal all the same.
    if (failure.status != 0) return refused_text(failure.status, failure.description);
    if (ollama_not_running(failure)) return keyed("err.ollama.not_running_list");
    return with_error("err.ollama.download_not_started", network_failure_text(failure));
}

// The download task itself broke down; the record must still end.
void fail_inside(Pulls& pulls, Pulls::Generation generation, std::string_view what) {
    pulls.fail(generation, KeyedText("err.app.failed").with_arg("error", std::string(what)).to_string());
}

}  // namespace

PullStatus new_pull_status(std::string model) {
    PullStatus record;
    record.model = std::move(model);
    record.status = keyed("ollama.starting");
    return record;
}

OrderedJson to_json(const PullStatus& status) {
    return OrderedJson{
        {"model", status.model},
        {"status", status.status},
        {"completed", status.completed},
        {"total", status.total},
        {"done", status.done},
        {"error", status.error ? OrderedJson(*status.error) : OrderedJson(nullptr)},
    };
}

OrderedJson to_json(const std::optional<PullStatus>& status) {
    return status ? to_json(*status) : OrderedJson(nullptr);
}

void apply_pull_line(PullStatus& record, std::string_view line) {
    line = trim(line);
    if (line.empty()) return;
    const auto value = read_json(line, LINE_JSON);
    if (!value || !value->is_object()) return;
    // An error line ends the record at once; its status and counts are not read.
    if (const std::string* error = string_member(*value, "error")) {
        record.error = *error;
        record.done = true;
        return;
    }
    if (const std::string* status = string_member(*value, "status")) {
        record.status = *status;
        // Only the status success marks completion; any other status just replaces the text shown.
        if (*status == "success") record.done = true;
    }
    // A count of bytes done means nothing without the bytes in all.
    if (const auto total = count_member(*value, "total")) {
        record.total = *total;
        // Example: {"total":100,"completed":40} records 40 of 100; a line with completed but no
        // total leaves both counts as they were.
        record.completed = count_member(*value, "completed").value_or(0);
    }
}

std::expected<Pulls::Generation, KeyedText> Pulls::start(std::string model) {
    std::lock_guard lock(mutex_);
    // A finished record, failed or not, may be replaced; only a running one blocks a new download.
    if (record_ && !record_->done) return std::unexpected(KeyedText("err.ollama.already_downloading"));
    record_ = new_pull_status(std::move(model));
    // Raising the generation makes every call from an earlier run miss the record, since current
    // compares against it.
    return ++generation_;
}

PullStatus* Pulls::current(Generation generation) {
    // Every caller here holds mutex_, and the returned pointer is used only while that lock is
    // held.
    return record_ && generation == generation_ ? &*record_ : nullptr;
}

bool Pulls::apply_line(Generation generation, std::string_view line) {
    std::lock_guard lock(mutex_);
    PullStatus* record = current(generation);
    // false tells the streaming callback its run is no longer current, and the callback then
    // abandons the transfer.
    if (record == nullptr) return false;
    apply_pull_line(*record, line);
    return true;
}

void Pulls::fail(Generation generation, std::string error) {
    std::lock_guard lock(mutex_);
    if (PullStatus* record = current(generation)) {
        record->error = std::move(error);
        record->done = true;
    }
}

void Pulls::finish(Generation generation, std::string_view rest) {
    std::lock_guard lock(mutex_);
    PullStatus* record = current(generation);
    if (record == nullptr) return;
    // The rest may hold a last line that came without a line feed; a stream that never reported
    // success or error ends as incomplete.
    apply_pull_line(*record, rest);
    if (!record->done) {
        record->error = keyed("err.ollama.download_incomplete");
        record->done = true;
    }
}

std::optional<PullStatus> Pulls::status() const {
    std::lock_guard lock(mutex_);
    // A copy is returned, so the caller reads it after the lock is released.
    return record_;
}

void run_pull(Pulls& pulls, Pulls::Generation generation, const std::string& model, const PullOptions& options) {
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = options.endpoints.ollama_root() + "/api/pull";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = dump_compact(Json{{"model", model}});
    request.limits = options.limits;
    request.follow_redirects = false;

    // Only the line not yet ended is held; each line is applied once its
    // line feed arrives.
    std::string pending;
    bool line_too_long = false;
    request.on_body = [&](std::string_view chunk) {
        while (!chunk.empty()) {
            const auto end = chunk.find('\n');
            const std::size_t take = end == std::string_view::npos ? chunk.size() : end + 1;
            // The limit counts the held partial line plus the piece being added, so it bounds one
            // line rather than the body: with max_line_bytes 100, a 60-byte piece after 50 held
            // bytes stops the stream.
            if (pending.size() + take > options.max_line_bytes) {
                line_too_long = true;
                return false;
            }
            pending.append(chunk.substr(0, take));
            chunk.remove_prefix(take);
            if (end == std::string_view::npos) break;
            // Invalid UTF-8 is repaired before parsing; the line still ends in its line feed,
            // which apply_pull_line trims away.
            const bool current = pulls.apply_line(generation, repair_utf8(pending));
            pending.clear();
            if (!current) return false;
        }
        return true;
    };

    const auto response = HttpClient(options.client).send(request);
    if (!response) return pulls.fail(generation, failure_text(response.error()));
    // Refusing a long line also stops the transfer, so this case is told apart before the stopped
    // check below.
    if (line_too_long)
        return pulls.fail(generation, with_error("err.ollama.download_stopped",
                                                 "a line of the answer is longer than " +
                                                     std::to_string(options.max_line_bytes) + " bytes"));
    // Stopped because a newer download took the record over.
    if (response->stopped) return;
    // Any lines already applied from a non-2xx body are superseded: fail replaces the error and
    // marks the record done.
    if (!is_success(response->status)) return pulls.fail(generation, answer_text(*response));
    pulls.finish(generation, repair_utf8(pending));
}

std::expected<void, KeyedText> ollama_pull(const std::shared_ptr<Pulls>& pulls, std::string_view model,
                                           PullOptions options) {
    // The name is trimmed before the check, so a blank name is refused without touching the
    // record.
    const std::string name(trim(model));
    if (name.empty()) return std::unexpected(KeyedText("err.lib.no_model_named"));
    auto generation = pulls->start(name);
    if (!generation) return std::unexpected(std::move(generation.error()));
    // The task captures the shared pointer, name and options by value, so the record and
    // everything the thread reads outlive the caller.
    auto task = [pulls, generation = *generation, name, options = std::move(options)] {
        // An exception escaping a detached thread would terminate the program; here any exception
        // ends the record as failed instead.
        try {
            run_pull(*pulls, generation, name, options);
        } catch (const std::exception& error) {
            fail_inside(*pulls, generation, error.what());
        } catch (...) {
            fail_inside(*pulls, generation, "unknown exception");
        }
    };
    try {
        std::thread(std::move(task)).detach();
    } catch (const std::exception& error) {
        // No thread, no download: the record must not stay running for ever.
        fail_inside(*pulls, *generation, error.what());
    }
    // Success means only that the download was started; its outcome appears later in the record.
    return {};
}

}  // namespace tallowen
