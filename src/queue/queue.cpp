#include "queue/queue.h"

#include <algorithm>
#include <cstdio>

#include "core/config.h"
#include "core/files.h"
#include "core/state_file.h"
#include "core/text.h"
#include "i18n/catalogs.h"

namespace tallowen {
namespace {

// The largest queue.json read, and so the largest one written.
constexpr std::uint64_t QUEUE_FILE_LIMIT = std::uint64_t(1) << 31;

void report(std::string_view what, std::string_view error) {
    std::fprintf(stderr, "tallowen: %.*s%.*s\n", int(what.size()), what.data(), int(error.size()), error.data());
}

// The reasons queue.json cannot be used, as the keyed texts of its errors.
std::expected<std::vector<QueueItem>, KeyedText> read_queue_file(const std::filesystem::path& path) {
    auto bytes = read_regular_file(path, QUEUE_FILE_LIMIT);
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
    // Whatever cannot be read is kept for the user instead of written over later.
    auto present = state_file_present(path);
    if (!present) {
        set_aside(path, present.error());
        return {};
    }
    if (!*present) return {};
    auto rows = read_queue_file(path);
    if (!rows) {
        set_aside(path, translate("en", rows.error().to_string()));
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

std::string Queue::page_json() const {
    std::lock_guard lock(lock_);
    return page_json_text(items_);
}

std::expected<QueueItem, KeyedText> Queue::push(QueueItem row) {
    QueueItem copy = row;
    if (auto added = add(std::move(row)); !added) return std::unexpected(added.error());
    wake();
    return copy;
}

std::expected<void, KeyedText> Queue::append(QueueItem row) { return add(std::move(row)); }

std::expected<void, KeyedText> Queue::add(QueueItem row) {
    std::lock_guard file(file_lock_);
    const std::string id = row.id;
    auto saved = save(edited([&](std::vector<QueueItem>& rows) { rows.push_back(std::move(row)); }));
    if (!saved) {
        // No other change ran since (file_lock_ is held): the row is still the last.
        std::lock_guard lock(lock_);
        if (!items_.empty() && items_.back().id == id) items_.pop_back();
        changed();
    }
    return saved;
}

std::expected<void, KeyedText> Queue::remove(std::string_view id) {
    std::lock_guard file(file_lock_);
    std::vector<std::pair<std::size_t, QueueItem>> removed;
    auto saved = save(edited([&](std::vector<QueueItem>& rows) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id == id) removed.emplace_back(i, rows[i]);
        std::erase_if(rows, [&](const QueueItem& row) { return row.id == id; });
    }));
    if (!saved) {
        // No other change ran since (file_lock_ is held): the rows go back where they stood.
        std::lock_guard lock(lock_);
        for (auto& [index, row] : removed) items_.insert(items_.begin() + std::ptrdiff_t(index), std::move(row));
        changed();
    }
    return saved;
}

std::optional<QueueItem> Queue::claim_next(Millis now, Provider configured) {
    std::lock_guard file(file_lock_);
    std::optional<QueueItem> claimed;
    {
        // As edited(), but the text is written only when a row was claimed:
        // the scheduler asks far more often than a row is ready.
        std::lock_guard lock(lock_);
        auto index = pick_next(items_, running_, now, configured);
        if (!index) return std::nullopt;
        QueueItem& row = items_[*index];
        row.status = Status::working;
        row.attempts += 1;
        row.next_attempt_at.reset();
        running_.push_back({row.id, is_local_row(row, configured)});
        claimed = row;
        changed();
        write_file_json_text(items_, file_text_);
    }
    save_or_report(file_text_);
    return claimed;
}

void Queue::finish(std::string_view id, const JobOutcome& outcome, Millis now) {
    if (std::holds_alternative<JobDone>(outcome) && note_filed_) note_filed_(now);

    std::lock_guard file(file_lock_);
    save_or_report(edited([&](std::vector<QueueItem>& items) {
        if (auto job = std::ranges::find(running_, id, &RunningJob::id); job != running_.end()) running_.erase(job);
        auto row = std::ranges::find(items, id, &QueueItem::id);
        if (row == items.end()) return;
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
    }));
}

std::expected<void, KeyedText> Queue::retry(std::string_view id) {
    {
        std::lock_guard file(file_lock_);
        std::optional<QueueItem> before;
        auto saved = save(edited([&](std::vector<QueueItem>& items) {
            if (auto row = std::ranges::find(items, id, &QueueItem::id); row != items.end()) {
                before = *row;
                row->status = Status::queued;
                row->attempts = 0;
                row->next_attempt_at.reset();
                row->finished_at.reset();
            }
        }));
        if (!saved) {
            std::lock_guard lock(lock_);
            if (auto row = std::ranges::find(items_, id, &QueueItem::id); before && row != items_.end()) *row = *before;
            changed();
            return saved;
        }
    }
    wake();
    return {};
}

Millis Queue::next_wake(Millis now) const {
    std::lock_guard lock(lock_);
    Millis wait = unsaved_ ? SAVE_RETRY_MS : MAX_WAIT_MS;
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

std::expected<void, KeyedText> Queue::save(const std::string& bytes) {
    auto folder = config_dir();
    if (!folder) return std::unexpected(folder.error());
    // A file the reader would refuse would lose every row at the next start.
    auto written = bytes.size() <= QUEUE_FILE_LIMIT
                       ? write_state_file(*folder / QUEUE_FILE, bytes)
                       : std::unexpected(std::make_error_code(std::errc::file_too_large));
    if (!written) return std::unexpected(KeyedText("err.config.write_queue").with_arg("error", written.error()));
    // The file holds the whole list: any change left unsaved before is in it now.
    unsaved_ = false;
    return {};
}

void Queue::save_or_report(const std::string& bytes) {
    auto saved = save(bytes);
    if (saved) return;
    // Reported once, when the file first falls behind; save_pending() tries again.
    if (!unsaved_.exchange(true))
        report("queue not persisted (Tallowen will try again): ", translate("en", saved.error().to_string()));
}

bool Queue::save_pending() {
    std::lock_guard file(file_lock_);
    if (!unsaved_) return true;
    {
        // The rows stand as they are: their revision stays.
        std::lock_guard lock(lock_);
        write_file_json_text(items_, file_text_);
    }
    return save(file_text_).has_value();
}

}  // namespace tallowen
