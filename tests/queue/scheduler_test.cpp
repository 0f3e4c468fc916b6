/*
 * Runs the scheduler thread against a shared queue, using jobs that block until the test releases
 * them, so the test can count how many run at the same time. The fixture's start() launches
 * run_scheduler on a jthread and hands it a wall clock, anthropic as the default provider, and
 * HeldJobs::run as the job. The jthread's destructor requests stop and joins it when the fixture
 * ends. Each test pushes rows, waits on HeldJobs' condition variable for jobs to start, opens the
 * gate, and then polls the queue until every row has ended and no job is running.
 */
#include "queue/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "core/keyed_text.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;

// Milliseconds since the epoch on the system clock: the "now" the scheduler is handed through its
// services.
Millis now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Jobs that hold until the test opens the gate, counting how many run at once.
class HeldJobs {
public:
    JobOutcome run(const QueueItem& row) {
        // The job lands in the local or online tally before it blocks, so max_local_ and
        // max_online_ keep the peak concurrency reached while jobs are held.
        bool is_local = row.mode == Mode::distill && row.provider == Provider::ollama;
        {
            std::unique_lock lock(mutex_);
            int& count = is_local ? local_ : online_;
            ++count;
            max_local_ = std::max(max_local_, local_);
            max_online_ = std::max(max_online_, online_);
            ++started_;
            // Wakes wait_started callers; the wait below releases the mutex, so later jobs can
            // enter and be counted while this one holds.
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
            // The count drops only after the gate opens, so the tallies cover exactly the jobs
            // that are running at once.
            --count;
        }
        // Thrown after the lock is released, so the counts stay balanced; this checks how the
        // scheduler ends the row of a job that throws.
        if (row.url == "throws") throw std::runtime_error("job blew up");
        return JobDone{"t", "c", "/v/" + row.id + ".md", "by", std::nullopt, false};
    }
    bool wait_started(int count) {
        std::unique_lock lock(mutex_);
        // Gives up after five seconds and returns false, so a scheduler that never starts enough
        // jobs fails the ASSERT instead of hanging the test.
        return changed_.wait_for(lock, 5s, [&] { return started_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int max_local() { std::lock_guard l(mutex_); return max_local_; }
    int max_online() { std::lock_guard l(mutex_); return max_online_; }
    int started() { std::lock_guard l(mutex_); return started_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int online_ = 0, local_ = 0, max_online_ = 0, max_local_ = 0, started_ = 0;
};

class Scheduler : public ::testing::Test {
protected:
    testing::TempDir home;
    testing::ScopedEnv env{"TALLOWEN_HOME", home.path().string()};
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    HeldJobs jobs;
    std::jthread scheduler;

    void start() {
        SchedulerServices services{now_ms, [] { return Provider::anthropic; },
                                   [this](const QueueItem& row) { return jobs.run(row); }};
        scheduler = std::jthread([this, services](std::stop_token stop) { run_scheduler(queue, services, stop); });
    }
    bool all_finished(std::size_t rows) {
        // Polls every 10 ms, up to 6000 times (about a minute). Every condition must hold
        // together: the expected row count, no running jobs, and each row done or failed.
        for (int i = 0; i < 6000; ++i) {
            auto snapshot = queue->snapshot();
            if (snapshot.size() == rows && queue->running_jobs() == 0 &&
                std::ranges::all_of(snapshot, [](const QueueItem& r) { return r.status == Status::done || r.status == Status::failed; }))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

TEST_F(Scheduler, NeverMoreThanFiveOnlineAndOneLocalJob) {
    start();
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(queue->push(new_queue_item("on" + std::to_string(i), "u", std::nullopt, std::nullopt, 0)));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(queue->push(new_queue_item("lo" + std::to_string(i), "u", Provider::ollama, "g", 0)));

    // With five online slots and one local slot, six jobs may start. The 100 ms sleep then gives a
    // seventh the chance to start wrongly while all six hold.
    ASSERT_TRUE(jobs.wait_started(6));
    std::this_thread::sleep_for(100ms);  // nothing more may start while they hold
    EXPECT_EQ(jobs.started(), 6);
    jobs.open();
    ASSERT_TRUE(all_finished(12));
    // Once the gate opens, the other four online and two local rows run. Peaks of exactly 5 and 1
    // show that both limits were reached and never exceeded.
    EXPECT_EQ(jobs.max_online(), 5);
    EXPECT_EQ(jobs.max_local(), 1);
    EXPECT_EQ(jobs.started(), 12);
}

TEST_F(Scheduler, AJobThatThrowsStillEndsItsRow) {
    start();
    jobs.open();
    ASSERT_TRUE(queue->push(new_queue_item("x", "throws", std::nullopt, std::nullopt, 0)));
    ASSERT_TRUE(all_finished(1));
    auto row = queue->snapshot().at(0);
    EXPECT_EQ(row.status, Status::failed);
    // The exception's message reaches last_error as the "error" argument of the err.app.failed
    // keyed text.
    EXPECT_EQ(row.last_error, KeyedText("err.app.failed").with_arg("error", "job blew up").to_string());
}

TEST_F(Scheduler, ARetryWhileItsJobRunsStartsNoSecondRun) {
    start();
    ASSERT_TRUE(queue->push(new_queue_item("a", "u", std::nullopt, std::nullopt, 0)));
    ASSERT_TRUE(jobs.wait_started(1));
    // Retrying a row whose job still runs must not let the scheduler claim it again; 50 ms later
    // only one run has started.
    ASSERT_TRUE(queue->retry("a"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(jobs.started(), 1) << "a second run of a running job";
    // The running job's outcome lands on the row, whatever it became meanwhile.
    jobs.open();
    ASSERT_TRUE(all_finished(1));
    // The held job then succeeds, and its outcome is written onto the retried row as done.
    EXPECT_EQ(queue->snapshot().at(0).status, Status::done);
    EXPECT_EQ(jobs.started(), 1);
}

}  // namespace
}  // namespace tallowen
