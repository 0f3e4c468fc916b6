// queue.json as the start-up reader takes it: rows that load are written
// back and read again as the same rows, so a restart never changes a row.
#include "core/json.h"
#include "fuzz_target.h"
#include "queue/queue_item.h"

namespace tallowen::fuzz {

void run_one(std::string_view data) {
    const auto value = read_json(data, {.reject_byte_order_mark = true, .reject_duplicate_keys = false});
    if (!value) return;
    const auto rows = read_queue_rows(*value);
    if (!rows) return;

    Json list = Json::array();
    for (const QueueItem& row : *rows) list.push_back(to_file_json(row));
    const std::string written = dump_pretty(list);
    const auto reread = read_json(written);
    FUZZ_CHECK(reread.has_value());
    const auto again = read_queue_rows(*reread);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *rows);
}

}  // namespace tallowen::fuzz
