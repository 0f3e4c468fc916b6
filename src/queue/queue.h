#pragma once
// The one job queue of the process: the rows in arrival order behind one
// lock, the jobs running now, and the scheduler's wake-up. Every change is
// written to queue.json whole, after the lock is released.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/job_error.h"
#include "core/keyed_text.h"
#include "queue/queue_item.h"
#include "queue/scheduling.h"

namespace tallowen {

// The queue's file in the per-user folder.
inline constexpr std::string_view QUEUE_FILE = "queue.json";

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
    // The rows as the page receives them (page_json_text), written under the
    // lock instead of copied first.
    [[nodiscard]] std::string page_json() const;
    // Appends, saves and wakes the scheduler; answers the row. A row that
    // cannot be saved is taken out again and the save's error answered
    // (err.config.write_queue {error}, or the per-user folder's), so that no
    // work is acknowledged that a restart would lose.
    [[nodiscard]] std::expected<QueueItem, KeyedText> push(QueueItem row);
    // Appends and saves, without waking the scheduler; undone likewise.
    [[nodiscard]] std::expected<void, KeyedText> append(QueueItem row);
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
    // Every change runs the same way: take file_lock_; change the rows under
    // lock_ and write them as queue.json's text into file_text_, the copy
    // that is saved; release lock_; save the text. Holding the file lock from
    // the change to the end of its save writes the changes in the order they
    // were made, and lets a failed save be undone before any other change.
    // lock_ is never held while the file is written.
    template <class Edit>
    const std::string& edited(Edit&& edit) {
        std::lock_guard lock(lock_);
        edit(items_);
        write_file_json_text(items_, file_text_);
        return file_text_;
    }
    [[nodiscard]] std::expected<void, KeyedText> add(QueueItem row);
    [[nodiscard]] static std::expected<void, KeyedText> save(const std::string& bytes);
    // For the changes that stand whatever the file: the failure goes to standard error.
    static void save_or_report(const std::string& bytes);

    mutable std::mutex lock_;
    std::vector<QueueItem> items_;
    std::vector<RunningJob> running_;

    // Taken before lock_, never the other way round.
    std::mutex file_lock_;
    // Under file_lock_. Kept from change to change, so that a large list is
    // not written into freshly mapped memory each time.
    std::string file_text_;

    std::condition_variable_any wake_signal_;
    bool wake_stored_ = false;

    NoteFiled note_filed_;
};

}  // namespace tallowen
