#include "queue/scheduler.h"

#include <exception>
#include <thread>

#include "core/config.h"
#include "core/keyed_text.h"
#include "core/text.h"

namespace tallowen {
namespace {

JobError internal_error(std::string_view what) {
    return JobError{KeyedText("err.app.failed").with_arg("error", repair_utf8(what)).to_string(), true};
}

}  // namespace

Provider read_configured_provider() {
    auto config = peek_config();
    return config ? config->provider : Provider::anthropic;
}

void start_job_thread(std::shared_ptr<Queue> queue, const SchedulerServices& services, QueueItem row) {
    std::string id = row.id;
    auto job = [queue, services, row = std::move(row)] {
        JobOutcome outcome;
        try {
            outcome = services.run_job(row);
        } catch (const std::exception& error) {
            outcome = internal_error(error.what());
        } catch (...) {
            outcome = internal_error("unknown exception");
        }
        queue->finish(row.id, outcome, services.now());
        queue->wake();
    };
    try {
        std::thread(std::move(job)).detach();
    } catch (const std::exception& error) {
        // No thread, no run: the row must not keep its slot.
        queue->finish(id, internal_error(error.what()), services.now());
    }
}

void run_scheduler(std::shared_ptr<Queue> queue, SchedulerServices services, std::stop_token stop) {
    while (!stop.stop_requested()) {
        try {
            // A finished job whose state could not be saved is saved now, not run again.
            queue->save_pending();
            Provider configured = services.configured_provider();
            while (auto row = queue->claim_next(services.now(), configured))
                start_job_thread(queue, services, std::move(*row));
        } catch (...) {
            // The scheduler never dies: a failed turn is tried again at the next wake.
        }
        // A due row whose slot is taken waits for a job's end, which wakes
        // this loop; only retry times still ahead set a timer.
        queue->wait_for_wake(queue->next_wake(services.now()), stop);
    }
}

}  // namespace tallowen
