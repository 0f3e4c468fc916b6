#include "queue/queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "core/config.h"
#include "core/files.h"
#include "core/text.h"
#include "i18n/catalogs.h"

namespace tallowen {
namespace {

constexpr std::string_view QUEUE_FILE = "queue.json";

Millis wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::error_code last_error() { return {errno, std::system_category()}; }

void report(std::string_view what, std::string_view error) {
    std::fprintf(stderr, "tallowen: %.*s%.*s\n", int(what.size()), what.data(), int(error.size()), error.data());
}

// The reasons queue.json cannot be used, as the keyed texts of its errors.
std::expected<std::vector<QueueItem>, KeyedText> read_queue_file(const std::filesystem::path& path) {
    auto bytes = read_regular_file(path, std::uint64_t(1) << 31);
    if (!bytes) return std::unexpected(KeyedText("err.config.read_queue").with_arg("error", bytes.error()));
    auto value = read_json(*bytes, {.reject_byte_order_mark = true, .reject_duplicate_keys = false});
    if (!value) return std::unexpected(KeyedText("err.config.queue_not_json").with_arg("error", value.error()));
    auto rows = read_queue_rows(*value);
    if (!rows) return std::unexpected(KeyedText("err.config.queue_not_json").with_arg("error", rows.error()));
    return std::move(*rows);
}

}  // namespace

Queue::Queue(std::vector<QueueItem> rows, NoteFiled note_filed)
    : items_(std::move(rows)), note_filed_(std::move(note_filed)) {}

std::vector<QueueItem> Queue::load_rows() {
    auto folder = config_dir();
    if (!folder) return {};
    auto path = *folder / QUEUE_FILE;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};

    auto rows = read_queue_file(path);
    if (!rows) {
        // Keep the file for the user instead of writing over it later.
        auto aside = path;
        aside += ".unreadable-" + std::to_string(wall_clock_ms());
        std::string reason = translate("en", rows.error().to_string());
        if (::rename(path.c_str(), aside.c_str()) == 0)
            report("queue.json could not be read and was kept as " + aside.filename().string() + ": ", reason);
        else
            report("queue.json could not be read and could not be set aside (" + last_error().message() + "): ", reason);
        return {};
    }
    for (QueueItem& row : *rows)
        if (row.status == Status::working) row.status = Status::queued;
    return std::move(*rows);
}

std::vector<QueueItem> Queue::snapshot() const {
    std::lock_guard lock(lock_);
    return items_;
}

QueueItem Queue::push(QueueItem row) {
    QueueItem copy = row;
    std::unique_lock lock(lock_);
    items_.push_back(std::move(row));
    commit(lock);
    wake();
    return copy;
}

void Queue::append(QueueItem row) {
    std::unique_lock lock(lock_);
    items_.push_back(std::move(row));
    commit(lock);
}

void Queue::remove(std::string_view id) {
    std::unique_lock lock(lock_);
    std::erase_if(items_, [&](const QueueItem& row) { return row.id == id; });
    commit(lock);
}

std::optional<QueueItem> Queue::claim_next(Millis now, Provider configured) {
    std::unique_lock lock(lock_);
    auto index = pick_next(items_, running_, now, configured);
    if (!index) return std::nullopt;
    QueueItem& row = items_[*index];
    row.status = Status::working;
    row.attempts += 1;
    row.next_attempt_at.reset();
    running_.push_back({row.id, is_local_row(row, configured)});
    QueueItem claimed = row;
    commit(lock);
    return claimed;
}

void Queue::finish(std::string_view id, const JobOutcome& outcome, Millis now) {
    if (std::holds_alternative<JobDone>(outcome) && note_filed_) note_filed_(now);

    std::unique_lock lock(lock_);
    if (auto job = std::ranges::find(running_, id, &RunningJob::id); job != running_.end()) running_.erase(job);
    auto row = std::ranges::find(items_, id, &QueueItem::id);
    if (row != items_.end()) {
        if (const auto* error = std::get_if<JobError>(&outcome)) {
            row->last_error = repair_utf8(error->message);
            if (!error->permanent && row->attempts < MAX_ATTEMPTS) {
                row->status = Status::waiting;
                row->next_attempt_at = now + retry_delay(row->attempts);
            } else {
                row->status = Status::failed;
                row->next_attempt_at.reset();
                row->finished_at = now;
            }
        } else {
            const auto& done = std::get<JobDone>(outcome);
            row->status = Status::done;
            row->title = repair_utf8(done.title);
            row->note_path = repair_utf8(done.note_path);
            row->fetched_by = repair_utf8(done.fetched_by);
            row->fell_back = done.fell_back;
            row->source_words = done.source_words;
            if (row->source_words)
                for (auto& point : row->source_words->missed) point = repair_utf8(point);
            row->last_error.reset();
            row->next_attempt_at.reset();
            row->finished_at = now;
        }
    }
    commit(lock);
}

void Queue::retry(std::string_view id) {
    std::unique_lock lock(lock_);
    if (auto row = std::ranges::find(items_, id, &QueueItem::id); row != items_.end()) {
        row->status = Status::queued;
        row->attempts = 0;
        row->next_attempt_at.reset();
        row->finished_at.reset();
    }
    commit(lock);
    wake();
}

Millis Queue::next_wake(Millis now) const {
    std::lock_guard lock(lock_);
    Millis wait = MAX_WAIT_MS;
    for (const QueueItem& row : items_)
        if (row.status == Status::waiting && row.next_attempt_at && *row.next_attempt_at > now)
            wait = std::min(wait, *row.next_attempt_at - now);
    return wait;
}

void Queue::wake() {
    {
        std::lock_guard lock(lock_);
        wake_stored_ = true;
    }
    wake_signal_.notify_all();
}

void Queue::wait_for_wake(Millis timeout, std::stop_token stop) {
    std::unique_lock lock(lock_);
    wake_signal_.wait_for(lock, stop, std::chrono::milliseconds(timeout), [&] { return wake_stored_; });
    wake_stored_ = false;
}

std::size_t Queue::running_jobs() const {
    std::lock_guard lock(lock_);
    return running_.size();
}

void Queue::commit(std::unique_lock<std::mutex>& lock) {
    std::vector<QueueItem> copy = items_;
    std::uint64_t revision = ++revision_;
    lock.unlock();
    save(copy, revision);
}

void Queue::save(const std::vector<QueueItem>& rows, std::uint64_t revision) {
    std::lock_guard lock(save_lock_);
    if (revision <= saved_revision_) return;
    saved_revision_ = revision;

    Json list = Json::array();
    for (const QueueItem& row : rows) list.push_back(to_file_json(row));
    auto folder = config_dir();
    if (!folder) return report("queue not persisted: ", folder.error().to_string());
    if (auto written = write_file_atomic(*folder / QUEUE_FILE, dump_pretty(list), 0600); !written)
        report("queue not persisted: ",
               KeyedText("err.config.write_queue").with_arg("error", written.error()).to_string());
}

}  // namespace tallowen
