#pragma once
// One job of the queue, as the page shows it and queue.json keeps it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/mode.h"
#include "core/provider.h"
#include "notes/source_words.h"

namespace tallowen {

// Milliseconds since the Unix epoch.
using Millis = std::int64_t;

enum class Status { queued, working, waiting, done, failed };

[[nodiscard]] std::string_view status_name(Status status);

struct QueueItem {
    std::string id;
    std::string url;
    Status status = Status::queued;
    std::optional<std::string> title;
    std::optional<std::string> note_path;
    std::optional<std::string> fetched_by;  // a keyed text's string form
    bool fell_back = false;
    std::optional<SourceWords> source_words;
    std::optional<std::string> last_error;  // a keyed text's string form
    std::uint32_t attempts = 0;
    std::optional<Millis> next_attempt_at;
    std::optional<Provider> provider;  // none: the configured provider
    std::optional<std::string> model;  // none: the configured model
    std::optional<Millis> created_at;
    std::optional<Millis> finished_at;
    Mode mode = Mode::distill;

    bool operator==(const QueueItem&) const = default;
};

// A queued distill row made now. A blank model means none. Texts are
// repaired to valid UTF-8 on the way in.
[[nodiscard]] QueueItem new_queue_item(std::string id, std::string_view url, std::optional<Provider> provider,
                                       std::optional<std::string_view> model, Millis now);
// The done row of a caption file filed from the window.
[[nodiscard]] QueueItem caption_file_row(std::string id, std::string_view name, std::string_view title,
                                         std::string_view note_path, Millis now);

// The row as the page receives it: all 16 members in declaration order.
[[nodiscard]] OrderedJson to_page_json(const QueueItem& row);
// The row as queue.json holds it: all 16 members in byte order.
[[nodiscard]] Json to_file_json(const QueueItem& row);

// A list of rows in those forms as JSON text, the same bytes as dump_ascii
// of to_page_json's list (the text the page receives, see CommandText) and
// dump_pretty of to_file_json's, written straight from the rows: the page
// asks for the whole list every second, and every change of the list
// rewrites queue.json whole.
[[nodiscard]] std::string page_json_text(std::span<const QueueItem> rows);
[[nodiscard]] std::string file_json_text(std::span<const QueueItem> rows);
// Into `out`, in place of what it held, keeping its memory.
void write_file_json_text(std::span<const QueueItem> rows, std::string& out);

// Reads one row (an object, or an array of up to 16 values in declaration
// order) and a whole list; one unreadable row makes the list unreadable.
[[nodiscard]] std::expected<QueueItem, std::string> read_queue_row(const Json& value);
[[nodiscard]] std::expected<std::vector<QueueItem>, std::string> read_queue_rows(const Json& value);

// 16 hexadecimal digits from 8 random bytes, or "t" and the time in
// nanoseconds when the random source fails.
[[nodiscard]] std::string new_job_id();
// The present moment, as rows keep their times.
[[nodiscard]] Millis now_ms();

}  // namespace tallowen
