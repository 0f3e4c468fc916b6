#include "platform/command_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/config.h"
#include "core/memory_credential_store.h"
#include "distill/keys.h"
#include "platform/page_host.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;

TEST(CommandWorkers, CallsAndKeyCallsRunOneAtATimeInArrivalOrder) {
    for (RunsAs lane : {RunsAs::call, RunsAs::keyring}) {
        std::vector<int> order;
        std::atomic<int> inside = 0;
        std::atomic<int> most_inside = 0;
        {
            CommandWorkers workers(3);
            workers.open_gate();
            for (int i = 0; i < 20; ++i)
                workers.submit(lane, [&, i] {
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
}

TEST(CommandWorkers, MessagesAreReadInArrivalOrderAndWhatTheyNameRunsAfter) {
    std::vector<int> order;
    {
        CommandWorkers workers(2);
        workers.open_gate();
        for (int i = 0; i < 10; ++i)
            workers.read_message([&workers, &order, i] {
                if (i == 0) std::this_thread::sleep_for(20ms);  // a large message
                workers.submit(RunsAs::call, [&order, i] { order.push_back(i); });
            });
    }  // the destructor reads what is left, then runs what it named
    ASSERT_EQ(order.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(order[i], i);
}

TEST(CommandWorkers, TasksOverlapAndNeverHoldUpACall) {
    CommandWorkers workers(2);
    workers.open_gate();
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

TEST(CommandWorkers, TasksAndKeyCallsWaitUntilStartUpOpensTheGateButCallsDoNot) {
    CommandWorkers workers(2);
    std::atomic<bool> task_ran = false;
    std::atomic<bool> key_call_ran = false;
    std::promise<void> call_ran;
    workers.submit(RunsAs::task, [&] { task_ran = true; });
    workers.submit(RunsAs::keyring, [&] { key_call_ran = true; });
    workers.submit(RunsAs::call, [&] { call_ran.set_value(); });

    EXPECT_EQ(call_ran.get_future().wait_for(5s), std::future_status::ready);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(task_ran);
    EXPECT_FALSE(key_call_ran);

    workers.open_gate();
    EXPECT_TRUE(workers.drain(std::chrono::steady_clock::now() + 5s));
    EXPECT_TRUE(task_ran);
    EXPECT_TRUE(key_call_ran);
}

TEST(CommandWorkers, DrainWaitsForWorkInFlightThenTakesNoMore) {
    CommandWorkers workers(1);
    workers.open_gate();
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
    workers.open_gate();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    workers.submit(RunsAs::task, [released] { released.wait(); });
    EXPECT_FALSE(workers.drain(std::chrono::steady_clock::now() + 100ms));
    release.set_value();
}

TEST(CommandWorkers, AThrowingBodyDoesNotStopTheWorker) {
    CommandWorkers workers(1);
    workers.open_gate();
    workers.submit(RunsAs::call, [] { throw std::runtime_error("boom"); });
    std::promise<void> next;
    workers.submit(RunsAs::call, [&] { next.set_value(); });
    EXPECT_EQ(next.get_future().wait_for(5s), std::future_status::ready);
}

// A keyring that asks the user to unlock it: every call waits until the
// test unlocks it, then goes to an in-memory store.
class LockedKeyring final : public CredentialStore {
public:
    std::expected<std::optional<std::string>, CredentialFailure> read(std::string_view user) override {
        wait_for_unlock();
        return store.read(user);
    }
    std::expected<void, CredentialFailure> write(std::string_view user, std::string_view secret) override {
        wait_for_unlock();
        return store.write(user, secret);
    }
    std::expected<void, CredentialFailure> remove(std::string_view user) override {
        wait_for_unlock();
        return store.remove(user);
    }

    void unlock() {
        std::lock_guard lock(lock_);
        unlocked_ = true;
        changed_.notify_all();
    }
    [[nodiscard]] bool someone_waits(std::chrono::milliseconds timeout) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, timeout, [this] { return waiting_ > 0; });
    }

    MemoryCredentialStore store;

private:
    void wait_for_unlock() {
        std::unique_lock lock(lock_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return unlocked_; });
        --waiting_;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool unlocked_ = false;
};

TEST(StartUp, ALockedKeyringHoldsUpNeitherThePagesStartUpNorItsQueueView) {
    testing::TempDir home;
    testing::TempDir vault;
    testing::ScopedEnv home_env("TALLOWEN_HOME", home.path().string());
    // An older configuration with its key still in the file.
    testing::write_file(home / "config.json", dump_pretty(Json{{"first_run", "2026-01-01T00:00:00Z"},
                                                               {"vault_dir", vault.path().string()},
                                                               {"provider", "anthropic"},
                                                               {"api_key", "sk-ant-legacy-0123456789"}}));
    LockedKeyring keyring;
    testing::RecordingDesktop desktop;
    App app{.credentials = keyring, .desktop = desktop, .events = desktop, .opened = {}};
    CommandContext context{app};
    CommandWorkers workers(4);
    std::promise<std::string> setup_failed;
    start_up(workers, app, {}, {"tallowen"}, [&](const std::string& error) { setup_failed.set_value(error); });

    // Commands go to their lanes as the window sends them.
    std::mutex answers_lock;
    std::map<std::string, CommandResult> answers;
    std::map<std::string, std::shared_future<void>> answered;
    auto send = [&](const std::string& name, Json args = Json::object()) {
        auto done = std::make_shared<std::promise<void>>();
        answered[name] = done->get_future().share();
        workers.submit(runs_as_in_table(name), [&, name, args, done] {
            CommandResult result = dispatch(name, args, context);
            {
                std::lock_guard lock(answers_lock);
                answers.emplace(name, std::move(result));
            }
            done->set_value();
        });
    };
    send("get_config");  // the settings view, which reads the keys
    const std::vector<std::pair<std::string, Json>> page_commands = {
        {"get_ui_language", Json::object()},
        {"system_languages", Json::object()},
        {"provider_catalogue", Json::object()},
        {"queue_snapshot", Json::object()},
        {"app_version", Json::object()},
        {"review_page", Json::object()},
        {"ollama_pull_status", Json::object()},
        {"bridge_status", Json::object()},
        {"twin_install", Json::object()},
        {"tour_due", Json::object()},
        {"take_opened_files", Json::object()},
        {"enqueue_captions", {{"url", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"}}},
        {"filed_note", {{"url", "file:talk.srt"}, {"captions", true}}},
        {"file_transcript", {{"name", "talk.srt"}, {"text", "1\n00:00:01,000 --> 00:00:02,000\nHello\n"}}},
        {"retry_queue_item", {{"id", "0000000000000000"}}},
    };
    for (const auto& [name, args] : page_commands) send(name, args);

    ASSERT_TRUE(keyring.someone_waits(10s)) << "the legacy key's move asks the keyring";
    for (const auto& [name, args] : page_commands)
        EXPECT_EQ(answered[name].wait_for(10s), std::future_status::ready) << name << " waited for the keyring";
    {
        std::lock_guard lock(answers_lock);
        EXPECT_EQ(answers.at("tour_due"), CommandResult(OrderedJson(true)));
        EXPECT_TRUE(answers.at("file_transcript")) << answers.at("file_transcript").error();
        EXPECT_FALSE(answers.contains("get_config"));
    }
    EXPECT_EQ(app.queue->snapshot().size(), 2u);
    EXPECT_NE(testing::read_file(home / "config.json").find("sk-ant-legacy"), std::string::npos);

    // Once the user unlocks it, the key moves and the settings view answers.
    keyring.unlock();
    ASSERT_EQ(answered["get_config"].wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(workers.drain(std::chrono::steady_clock::now() + 10s));
    EXPECT_EQ(keyring.store.read(api_key_user(Provider::anthropic)).value(), "sk-ant-legacy-0123456789");
    EXPECT_EQ(testing::read_file(home / "config.json").find("sk-ant-legacy"), std::string::npos);
    EXPECT_EQ(setup_failed.get_future().wait_for(0s), std::future_status::timeout);
}

}  // namespace
}  // namespace tallowen
