#pragma once
// The scheduling rule: at most five jobs that leave this computer at once,
// plus one that runs on it, oldest row first; and the retry policy.

#include <array>
#include <optional>
#include <span>
#include <string>

#include "queue/queue_item.h"

namespace tallowen {

inline constexpr int MAX_ONLINE_JOBS = 5;
inline constexpr int MAX_LOCAL_JOBS = 1;
inline constexpr std::uint32_t MAX_ATTEMPTS = 5;
inline constexpr std::array<Millis, 4> RETRY_DELAYS_MS = {20000, 60000, 180000, 540000};
inline constexpr Millis MAX_WAIT_MS = 60000;
// How often a queue.json that could not be written is tried again.
inline constexpr Millis SAVE_RETRY_MS = 5000;

// The provider a row runs with: its own only when it names both a provider
// and a model, otherwise the configured one.
[[nodiscard]] Provider effective_provider(const QueueItem& row, Provider configured);
// A distill row whose provider runs on this computer. Captions rows never are.
[[nodiscard]] bool is_local_row(const QueueItem& row, Provider configured);

// A job that runs now, whatever its row says by now.
struct RunningJob {
    std::string id;
    bool local = false;
};

// The row to run next, or none: the first runnable row (queued, or waiting
// and due) whose job is not running, within the free slots.
[[nodiscard]] std::optional<std::size_t> pick_next(std::span<const QueueItem> rows, std::span<const RunningJob> running,
                                                   Millis now, Provider configured);

// The wait before the next run after a failed run with `attempts` runs so far.
[[nodiscard]] Millis retry_delay(std::uint32_t attempts);

}  // namespace tallowen
