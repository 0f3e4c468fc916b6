#pragma once
// The queue the queue benchmarks work on: done captions rows of ordinary
// size, as a long-time user's History holds them.

#include <cstdint>
#include <string>
#include <vector>

#include "queue/queue_item.h"

namespace tallowen::bench {

inline std::vector<QueueItem> done_rows(std::int64_t count) {
    std::vector<QueueItem> list;
    list.reserve(std::size_t(count));
    for (std::int64_t i = 0; i < count; ++i) {
        QueueItem row = new_queue_item(new_job_id(), "https://www.youtube.com/watch?v=dQw4w9WgXcQ", std::nullopt,
                                       std::nullopt, 1'765'000'000'000 + i);
        row.mode = Mode::captions;
        row.status = Status::done;
        row.title = "A video title of ordinary length, number " + std::to_string(i);
        row.note_path = "/home/you/Vault/2026-12-13-a-video-title-of-ordinary-length-captions.md";
        row.fetched_by = "\xEE\x80\x80{\"k\":\"fetch.direct\"}";
        row.attempts = 1;
        row.finished_at = row.created_at;
        list.push_back(std::move(row));
    }
    return list;
}

}  // namespace tallowen::bench
