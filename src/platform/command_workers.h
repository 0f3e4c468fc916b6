#pragma once
// Command bodies run off the window's thread, since they read the disk, the
// keyring and the network. Calls run one at a time in arrival order, as the
// page expects of them; tasks (a folder picker waiting on the user, a model
// list waiting on a provider) run side by side and never hold up a call.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/commands.h"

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

    // Tasks wait, queued, until this is called; calls run from the start.
    // Start-up submits its own work as the first call and opens the gate
    // when it is done, so that no command runs before it.
    void open_tasks();

    // Stops taking work and waits, at most until `deadline`, for what was
    // submitted to finish. Answers whether everything finished.
    [[nodiscard]] bool drain(std::chrono::steady_clock::time_point deadline);

private:
    struct Lane {
        std::deque<std::function<void()>> queue;
        std::size_t running = 0;
    };
    void work_on(Lane& lane, bool is_task_lane);

    std::mutex lock_;
    std::condition_variable changed_;
    Lane calls_;
    Lane tasks_;
    bool tasks_open_ = false;
    bool stopping_ = false;  // destructor: finish the queues, then leave
    bool closed_ = false;    // drain: nothing new is taken
    std::vector<std::thread> threads_;
};

}  // namespace tallowen
