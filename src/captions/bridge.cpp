/*
 * Holds the state that caption fetches, the extension's long polls and its answers share, all
 * under one table lock and one condition variable that every change signals. A fetch puts a job in
 * pending_ and awaited_, hand_out_locked moves it to a held poll and marks it taken_,
 * accept_job_result stores its outcome in results_, and the fetch collects the outcome and forgets
 * the job. Because notify_all wakes fetches and polls alike, each waiter checks its own conditions
 * again after every wake. The pairing code and the link handler have locks of their own.
 */
#include "captions/bridge.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/keyed_text.h"
#include "core/text.h"

namespace tallowen {
namespace {

// 12 bytes give the 24 hexadecimal digits that is_pairing_code demands.
constexpr std::size_t PAIRING_CODE_BYTES = 12;

std::string keyed(const char* key) { return KeyedText(key).to_string(); }

[[noreturn]] void no_randomness() {
    std::fputs("tallowen: no OS randomness\n", stderr);
    std::abort();
}

std::string draw_pairing_code() {
    std::array<std::uint8_t, PAIRING_CODE_BYTES> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        // getrandom may return fewer bytes than asked, so the loop asks for the rest: after 8 of
        // 12 it asks for 4 more. An interrupted call is retried, and a zero or failed read stops
        // the program.
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) no_randomness();
        got += static_cast<std::size_t>(n);
    }
    std::string code;
    hex_encode(bytes, code);
    return code;
}

bool is_pairing_code(std::string_view code) {
    // Upper-case digits fail the check, so a saved code in upper case is not restored.
    return code.size() == 2 * PAIRING_CODE_BYTES &&
           std::ranges::all_of(code, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

ExtensionPresence extension_presence(std::optional<std::chrono::nanoseconds> since_poll,
                                     std::chrono::milliseconds connected_window) {
    // An extension that never polled is shown as not connected, with no seconds.
    if (!since_poll) return {};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*since_poll).count();
    // duration_cast rounds toward zero, so 1.9 s shows as 1. A negative span is shown as 0.
    return {*since_poll < connected_window, static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0))};
}

Bridge::Bridge(std::uint16_t port, BridgeTimings timings)
    : port_(port), timings_(timings), pairing_code_(draw_pairing_code()) {}

std::string Bridge::restore_pairing_code(std::string_view saved) {
    std::lock_guard lock(code_lock_);
    // A malformed saved code leaves the drawn code in force, and that code is what is returned.
    if (is_pairing_code(saved)) pairing_code_ = std::string(saved);
    return pairing_code_;
}

std::string Bridge::pairing_code() const {
    std::lock_guard lock(code_lock_);
    return pairing_code_;
}

void Bridge::set_link_handler(LinkHandler handler) {
    std::lock_guard lock(handler_lock_);
    link_handler_ = std::move(handler);
}

std::optional<LinkRefusal> Bridge::hand_over_link(const std::string& link, Mode mode) {
    std::lock_guard lock(handler_lock_);
    // The handler runs with the lock held, so set_link_handler waits for any call that is running.
    if (!link_handler_) return LinkRefusal{"Tallowen is still starting; try again", "starting", 503};
    return link_handler_(link, mode);
}

bool Bridge::connected_locked(Clock::time_point now) const {
    // A recent poll does not count once the server has stopped.
    return listening_ && last_poll_ && now - *last_poll_ < timings_.connected_window;
}

bool Bridge::is_extension_connected() const {
    std::lock_guard lock(table_lock_);
    return connected_locked(Clock::now());
}

BridgeStatus Bridge::snapshot() const {
    std::lock_guard lock(table_lock_);
    std::optional<std::chrono::nanoseconds> since_poll;
    if (last_poll_) since_poll = Clock::now() - *last_poll_;
    const ExtensionPresence presence = extension_presence(since_poll, timings_.connected_window);
    // pairing_code() takes the code lock while the table lock is held, the order the class
    // requires.
    return {listening_, port_, pairing_code(), listening_ && presence.connected, presence.seconds_since_poll};
}

void Bridge::forget_job_locked(const std::string& id) {
    // A job that no poll took is still in pending_, so it is removed from there as well.
    std::erase_if(pending_, [&](const BridgeJob& job) { return job.job_id == id; });
    awaited_.erase(id);
    taken_.erase(id);
    results_.erase(id);
}

std::expected<Transcript, std::string> Bridge::fetch_via_extension(std::string_view video_id, std::string_view link) {
    std::unique_lock lock(table_lock_);
    // The counter is never reset, so ids (j1, j2, ...) do not repeat within one bridge.
    const std::string id = "j" + std::to_string(++job_counter_);
    pending_.push_back({id, std::string(video_id), std::string(link)});
    awaited_.insert(id);
    // If a poll is already held, the job goes to it here, and the notify below wakes that poll.
    hand_out_locked();
    lock.unlock();
    jobs_changed_.notify_all();

    const auto deadline = Clock::now() + timings_.answer_timeout;
    lock.lock();
    while (true) {
        // An accepted answer wins over the extension going quiet or the deadline passing meanwhile.
        if (fetches_held_) {
            jobs_changed_.wait(lock);
            continue;
        }
        if (auto found = results_.find(id); found != results_.end()) {
            Outcome outcome = std::move(found->second);
            // Collected: the job leaves every list, so no later poll is handed it.
            forget_job_locked(id);
            lock.unlock();
            if (!outcome) return std::unexpected(std::move(outcome.error()));
            // The transcript's video id is set from the fetch's own id.
            outcome->video_id = std::string(video_id);
            return std::move(*outcome);
        }
        const auto now = Clock::now();
        // The extension counts as gone only if it has polled once; a fetch queued before any poll
        // can fail only at the deadline.
        if (!listening_ || (last_poll_ && now - *last_poll_ >= timings_.connected_window)) {
            std::string error =
                keyed(taken_.contains(id) ? "err.bridge.took_job_then_left" : "err.bridge.left_before_job");
            forget_job_locked(id);
            return std::unexpected(std::move(error));
        }
        if (now >= deadline) {
            forget_job_locked(id);
            return std::unexpected(keyed("err.bridge.no_answer"));
        }
        // Wakes at the deadline or when the extension would stop counting, whichever is earlier:
        // last poll at 0 s, a 70 s window and a 90 s deadline wake it at 70 s.
        auto wake = deadline;
        if (last_poll_) wake = std::min(wake, *last_poll_ + timings_.connected_window);
        jobs_changed_.wait_until(lock, wake);
    }
}

void Bridge::hand_out_locked() {
    for (HeldPoll* poll : held_) {
        if (pending_.empty()) return;
        if (poll->job || poll->client_left) continue;
        // The job stays at the front of pending_ for the next poll whose client is still there.
        if (poll->client_gone && poll->client_gone()) {
            poll->client_left = true;
            continue;
        }
        poll->job = std::move(pending_.front());
        pending_.pop_front();
        taken_.insert(poll->job->job_id);
    }
}

std::optional<BridgeJob> Bridge::wait_for_job(const ClientGone& client_gone) {
    const auto deadline = Clock::now() + timings_.poll_hold;
    std::unique_lock lock(table_lock_);
    // The client is checked before the poll is held, so one already gone never counts toward
    // MAX_HELD_POLLS.
    if (!listening_ || held_.size() >= MAX_HELD_POLLS || (client_gone && client_gone())) return std::nullopt;
    // The poll lives on this stack, so it is taken out of held_ under the lock before the function
    // returns.
    HeldPoll poll{client_gone, std::nullopt, false};
    held_.push_back(&poll);
    last_poll_ = Clock::now();
    hand_out_locked();
    // Waiting fetches measure the extension's presence from this poll on,
    // and the other held polls see whether a job was handed out.
    jobs_changed_.notify_all();
    // Ends on a job, a departed client, a stopped server or the deadline. After a timeout, job is
    // empty.
    while (!poll.job && !poll.client_left && listening_ && Clock::now() < deadline) {
        jobs_changed_.wait_until(lock, deadline);
        if (client_gone && client_gone()) poll.client_left = true;
    }
    held_.remove(&poll);
    return std::move(poll.job);
}

void Bridge::wake_held_polls() { jobs_changed_.notify_all(); }

std::expected<void, std::string> Bridge::accept_job_result(const JobResult& result) {
    // Worked out before the lock: cleaning a large transcript takes a while.
    Outcome outcome = std::unexpected(keyed("err.bridge.failed_silently"));
    TranscriptCuts cuts;
    if (result.ok) {
        if (!result.transcript) {
            outcome = std::unexpected(keyed("err.bridge.no_transcript"));
        } else {
            CleanedTranscript cleaned = clean_extension_transcript(*result.transcript);
            cuts = cleaned.cuts;
            if (cleaned.transcript.segments.empty())
                outcome = std::unexpected(keyed("err.bridge.no_segments"));
            else
                outcome = std::move(cleaned.transcript);
        }
    } else if (result.error) {
        outcome = std::unexpected(clean_extension_error(*result.error));
    }

    {
        std::lock_guard lock(table_lock_);
        // Refuses an answer for a job that was given up or never queued.
        if (!awaited_.contains(result.job_id))
            return std::unexpected("no one is waiting for job " + result.job_id + " - it timed out or never existed");
        taken_.erase(result.job_id);
        // A second answer for the same job replaces the first until the fetch collects it.
        results_.insert_or_assign(result.job_id, std::move(outcome));
    }
    jobs_changed_.notify_all();
    // Only an awaited job's id is ours to print.
    if (cuts.any())
        std::fprintf(stderr, "tallowen: the extension's transcript for job %s was cut to fit: %s\n",
                     result.job_id.c_str(), describe_cuts(cuts).c_str());
    return {};
}

void Bridge::server_stopped() {
    {
        std::lock_guard lock(table_lock_);
        listening_ = false;
    }
    // Wakes held polls so they end, and fetches so they fail with the departure error.
    jobs_changed_.notify_all();
}

std::size_t Bridge::queued_jobs() const {
    std::lock_guard lock(table_lock_);
    return pending_.size();
}

std::size_t Bridge::held_polls() const {
    std::lock_guard lock(table_lock_);
    return held_.size();
}

void Bridge::hold_fetches(bool held) {
    {
        std::lock_guard lock(table_lock_);
        fetches_held_ = held;
    }
    // The notify lets fetches go on at once once they are released.
    jobs_changed_.notify_all();
}

}  // namespace tallowen
