#pragma once
// The one job queue of the process: the rows in arrival order behind one
// lock, the jobs running now, and the scheduler's wake-up. Every change is
// written to queue.json whole, after the lock is released.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

    // How many removals are kept for the page's polls: a page further behind
    // than these gets every row.
    static constexpr std::size_t REMOVALS_KEPT = 1024;

    explicit Queue(std::vector<QueueItem> rows = {}, NoteFiled note_filed = {},
                   std::size_t removals_kept = REMOVALS_KEPT);
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Reads queue.json from the per-user folder. Rows found working are
    // queued again with their attempts kept. A file that cannot be read, and
    // anything there that is no regular file, is set aside (renamed, one line
    // on standard error) and the queue starts empty, so it is never
    // overwritten or written through.
    [[nodiscard]] static std::vector<QueueItem> load_rows();

    [[nodiscard]] std::vector<QueueItem> snapshot() const;
    // The rows as the page receives them (page_json_text), written under the
    // lock instead of copied first.
    [[nodiscard]] std::string page_json() const;
    // Moves on with every change to the rows, so that a reader who holds the
    // rows of one revision can tell that nothing changed since. Read before
    // the rows, it never claims rows newer than they are.
    // Each queue's revisions lie above every earlier queue's of the process,
    // so that rows held from a queue since replaced never match this one.
    [[nodiscard]] std::uint64_t revision() const { return revision_.load(std::memory_order_acquire); }
    // What brings the page's rows of revision `held` up to the rows now, as
    // JSON text: {"revision", "rows": the rows changed since, whole and in
    // list order, "removed": the ids removed since}; or, where the change
    // since `held` is no longer known (an older or unknown revision, a row
    // put back in the middle of the list, an id taken twice),
    // {"revision", "all": every row}. Nothing when `held` is current.
    [[nodiscard]] std::optional<std::string> page_changes_json(std::uint64_t held) const;
    // Appends, saves and wakes the scheduler; answers the row. A row that
    // cannot be saved is taken out again and the save's error answered
    // (err.config.write_queue {error}, or the per-user folder's), so that no
    // work is acknowledged that a restart would lose.
    [[nodiscard]] std::expected<QueueItem, KeyedText> push(QueueItem row);
    // Appends and saves, without waking the scheduler; undone likewise.
    [[nodiscard]] std::expected<void, KeyedText> append(QueueItem row);
    // Removes every row with that id; its job, if any, runs on. A removal
    // that cannot be saved puts the rows back and answers the save's error,
    // so that no row the user removed comes back at the next start.
    [[nodiscard]] std::expected<void, KeyedText> remove(std::string_view id);

    // Marks the next row to run working, counts the attempt and answers it.
    [[nodiscard]] std::optional<QueueItem> claim_next(Millis now, Provider configured);
    // Records a run's outcome on the row with that id, if there still is one,
    // and frees the job's slot. The outcome stands whatever happens to the
    // file: when it cannot be saved, save_pending() saves it later, so that
    // a finished job is not run again after a restart.
    void finish(std::string_view id, const JobOutcome& outcome, Millis now);
    // Queues a row again with no attempts, and wakes the scheduler; undone
    // and answered as remove() when it cannot be saved.
    [[nodiscard]] std::expected<void, KeyedText> retry(std::string_view id);
    // Writes the list again when a claim or a finish could not be saved;
    // answers whether queue.json now holds every change.
    bool save_pending();
    // How long the scheduler may sleep: until the earliest retry time still
    // ahead, at most MAX_WAIT_MS, or SAVE_RETRY_MS while a save is pending.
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
    // The edit is given the revision it makes, for the rows it touches.
    template <class Edit>
    const std::string& edited(Edit&& edit) {
        std::lock_guard lock(lock_);
        edit(items_, next_revision());
        changed();
        write_file_json_text(items_, file_text_);
        return file_text_;
    }
    [[nodiscard]] std::expected<void, KeyedText> add(QueueItem row);
    // Under lock_, after every change to items_.
    void changed() { revision_.fetch_add(1, std::memory_order_release); }
    // Under lock_: the revision the change being made will have.
    [[nodiscard]] std::uint64_t next_revision() const { return revision_.load(std::memory_order_relaxed) + 1; }
    // Under lock_, as a change at revision `at` takes the rows with that id out.
    void note_removed(std::string_view id, std::uint64_t at);
    // Under lock_: the rows' order changed otherwise than by appending and
    // removing at revision `at`; a page holding an older one gets every row.
    void reordered(std::uint64_t at) { told_since_ = std::max(told_since_, at); }
    // Under file_lock_.
    [[nodiscard]] std::expected<void, KeyedText> save(const std::string& bytes);
    // For the changes that stand whatever the file (a claim, a finish): a
    // failure goes to standard error and leaves the save pending.
    void save_or_report(const std::string& bytes);

    mutable std::mutex lock_;
    std::vector<QueueItem> items_;
    std::vector<RunningJob> running_;
    // Starts above 0, so that a reader who holds no rows yet never matches it.
    std::atomic<std::uint64_t> revision_;
    // Under lock_: for each row of items_, the revision of its last change.
    std::vector<std::uint64_t> changed_at_;
    // Under lock_: the latest removals, oldest first, and the oldest revision
    // from which the changes to now can still be told.
    struct Removal {
        std::string id;
        std::uint64_t revision;
    };
    std::deque<Removal> removals_;
    std::size_t removals_kept_;
    std::uint64_t told_since_;

    // Taken before lock_, never the other way round.
    std::mutex file_lock_;
    // Under file_lock_. Kept from change to change, so that a large list is
    // not written into freshly mapped memory each time.
    std::string file_text_;
    // A claim or a finish is in memory but not yet in queue.json. Written
    // under file_lock_; read by next_wake() under lock_ alone.
    std::atomic<bool> unsaved_ = false;

    std::condition_variable_any wake_signal_;
    bool wake_stored_ = false;

    NoteFiled note_filed_;
};

}  // namespace tallowen
