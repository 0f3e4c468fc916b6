#pragma once
// The scheduler: one long-lived thread that claims every row the rule lets
// run, starts a job thread for each, and sleeps until it is woken (a new
// row, a retry, a job's end) or a retry falls due.

#include <functional>
#include <memory>
#include <stop_token>

#include "queue/queue.h"

namespace tallowen {

struct SchedulerServices {
    std::function<Millis()> now;
    // Read once per turn; never writes anything.
    std::function<Provider()> configured_provider;
    // Runs one claimed row to its outcome; may block for minutes.
    std::function<JobOutcome(const QueueItem& row)> run_job;
};

// The configured provider as config.json holds it, anthropic when it cannot
// be read. Never creates the file or moves a key.
[[nodiscard]] Provider read_configured_provider();

// Starts a detached thread for the claimed row. Whatever the job does, its
// outcome is recorded (an exception becomes a permanent error) and the
// scheduler is woken.
void start_job_thread(std::shared_ptr<Queue> queue, const SchedulerServices& services, QueueItem row);

// Runs until `stop` is requested (the program never requests it).
void run_scheduler(std::shared_ptr<Queue> queue, SchedulerServices services, std::stop_token stop = {});

}  // namespace tallowen
