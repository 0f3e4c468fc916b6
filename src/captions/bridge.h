#pragma once
// The bridge to the browser extension, as every party of the exchange shares
// it: the pairing code the extension presents, the table through which a
// caption fetch is handed to the extension and its answer handed back, when
// the extension last polled, and the handler that takes the links it sends.
// The server (bridge_server.h) and its routes (bridge_routes.h) sit on top;
// nothing here touches the network.
//
// A job goes: queued (pending, awaited) -> taken by a poll -> answered
// (result stored) -> collected by its fetch. A fetch that gives up takes its
// job out of every list, so a later answer for it is refused.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "captions/bridge_records.h"
#include "captions/transcript.h"
#include "core/mode.h"

namespace tallowen {

struct BridgeTimings {
    // How long one poll of the extension is held open waiting for a job.
    std::chrono::milliseconds poll_hold{25'000};
    // How long after its last poll began the extension still counts as there.
    std::chrono::milliseconds connected_window{70'000};
    // How long a fetch handed to the extension waits for the answer.
    std::chrono::milliseconds answer_timeout{90'000};
};

// Polls held open at once; one more is answered "no job" at once, so that a
// flood of polls cannot tie up the server.
inline constexpr std::size_t MAX_HELD_POLLS = 4;

// Takes a link the extension sent (trimmed, a web link) and its mode; none
// when the link was queued.
using LinkHandler = std::function<std::optional<LinkRefusal>(const std::string& link, Mode mode)>;

// Whether the client of a long poll has hung up; unset: it never does.
using ClientGone = std::function<bool()>;

// The extension as the status shows it, from the time since its last poll
// began (none: it never polled).
struct ExtensionPresence {
    bool connected = false;
    std::optional<std::uint64_t> seconds_since_poll;  // whole seconds, rounded down

    bool operator==(const ExtensionPresence&) const = default;
};
[[nodiscard]] ExtensionPresence extension_presence(std::optional<std::chrono::nanoseconds> since_poll,
                                                   std::chrono::milliseconds connected_window);

// One per server, shared by the server's threads and every fetch running
// through it. Lock order: the table lock before the code lock; the handler
// lock is taken alone.
class Bridge {
public:
    // Draws a fresh pairing code. Without the system's random source the
    // program stops: a guessable code would let anything on this computer
    // talk to the bridge.
    explicit Bridge(std::uint16_t port, BridgeTimings timings = {});
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] const BridgeTimings& timings() const { return timings_; }

    // Takes a saved code of the right form (24 lower-case hexadecimal
    // digits) in place of the drawn one, so the extension stays paired
    // across restarts; answers the code in force.
    std::string restore_pairing_code(std::string_view saved);
    [[nodiscard]] std::string pairing_code() const;

    void set_link_handler(LinkHandler handler);
    // The installed handler's answer, run under the handler lock; "starting"
    // (503) before start-up has installed one.
    [[nodiscard]] std::optional<LinkRefusal> hand_over_link(const std::string& link, Mode mode);

    // The extension's last poll began less than connected_window ago, and
    // the server still runs.
    [[nodiscard]] bool is_extension_connected() const;
    [[nodiscard]] BridgeStatus snapshot() const;

    // The caption fetch's side: queues a job and blocks until its answer, the
    // extension going away, or answer_timeout. The failure is a keyed text's
    // string form or the extension's own error text.
    [[nodiscard]] std::expected<Transcript, std::string> fetch_via_extension(std::string_view video_id,
                                                                             std::string_view link);
    // A long poll's side: the oldest queued job, or none once poll_hold has
    // passed. Answers none at once while MAX_HELD_POLLS polls are held or
    // after the server stopped. Held polls are handed jobs oldest first, and
    // never one whose client has gone: that poll ends with none, and the job
    // waits for a poll whose client is still there.
    [[nodiscard]] std::optional<BridgeJob> wait_for_job(const ClientGone& client_gone = {});
    // Some client's connection has closed: held polls look at their own
    // clients again, and those whose client left end.
    void wake_held_polls();
    // The answer's side: stores the outcome for the fetch that waits for the
    // job; fails (in plain English, for the extension) when none waits.
    [[nodiscard]] std::expected<void, std::string> accept_job_result(const JobResult& result);

    // The server has stopped delivering requests: the status says so, held
    // polls end and waiting fetches stop waiting for an extension that can
    // no longer reach the program.
    void server_stopped();

    // What the hand-off holds at this moment: jobs no poll has taken yet,
    // and polls held open.
    [[nodiscard]] std::size_t queued_jobs() const;
    [[nodiscard]] std::size_t held_polls() const;
    // While held, waiting fetches neither collect an answer nor give up:
    // they wait to be released, so that a test can line up answers, polls
    // and a deadline passing before a fetch looks at any of them.
    void hold_fetches(bool held);

private:
    using Outcome = std::expected<Transcript, std::string>;
    using Clock = std::chrono::steady_clock;

    // A long poll held open, waiting to be handed a job.
    struct HeldPoll {
        const ClientGone& client_gone;
        std::optional<BridgeJob> job;
        bool client_left = false;
    };

    // With the table lock held.
    [[nodiscard]] bool connected_locked(Clock::time_point now) const;
    void forget_job_locked(const std::string& id);
    // Hands queued jobs to held polls, oldest poll first, passing over those
    // whose client has gone.
    void hand_out_locked();

    const std::uint16_t port_;
    const BridgeTimings timings_;

    mutable std::mutex code_lock_;
    std::string pairing_code_;

    mutable std::mutex table_lock_;
    std::condition_variable jobs_changed_;  // every signal wakes every waiter
    std::deque<BridgeJob> pending_;
    std::optional<Clock::time_point> last_poll_;
    std::set<std::string> awaited_;
    std::set<std::string> taken_;
    std::map<std::string, Outcome> results_;
    std::uint64_t job_counter_ = 0;
    std::list<HeldPoll*> held_;  // oldest first
    bool listening_ = true;
    bool fetches_held_ = false;

    std::mutex handler_lock_;
    LinkHandler link_handler_;
};

}  // namespace tallowen
