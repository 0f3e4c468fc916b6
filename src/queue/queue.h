#pragma once
// The one job queue of the process: the rows in arrival order behind one
// lock, the jobs running now, and the scheduler's wake-up. Every change is
// written to queue.json whole, after the lock is released.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/job_error.h"
#include "queue/queue_item.h"
#include "queue/scheduling.h"

namespace tallowen {

// A run that filed its note.
struct JobDone {
    std::string title;
    std::string channel;
    std::string note_path;
    std::string fetched_by;  // a keyed text's string form
    std::optional<SourceWords> source_words;
    bool fell_back = false;
};

using JobOutcome = std::variant<JobDone, JobError>;

class Queue {
public:
    // Called with the time of every filed note, before the queue's lock is taken.
    using NoteFiled = std::function<void(Millis)>;

    explicit Queue(std::vector<QueueItem> rows = {}, NoteFiled note_filed = {});
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Reads queue.json from the per-user folder. Rows found working are
    // queued again with their attempts kept. A file that cannot be read is
    // set aside (renamed, one line on standard error) and the queue starts
    // empty, so it is never overwritten.
    [[nodiscard]] static std::vector<QueueItem> load_rows();

    [[nodiscard]] std::vector<QueueItem> snapshot() const;
    // Appends, saves and wakes the scheduler; answers the row.
    QueueItem push(QueueItem row);
    // Appends and saves, without waking the scheduler.
    void append(QueueItem row);
    // Removes every row with that id; its job, if any, runs on.
    void remove(std::string_view id);

    // Marks the next row to run working, counts the attempt and answers it.
    [[nodiscard]] std::optional<QueueItem> claim_next(Millis now, Provider configured);
    // Records a run's outcome on the row with that id, if there still is one,
    // and frees the job's slot.
    void finish(std::string_view id, const JobOutcome& outcome, Millis now);
    // Queues a row again with no attempts, and wakes the scheduler.
    void retry(std::string_view id);
    // How long the scheduler may sleep: until the earliest retry time still
    // ahead, at most MAX_WAIT_MS.
    [[nodiscard]] Millis next_wake(Millis now) const;

    void wake();
    // Waits for a wake-up (one given earlier counts) or the time-out.
    void wait_for_wake(Millis timeout, std::stop_token stop = {});

    [[nodiscard]] std::size_t running_jobs() const;

private:
    // Copies the rows under the held lock, releases it, then saves the copy.
    void commit(std::unique_lock<std::mutex>& lock);
    void save(const std::vector<QueueItem>& rows, std::uint64_t revision);

    mutable std::mutex lock_;
    std::vector<QueueItem> items_;
    std::vector<RunningJob> running_;
    std::uint64_t revision_ = 0;

    // Saves run one at a time; one older than the last written is skipped.
    std::mutex save_lock_;
    std::uint64_t saved_revision_ = 0;

    std::condition_variable_any wake_signal_;
    bool wake_stored_ = false;

    NoteFiled note_filed_;
};

}  // namespace tallowen
