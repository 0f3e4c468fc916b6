#include "platform/command_workers.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace tallowen {

CommandWorkers::CommandWorkers(std::size_t task_threads) {
    threads_.emplace_back([this] { work_on(calls_, false); });
    for (std::size_t i = 0; i < std::max<std::size_t>(task_threads, 1); ++i)
        threads_.emplace_back([this] { work_on(tasks_, true); });
}

CommandWorkers::~CommandWorkers() {
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
        tasks_open_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void CommandWorkers::submit(RunsAs kind, std::function<void()> work) {
    {
        std::lock_guard lock(lock_);
        if (closed_) return;
        (kind == RunsAs::call ? calls_ : tasks_).queue.push_back(std::move(work));
    }
    changed_.notify_all();
}

void CommandWorkers::open_tasks() {
    {
        std::lock_guard lock(lock_);
        tasks_open_ = true;
    }
    changed_.notify_all();
}

bool CommandWorkers::drain(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(lock_);
    closed_ = true;
    tasks_open_ = true;
    return changed_.wait_until(lock, deadline, [this] {
        return calls_.queue.empty() && tasks_.queue.empty() && calls_.running == 0 && tasks_.running == 0;
    });
}

void CommandWorkers::work_on(Lane& lane, bool is_task_lane) {
    std::unique_lock lock(lock_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || (!lane.queue.empty() && (!is_task_lane || tasks_open_)); });
        if (lane.queue.empty()) return;  // stopping, and nothing left
        auto work = std::move(lane.queue.front());
        lane.queue.pop_front();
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
        work = nullptr;
        lock.lock();
        --lane.running;
        changed_.notify_all();
    }
}

}  // namespace tallowen
