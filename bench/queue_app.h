#pragma once
// The program's state around a queue of given rows, with no keys, desktop or
// events behind it: what the benchmarks of the queue's commands run them in.

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "core/memory_credential_store.h"
#include "queue/queue.h"

namespace tallowen::bench {

struct QueueApp {
    explicit QueueApp(std::vector<QueueItem> rows) { app.queue = std::make_shared<Queue>(std::move(rows)); }
    QueueApp(const QueueApp&) = delete;
    QueueApp& operator=(const QueueApp&) = delete;

    struct NoEvents final : EventSink {
        void emit(std::string_view, const Json&) override {}
    };
    MemoryCredentialStore keys;
    Desktop desktop;
    NoEvents events;
    App app{.credentials = keys, .desktop = desktop, .events = events, .opened = {}};
    CommandContext context{app};
};

}  // namespace tallowen::bench
