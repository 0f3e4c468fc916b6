#include "platform/command_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace tallowen {
namespace {

using namespace std::chrono_literals;

TEST(CommandWorkers, CallsRunOneAtATimeInArrivalOrder) {
    std::vector<int> order;
    std::atomic<int> inside = 0;
    std::atomic<int> most_inside = 0;
    {
        CommandWorkers workers(3);
        workers.open_tasks();
        for (int i = 0; i < 20; ++i)
            workers.submit(RunsAs::call, [&, i] {
                int now = ++inside;
                most_inside = std::max(most_inside.load(), now);
                std::this_thread::sleep_for(1ms);
                order.push_back(i);  // only ever one writer at a time
                --inside;
            });
    }  // the destructor finishes the queue
    EXPECT_EQ(most_inside, 1);
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(CommandWorkers, TasksOverlapAndNeverHoldUpACall) {
    CommandWorkers workers(2);
    workers.open_tasks();
    std::atomic<int> tasks_running = 0;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 2; ++i)
        workers.submit(RunsAs::task, [&, released] {
            ++tasks_running;
            released.wait();  // like a folder picker waiting on the user
        });
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (tasks_running < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(tasks_running, 2);

    std::promise<void> call_ran;
    workers.submit(RunsAs::call, [&] { call_ran.set_value(); });
    EXPECT_EQ(call_ran.get_future().wait_for(5s), std::future_status::ready);
    release.set_value();
}

TEST(CommandWorkers, TasksWaitUntilStartUpOpensTheGateButCallsDoNot) {
    CommandWorkers workers(2);
    std::atomic<bool> task_ran = false;
    std::promise<void> call_ran;
    workers.submit(RunsAs::task, [&] { task_ran = true; });
    workers.submit(RunsAs::call, [&] { call_ran.set_value(); });

    EXPECT_EQ(call_ran.get_future().wait_for(5s), std::future_status::ready);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(task_ran);

    workers.open_tasks();
    EXPECT_TRUE(workers.drain(std::chrono::steady_clock::now() + 5s));
    EXPECT_TRUE(task_ran);
}

TEST(CommandWorkers, DrainWaitsForWorkInFlightThenTakesNoMore) {
    CommandWorkers workers(1);
    workers.open_tasks();
    std::atomic<bool> finished = false;
    workers.submit(RunsAs::call, [&] {
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    EXPECT_TRUE(workers.drain(std::chrono::steady_clock::now() + 5s));
    EXPECT_TRUE(finished);

    std::atomic<bool> late_ran = false;
    workers.submit(RunsAs::call, [&] { late_ran = true; });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(late_ran);
}

TEST(CommandWorkers, DrainGivesUpAtItsDeadline) {
    CommandWorkers workers(1);
    workers.open_tasks();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    workers.submit(RunsAs::task, [released] { released.wait(); });
    EXPECT_FALSE(workers.drain(std::chrono::steady_clock::now() + 100ms));
    release.set_value();
}

TEST(CommandWorkers, AThrowingBodyDoesNotStopTheWorker) {
    CommandWorkers workers(1);
    workers.open_tasks();
    workers.submit(RunsAs::call, [] { throw std::runtime_error("boom"); });
    std::promise<void> next;
    workers.submit(RunsAs::call, [&] { next.set_value(); });
    EXPECT_EQ(next.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace tallowen
