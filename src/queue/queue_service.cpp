/*
 * Wires the queue into the running program: load_queue builds the shared Queue from the saved
 * rows, with record_filed_note as its hook for filed notes, and start_scheduler hands that same
 * shared queue to a detached scheduler thread along with the wall clock, the configured-provider
 * reader and a job runner that fetches transcripts. load_queue must run before start_scheduler,
 * since the thread copies app.queue as it stands then. remove_stale_temporary_files sweeps
 * leftover temporaries beside the settings files and in the vault.
 */
#include "queue/queue_service.h"

#include <chrono>
#include <thread>

#include "core/config.h"
#include "core/files.h"
#include "core/rating.h"
#include "notes/note_file.h"
#include "notes/vault_path.h"
#include "queue/job_runner.h"
#include "queue/scheduler.h"

namespace tallowen {
namespace {

Millis wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::size_t remove_stale_temporary_files() {
    std::size_t removed = 0;
    // Without a config folder the three settings files are skipped, but the vault is still swept.
    if (auto folder = config_dir()) {
        for (std::string_view file : {CONFIG_FILE, QUEUE_FILE, RATING_FILE})
            removed += remove_stale_temporaries(*folder / file);
    }
    // Read as it stands: nothing is created and no key is moved this early.
    if (auto config = peek_config())
        if (auto vault = check_vault_dir(config->vault_dir)) removed += remove_stale_note_temporaries(*vault);
    return removed;
}

void load_queue(App& app) { app.queue = std::make_shared<Queue>(Queue::load_rows(), record_filed_note); }

void start_scheduler(App& app, DirectFetchOptions direct) {
    // The job runner keeps a reference to app.credentials, so app must outlive the detached
    // scheduler thread.
    CredentialStore& credentials = app.credentials;
    SchedulerServices services{
        .now = wall_clock_ms,
        .configured_provider = read_configured_provider,
        .run_job =
            [&credentials, direct](const QueueItem& row) {
                // The fetch callback refers to the copy of direct held by the run_job lambda,
                // which lives for the whole synchronous run_job call.
                JobServices job{credentials, [&direct](std::string_view url) {
                                    // The browser extension's path comes with the bridge.
                                    return fetch_transcript(url, nullptr, direct);
                                }};
                return run_job(row, job);
            },
    };
    // The thread owns its own copies of the shared queue pointer and of services.
    std::thread([queue = app.queue, services] { run_scheduler(queue, services); }).detach();
}

}  // namespace tallowen
