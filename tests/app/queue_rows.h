#pragma once
// The queue as the running program last wrote it to queue.json, read by a
// test that drives the window and waits for a row to reach some state.

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "queue/queue_item.h"
#include "support/fixtures.h"

namespace tallowen::testing {

// The rows of queue.json as they are now (none while it is missing or half-written).
[[nodiscard]] inline std::vector<QueueItem> queue_rows(const std::filesystem::path& home) {
    std::error_code ignored;
    if (!std::filesystem::exists(home / "queue.json", ignored)) return {};
    auto parsed = read_json(read_file(home / "queue.json"));
    if (!parsed) return {};
    auto rows = read_queue_rows(*parsed);
    return rows ? std::move(*rows) : std::vector<QueueItem>{};
}

// Waits for a row that `wanted` accepts; answers it.
template <typename Wanted>
[[nodiscard]] std::optional<QueueItem> wait_for_row(const std::filesystem::path& home, Wanted wanted,
                                                    std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        for (QueueItem& row : queue_rows(home))
            if (wanted(row)) return std::move(row);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

}  // namespace tallowen::testing
