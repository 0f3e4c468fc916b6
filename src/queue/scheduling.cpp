/*
 * Applies the slot rule and the retry policy: effective_provider and is_local_row put each row
 * into the local or the online pool, pick_next counts running jobs per pool and returns the first
 * due row that fits a free slot, and retry_delay maps an attempt count onto RETRY_DELAYS_MS.
 */
#include "queue/scheduling.h"

#include <algorithm>

namespace tallowen {

Provider effective_provider(const QueueItem& row, Provider configured) {
    return row.provider && row.model ? *row.provider : configured;
}

bool is_local_row(const QueueItem& row, Provider configured) {
    return row.mode == Mode::distill && is_local(effective_provider(row, configured));
}

std::optional<std::size_t> pick_next(std::span<const QueueItem> rows, std::span<const RunningJob> running, Millis now,
                                     Provider configured) {
    int local = 0, online = 0;
    // Each running job counts against one pool, by its own local flag rather than by what its row
    // says now.
    for (const RunningJob& job : running) ++(job.local ? local : online);
    bool online_free = online < MAX_ONLINE_JOBS;
    bool local_free = local < MAX_LOCAL_JOBS;

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QueueItem& row = rows[i];
        bool due = row.status == Status::queued ||
                   (row.status == Status::waiting && (!row.next_attempt_at || *row.next_attempt_at <= now));
        if (!due) continue;
        // A job outlives a retry or a remove of its row: never run it twice.
        if (std::ranges::any_of(running, [&](const RunningJob& job) { return job.id == row.id; })) continue;
        // A row whose pool is full is skipped, not waited on: a later online row can still start
        // while the local slot is taken.
        if (is_local_row(row, configured) ? local_free : online_free) return i;
    }
    return std::nullopt;
}

Millis retry_delay(std::uint32_t attempts) {
    // Attempts 0 or 1 give index 0 (20000 ms); 3 gives index 2 (180000 ms); 9 clamps to index 3
    // (540000 ms).
    std::size_t index = attempts <= 1 ? 0 : std::min<std::size_t>(attempts - 1, RETRY_DELAYS_MS.size() - 1);
    return RETRY_DELAYS_MS[index];
}

}  // namespace tallowen
