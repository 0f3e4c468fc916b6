#include "queue/queue_service.h"

#include <chrono>
#include <thread>

#include "core/rating.h"
#include "queue/job_runner.h"
#include "queue/scheduler.h"

namespace tallowen {
namespace {

Millis wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void load_queue(App& app) { app.queue = std::make_shared<Queue>(Queue::load_rows(), record_filed_note); }

void start_scheduler(App& app, DirectFetchOptions direct) {
    CredentialStore& credentials = app.credentials;
    SchedulerServices services{
        .now = wall_clock_ms,
        .configured_provider = read_configured_provider,
        .run_job =
            [&credentials, direct](const QueueItem& row) {
                JobServices job{credentials, [&direct](std::string_view url) {
                                    // The browser extension's path comes with the bridge.
                                    return fetch_transcript(url, nullptr, direct);
                                }};
                return run_job(row, job);
            },
    };
    std::thread([queue = app.queue, services] { run_scheduler(queue, services); }).detach();
}

}  // namespace tallowen
