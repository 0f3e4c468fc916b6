#pragma once
// Command bodies run off the window's thread, since they read the disk, the
// keyring and the network. Calls run one at a time in arrival order, as the
// page expects of them; key calls do the same on a lane of their own, so
// that a keyring waiting for the user to unlock it holds up no plain call;
// tasks (a folder picker waiting on the user, a model list waiting on a
// provider) run side by side and never hold up a call.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/app.h"
#include "commands/commands.h"
#include "commands/setup.h"

namespace tallowen {

class CommandWorkers {
public:
    CommandWorkers() : CommandWorkers(4) {}
    explicit CommandWorkers(std::size_t task_threads);
    // Runs what was submitted, then joins every thread.
    ~CommandWorkers();
    CommandWorkers(const CommandWorkers&) = delete;
    CommandWorkers& operator=(const CommandWorkers&) = delete;

    void submit(RunsAs kind, std::function<void()> work);

    // Reads the page's messages one at a time in arrival order, so that a
    // large one never holds up the window and the calls it names are
    // submitted in the order the page sent them.
    void read_message(std::function<void()> work);

    // Key calls and tasks wait, queued, until this is called; calls run from
    // the start. Start-up submits its own work as the first call and opens
    // the gate when it is done, so that no command runs before it.
    void open_gate();

    // Stops taking work and waits, at most until `deadline`, for what was
    // submitted to finish. Answers whether everything finished.
    [[nodiscard]] bool drain(std::chrono::steady_clock::time_point deadline);

private:
    struct Lane {
        explicit Lane(bool waits_for_gate) : gated(waits_for_gate) {}
        const bool gated;  // waits for open_gate()
        std::deque<std::function<void()>> queue;
        std::size_t running = 0;
        bool stopping = false;  // destructor: finish the queue, then leave
        std::vector<std::thread> threads;
    };
    void start(Lane& lane, std::size_t threads);
    void stop(Lane& lane);
    void work_on(Lane& lane);
    [[nodiscard]] bool idle() const;

    std::mutex lock_;
    std::condition_variable changed_;
    Lane intake_{false};
    Lane calls_{false};
    Lane key_calls_{true};
    Lane tasks_{true};
    bool gate_open_ = false;
    bool closed_ = false;  // drain: nothing new is taken
};

// Start-up on the workers: setup_app as the first call, then the legacy key's
// move as a key call, and the gate opens. `failed` receives setup's error (on
// the call worker), and the gate stays shut.
void start_up(CommandWorkers& workers, App& app, SetupHooks hooks, std::vector<std::string> arguments,
              std::function<void(const std::string& error)> failed);

}  // namespace tallowen
