#pragma once
// Start-up: the steps that bring the saved state back once the window exists,
// in the one order that keeps them safe. Nothing in here needs a display; the
// window host runs it with its desktop, tests with a recording one.

#include <expected>
#include <functional>
#include <span>
#include <string>

#include "captions/youtube_fetch.h"
#include "commands/app.h"

namespace tallowen {

// Steps owned by subsystems that plug into start-up from outside the core.
// An empty step is skipped.
struct SetupHooks {
    // Reads queue.json into the shared queue (rows found working are queued again).
    std::function<void()> load_queue;
    // Starts the scheduler, which may claim a job at once.
    std::function<void()> start_scheduler;
    // Restores the saved pairing code into the bridge and installs its link handler.
    std::function<void()> connect_bridge;
};

// Runs once, before any command is handled:
//   1. config.json is read (created with defaults when missing; a legacy key
//      stays in it, for move_legacy_key) and its folder permission becomes
//      the vault grant;
//   2. the job list is loaded;
//   3. the configured interface language is applied;
//   4. the tray is installed (its failure ends start-up);
//   5. the scheduler starts, after the tray, so that a tray failure never
//      leaves a claimed job behind;
//   6. the bridge is connected;
//   7. caption files named in `arguments` (program path first) are handed
//      to the page.
// A config.json that cannot be read leaves no grant and the language on
// "en", and start-up goes on. The error is the tray's.
[[nodiscard]] std::expected<void, std::string> setup_app(App& app, const SetupHooks& hooks,
                                                         std::span<const std::string> arguments);

// Moves a legacy plain key from config.json into the keyring. The keyring may
// wait for the user to unlock it, so the host runs this after setup_app, as a
// key call, where it holds up no other command.
void move_legacy_key(App& app);

// Loads queue.json into a new shared queue whose filed notes reach the rating log.
void load_queue(App& app);

// Starts the scheduler thread for the life of the process. `direct` is for
// tests only (the loopback video site); the program passes nothing.
void start_scheduler(App& app, DirectFetchOptions direct = {});

// Caption files from outside the window (the command line, a second start):
// keeps the paths, shows the window and tells the page; nothing for an empty list.
void add_opened_files(App& app, std::span<const std::filesystem::path> paths);

}  // namespace tallowen
