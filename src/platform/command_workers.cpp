/*
 * Runs submitted work on four lanes that share one mutex and one condition variable. Each lane is
 * a FIFO queue with its own threads running work_on. The key-call and task lanes also wait for the
 * gate to open. drain closes intake and waits for all lanes to go idle. The destructor stops lanes
 * one by one, and each lane empties its queue before its threads are joined.
 */
#include "platform/command_workers.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace tallowen {

// The intake, calls and key calls have one thread each, which keeps them in arrival order. A task
// count of 0 becomes 1.
CommandWorkers::CommandWorkers(std::size_t task_threads) {
    start(intake_, 1);
    start(calls_, 1);
    start(key_calls_, 1);
    start(tasks_, std::max<std::size_t>(task_threads, 1));
}

CommandWorkers::~CommandWorkers() {
    {
        std::lock_guard lock(lock_);
        gate_open_ = true;
    }
    // The intake first: the messages it still reads go to the other lanes.
    stop(intake_);
    // Lanes stop in order, so work that an earlier lane submits can still run. The key call that
    // start_up's call submits is an example.
    for (Lane* lane : {&calls_, &key_calls_, &tasks_}) stop(*lane);
}

void CommandWorkers::start(Lane& lane, std::size_t threads) {
    // The thread holds a reference to a member lane; this stays valid because the destructor joins
    // every thread.
    for (std::size_t i = 0; i < threads; ++i) lane.threads.emplace_back([this, &lane] { work_on(lane); });
}

void CommandWorkers::stop(Lane& lane) {
    {
        std::lock_guard lock(lock_);
        lane.stopping = true;
    }
    changed_.notify_all();
    for (auto& thread : lane.threads) thread.join();
}

void CommandWorkers::submit(RunsAs kind, std::function<void()> work) {
    {
        std::lock_guard lock(lock_);
        if (closed_) return;
        // Any kind other than call or keyring goes to the task lane.
        Lane& lane = kind == RunsAs::call ? calls_ : kind == RunsAs::keyring ? key_calls_ : tasks_;
        lane.queue.push_back(std::move(work));
    }
    changed_.notify_all();
}

void CommandWorkers::read_message(std::function<void()> work) {
    {
        std::lock_guard lock(lock_);
        if (closed_) return;
        intake_.queue.push_back(std::move(work));
    }
    changed_.notify_all();
}

void CommandWorkers::open_gate() {
    {
        std::lock_guard lock(lock_);
        gate_open_ = true;
    }
    changed_.notify_all();
}

// Reads the lanes unguarded, so lock_ must already be held, as it is inside drain's wait.
bool CommandWorkers::idle() const {
    return std::ranges::all_of(std::initializer_list<const Lane*>{&intake_, &calls_, &key_calls_, &tasks_},
                               [](const Lane* lane) { return lane->queue.empty() && lane->running == 0; });
}

bool CommandWorkers::drain(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(lock_);
    closed_ = true;
    gate_open_ = true;
    changed_.notify_all();
    // Each finished item notifies at the end of work_on, which re-checks this. On a false return,
    // work still in flight keeps running.
    return changed_.wait_until(lock, deadline, [this] { return idle(); });
}

void CommandWorkers::work_on(Lane& lane) {
    std::unique_lock lock(lock_);
    for (;;) {
        changed_.wait(lock, [&] { return lane.stopping || (!lane.queue.empty() && (!lane.gated || gate_open_)); });
        // When a lane is stopping, the gate no longer holds it back; it runs its queue to empty
        // before leaving.
        if (lane.queue.empty()) return;  // stopping, and nothing left
        auto work = std::move(lane.queue.front());
        lane.queue.pop_front();
        // Counting the item as running keeps idle() false while it runs unlocked.
        ++lane.running;
        lock.unlock();
        // The bodies answer their own errors; this only keeps a stray
        // exception from ending the process.
        try {
            work();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tallowen: command worker: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "tallowen: command worker: unknown exception\n");
        }
        // Destroys the work's captures before relocking, so their destructors run outside lock_
        // and before the item counts as done.
        work = nullptr;
        lock.lock();
        --lane.running;
        changed_.notify_all();
    }
}

// workers and app are held by reference and must outlive the submitted call. On failure the gate
// stays shut, so key calls and tasks stay queued.
void start_up(CommandWorkers& workers, App& app, SetupHooks hooks, std::vector<std::string> arguments,
              std::function<void(const std::string& error)> failed) {
    workers.submit(RunsAs::call, [&workers, &app, hooks = std::move(hooks), arguments = std::move(arguments),
                                  failed = std::move(failed)] {
        if (auto done = setup_app(app, hooks, arguments); !done) {
            failed(done.error());
            return;
        }
        workers.submit(RunsAs::keyring, [&app] { move_legacy_key(app); });
        workers.open_gate();
    });
}

}  // namespace tallowen
