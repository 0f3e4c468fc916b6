/*
 * Start-up wiring: setup_app runs the steps in a fixed order, while the other functions are the
 * pieces the host plugs in as hooks or calls afterwards. The scheduler thread and each job load
 * the config through load_config with the app's credential store, and filed notes reach the rating
 * log through the queue's callback.
 */
#include "commands/setup.h"

#include <chrono>
#include <thread>

#include "commands/config_load.h"
#include "core/config.h"
#include "core/rating.h"
#include "i18n/language.h"
#include "notes/vault_grant.h"
#include "queue/job_runner.h"
#include "queue/scheduler.h"

namespace tallowen {
namespace {

// This is the scheduler's clock, in milliseconds since the Unix epoch.
Millis wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::expected<void, std::string> setup_app(App& app, const SetupHooks& hooks, std::span<const std::string> arguments) {
    // An unreadable config.json is no reason to stop: the language stays on
    // the default and the page reports the file when it asks for settings.
    auto config = load_config_keeping_key();
    // The grant is replaced even when the config fails to load, and it is then set to none.
    replace_vault_grant(app.vault_grant, config ? vault_grant_from_bookmark(*config) : GrantState{GrantNone{}});

    if (hooks.load_queue) hooks.load_queue();

    if (config) apply_ui_language(config->ui_language);

    // A tray failure returns here, after the queue has been loaded but before the scheduler or
    // bridge start.
    if (auto tray = app.desktop.install_tray(); !tray) return tray;

    if (hooks.start_scheduler) hooks.start_scheduler();
    if (hooks.connect_bridge) hooks.connect_bridge();

    add_opened_files(app, opened_files_from_args(arguments));
    return {};
}

// The result is dropped. A failed move leaves the key in the file, so later loads try again.
void move_legacy_key(App& app) { (void)load_config(app.credentials); }

// The queue is shared through a shared_ptr, and record_filed_note is handed in as its filed-note
// callback.
void load_queue(App& app) { app.queue = std::make_shared<Queue>(Queue::load_rows(), record_filed_note); }

void start_scheduler(App& app, DirectFetchOptions direct) {
    CredentialStore& credentials = app.credentials;
    SchedulerServices services{
        .now = wall_clock_ms,
        .configured_provider = read_configured_provider,
        .run_job =
            [&credentials, direct](const QueueItem& row) {
                // Each job loads the config again, so it sees current settings, and any legacy key
                // is moved there as well.
                JobServices job{credentials, [&credentials] { return load_config(credentials); },
                                [&direct](std::string_view url) {
                                    // The browser extension's path comes with the bridge.
                                    return fetch_transcript(url, nullptr, direct);
                                }};
                return run_job(row, job);
            },
    };
    // The detached thread holds its own copy of the queue pointer and the services, which keeps
    // the queue alive for as long as it runs.
    std::thread([queue = app.queue, services] { run_scheduler(queue, services); }).detach();
}

void add_opened_files(App& app, std::span<const std::filesystem::path> paths) {
    // An empty list neither shows the window nor emits files-opened.
    if (paths.empty()) return;
    app.opened.add(paths);
    app.desktop.show_main_window();
    app.events.emit("files-opened", nullptr);
}

}  // namespace tallowen
