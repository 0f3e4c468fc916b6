#include "queue/queue.h"

#include <algorithm>
#include <cstdio>
#include <limits>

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

// Each queue of the process starts its revisions this far above the last
// one's start; a queue makes far fewer changes in its life.
constexpr std::uint64_t REVISIONS_PER_QUEUE = std::uint64_t(1) << 32;

std::uint64_t first_revision() {
    static std::atomic<std::uint64_t> queues = 0;
    return (queues.fetch_add(1) + 1) * REVISIONS_PER_QUEUE;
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

Queue::Queue(std::vector<QueueItem> rows, NoteFiled note_filed, std::size_t removals_kept)
    : items_(std::move(rows)),
      revision_(first_revision()),
      changed_at_(items_.size(), revision_.load()),
      removals_kept_(removals_kept),
      told_since_(revision_.load()),
      note_filed_(std::move(note_filed)) {}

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

std::optional<std::string> Queue::page_changes_json(std::uint64_t held) const {
    std::lock_guard lock(lock_);
    const std::uint64_t now = revision_.load(std::memory_order_relaxed);
    if (held == now) return std::nullopt;
    std::string text = "{\"revision\":" + std::to_string(now);
    if (held < told_since_ || held > now) {
        text += ",\"all\":";
        text += page_json_text(items_);
        return text + "}";
    }
    std::vector<QueueItem> changed;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (changed_at_[i] > held) changed.push_back(items_[i]);
    OrderedJson removed = OrderedJson::array();
    for (auto removal = removals_.rbegin(); removal != removals_.rend() && removal->revision > held; ++removal)
        removed.push_back(removal->id);
    text += ",\"rows\":";
    text += page_json_text(changed);
    text += ",\"removed\":";
    text += dump_ascii(removed);
    return text + "}";
}

void Queue::note_removed(std::string_view id, std::uint64_t at) {
    removals_.push_back({std::string(id), at});
    if (removals_.size() <= removals_kept_) return;
    reordered(removals_.front().revision);
    removals_.pop_front();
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
    auto saved = save(edited([&](std::vector<QueueItem>& rows, std::uint64_t at) {
        // A page told only of changes would take a second row of one id for the first.
        if (std::ranges::find(rows, id, &QueueItem::id) != rows.end()) reordered(at);
        rows.push_back(std::move(row));
        changed_at_.push_back(at);
    }));
    if (!saved) {
        // No other change ran since (file_lock_ is held): the row is still the last.
        std::lock_guard lock(lock_);
        if (!items_.empty() && items_.back().id == id) {
            items_.pop_back();
            changed_at_.pop_back();
        }
        // Told as a removal, it could take an older row of the same id with it.
        reordered(next_revision());
        changed();
    }
    return saved;
}

std::expected<void, KeyedText> Queue::remove(std::string_view id) {
    std::lock_guard file(file_lock_);
    std::vector<std::pair<std::size_t, QueueItem>> removed;
    auto saved = save(edited([&](std::vector<QueueItem>& rows, std::uint64_t at) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].id == id) {
                removed.emplace_back(i, std::move(rows[i]));
                continue;
            }
            if (kept != i) {
                rows[kept] = std::move(rows[i]);
                changed_at_[kept] = changed_at_[i];
            }
            ++kept;
        }
        rows.resize(kept);
        changed_at_.resize(kept);
        if (!removed.empty()) note_removed(id, at);
    }));
    if (!saved) {
        // No other change ran since (file_lock_ is held): the rows go back where they stood.
        std::lock_guard lock(lock_);
        const std::uint64_t at = next_revision();
        for (auto& [index, row] : removed) {
            items_.insert(items_.begin() + std::ptrdiff_t(index), std::move(row));
            changed_at_.insert(changed_at_.begin() + std::ptrdiff_t(index), at);
        }
        reordered(at);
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
        // A count read from an edited file may stand at the top already:
        // wrapping to 0 would start the row's five runs over.
        if (row.attempts < std::numeric_limits<std::uint32_t>::max()) row.attempts += 1;
        row.next_attempt_at.reset();
        running_.push_back({row.id, is_local_row(row, configured)});
        claimed = row;
        changed_at_[*index] = next_revision();
        changed();
        write_file_json_text(items_, file_text_);
    }
    save_or_report(file_text_);
    return claimed;
}

void Queue::finish(std::string_view id, const JobOutcome& outcome, Millis now) {
    if (std::holds_alternative<JobDone>(outcome) && note_filed_) note_filed_(now);

    std::lock_guard file(file_lock_);
    save_or_report(edited([&](std::vector<QueueItem>& items, std::uint64_t at) {
        if (auto job = std::ranges::find(running_, id, &RunningJob::id); job != running_.end()) running_.erase(job);
        auto row = std::ranges::find(items, id, &QueueItem::id);
        if (row == items.end()) return;
        changed_at_[std::size_t(row - items.begin())] = at;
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
        auto saved = save(edited([&](std::vector<QueueItem>& items, std::uint64_t at) {
            if (auto row = std::ranges::find(items, id, &QueueItem::id); row != items.end()) {
                changed_at_[std::size_t(row - items.begin())] = at;
                before = *row;
                row->status = Status::queued;
                row->attempts = 0;
                row->next_attempt_at.reset();
                row->finished_at.reset();
            }
        }));
        if (!saved) {
            std::lock_guard lock(lock_);
            if (auto row = std::ranges::find(items_, id, &QueueItem::id); before && row != items_.end()) {
                *row = *before;
                changed_at_[std::size_t(row - items_.begin())] = next_revision();
            }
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
