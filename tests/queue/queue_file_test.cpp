/*
 * Tests how the queue keeps queue.json under the folder named by TALLOWEN_HOME. A fresh install
 * needs no file, rows survive a restart, and unreadable files are set aside. The file keeps a
 * symlink and follows last-wins duplicate keys. When a save fails, remove and retry are undone,
 * while finish keeps its change and saves it later. Each test builds a Queue against a fresh
 * temporary home, then checks the file directly or through Queue::load_rows.
 */
#include <gtest/gtest.h>

#include <thread>

#include "queue/queue.h"
#include "queue/scheduling.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

// Members are constructed in declaration order, so home exists before env and file use its path.
class QueueFile : public ::testing::Test {
protected:
    testing::TempDir home;
    testing::ScopedEnv env{"TALLOWEN_HOME", home.path().string()};
    std::filesystem::path file = home / "queue.json";
};

// Loading an empty home creates nothing. The first push writes the file, and removing the last row
// leaves "[]" rather than deleting it.
TEST_F(QueueFile, AFreshInstallStartsEmptyAndTheFirstRowCreatesTheFile) {
    EXPECT_TRUE(Queue::load_rows().empty());
    EXPECT_FALSE(std::filesystem::exists(file));
    Queue queue;
    ASSERT_TRUE(queue.push(new_queue_item("a", "u", std::nullopt, std::nullopt, 5)));
    auto rows = read_json(testing::read_file(file));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u);
    ASSERT_TRUE(queue.remove("a"));
    EXPECT_EQ(testing::read_file(file), "[]");
}

TEST_F(QueueFile, RowsSurviveARestartAndWorkingRowsAreQueuedAgain) {
    {
        Queue queue;
        ASSERT_TRUE(queue.push(new_queue_item("a", "u1", Provider::groq, "m", 5)));
        ASSERT_TRUE(queue.push(new_queue_item("b", "u2", std::nullopt, std::nullopt, 6)));
        // The first claim takes a and counts one attempt. The second takes b, which finish then
        // moves to waiting with a retryable error.
        ASSERT_TRUE(queue.claim_next(10, Provider::anthropic));
        ASSERT_TRUE(queue.claim_next(10, Provider::anthropic));
        queue.finish("b", JobError{"later", false}, 11);
    }
    auto rows = Queue::load_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].status, Status::queued);
    EXPECT_EQ(rows[0].attempts, 1u);
    EXPECT_EQ(rows[0].provider, Provider::groq);
    EXPECT_EQ(rows[1].status, Status::waiting);
    // b waits until its finish time of 11 plus 20000.
    EXPECT_EQ(rows[1].next_attempt_at, 11 + 20000);
}

TEST_F(QueueFile, AnUnreadableFileIsSetAsideNotOverwritten) {
    // Each text is something a load must refuse: bad JSON, an unknown status, an object instead of
    // an array, and texts holding control characters.
    for (std::string bad : {std::string("not json"), std::string(R"([{"id":"a","url":"u","status":"stopped"}])"),
                            std::string(R"({"id":"a"})"),
                            // Texts the queue commands refuse are as wrong in the file.
                            std::string(R"([{"id":"a","url":"u","status":"queued","model":"m\u001b[2J"}])"),
                            std::string(R"([{"id":"a","url":"file:talk\u202Etxt.exe","status":"done"}])"),
                            std::string(R"([{"id":"a\u0000","url":"u","status":"done"}])")}) {
        testing::write_file(file, bad);
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(Queue::load_rows().empty());
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("tallowen: queue.json could not be read and was kept as queue.json.unreadable-"),
                  std::string::npos) << err;
        // The file is renamed aside, so the next save cannot overwrite what could not be read.
        EXPECT_FALSE(std::filesystem::exists(file));
        bool kept = false;
        for (const auto& entry : std::filesystem::directory_iterator(home.path()))
            if (entry.path().filename().string().starts_with("queue.json.unreadable-") &&
                testing::read_file(entry.path()) == bad) {
                kept = true;
                // Removing the kept copy lets the next case find only its own.
                std::filesystem::remove(entry.path());
            }
        EXPECT_TRUE(kept) << bad;
    }
}

TEST_F(QueueFile, RepeatedKeysTakeTheLastValue) {
    // Duplicate keys are accepted in the file, and the later value wins.
    testing::write_file(file, R"([{"id":"a","url":"u","status":"done","status":"failed"}])");
    auto rows = Queue::load_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, Status::failed);
}

TEST_F(QueueFile, ALinkedFileStaysALink) {
    testing::TempDir elsewhere;
    testing::write_file(elsewhere / "rows.json", "[]");
    // queue.json is a link to a file elsewhere. Saving must write through it into the target and
    // leave the link in place.
    std::filesystem::create_symlink(elsewhere / "rows.json", file);
    Queue queue;
    ASSERT_TRUE(queue.push(new_queue_item("a", "u", std::nullopt, std::nullopt, 5)));
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(Queue::load_rows(), queue.snapshot());
    EXPECT_EQ(read_json(testing::read_file(elsewhere / "rows.json"))->size(), 1u);
}

TEST_F(QueueFile, RemoveAndRetryThatCannotBeSavedChangeNothing) {
    Queue queue;
    ASSERT_TRUE(queue.push(new_queue_item("a", "u1", std::nullopt, std::nullopt, 5)));
    ASSERT_TRUE(queue.push(new_queue_item("b", "u2", std::nullopt, std::nullopt, 6)));
    // A second row with id a is allowed. The claim takes the first a, and the final error leaves
    // it failed.
    ASSERT_TRUE(queue.push(new_queue_item("a", "u3", std::nullopt, std::nullopt, 7)));
    ASSERT_TRUE(queue.claim_next(10, Provider::anthropic));
    queue.finish("a", JobError{"gone", true}, 11);
    const auto rows = queue.snapshot();
    const std::string saved = testing::read_file(file);

    // The per-user folder cannot be had: its path runs through a file.
    testing::write_file(home / "file", "x");
    // The new home runs through a regular file, so creating the folder fails.
    testing::ScopedEnv broken{"TALLOWEN_HOME", (home / "file" / "sub").string()};
    // Both calls run before the loop, left to right, so retry sees the queue exactly as the failed
    // remove left it.
    for (const auto& [what, answer] : {std::pair{"remove", queue.remove("a")}, std::pair{"retry", queue.retry("a")}}) {
        SCOPED_TRACE(what);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().key(), "err.config.create_dir");
        // Both rows with that id are back where they stood, the failed one still failed.
        EXPECT_EQ(queue.snapshot(), rows);
    }
    // Neither failed call touched the file.
    EXPECT_EQ(testing::read_file(file), saved);
}

// finish cannot hand an error back. It keeps its change in memory, reports once on stderr and
// leaves a save pending.
TEST_F(QueueFile, AFinishThatCannotBeSavedIsSavedLaterAndSaidInEnglish) {
    Queue queue;
    ASSERT_TRUE(queue.push(new_queue_item("a", "u", std::nullopt, std::nullopt, 5)));
    ASSERT_TRUE(queue.claim_next(10, Provider::anthropic));
    // While the only row is working and nothing is unsaved, the scheduler sleeps the longest wait.
    EXPECT_EQ(queue.next_wake(10), MAX_WAIT_MS);
    {
        testing::write_file(home / "file", "x");
        testing::ScopedEnv broken{"TALLOWEN_HOME", (home / "file" / "sub").string()};
        ::testing::internal::CaptureStderr();
        queue.finish("a", JobDone{"t", "c", "/v/a.md", "by", std::nullopt, false}, 20);
        EXPECT_FALSE(queue.save_pending());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "tallowen: queue not persisted (Tallowen will try again): cannot create config dir: Not a directory\n");
        // The scheduler comes back soon to try the save again, and only the save.
        EXPECT_EQ(queue.next_wake(20), SAVE_RETRY_MS);
        EXPECT_EQ(queue.snapshot()[0].status, Status::done);
    }
    EXPECT_EQ(Queue::load_rows()[0].status, Status::queued);  // as a restart now would find it
    // Once TALLOWEN_HOME is restored, the pending save succeeds and next_wake goes back to the
    // longest wait.
    EXPECT_TRUE(queue.save_pending());
    EXPECT_EQ(Queue::load_rows(), queue.snapshot());
    EXPECT_EQ(queue.next_wake(20), MAX_WAIT_MS);
}

TEST_F(QueueFile, ConcurrentChangesLeaveTheNewestList) {
    Queue queue;
    std::vector<std::jthread> threads;
    // 8 threads each append 25 rows with distinct ids "t-i", 200 in all.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                EXPECT_TRUE(queue.append(
                    new_queue_item(std::to_string(t) + "-" + std::to_string(i), "u", std::nullopt, std::nullopt, 0)));
        });
    // Clearing the jthreads joins them, so all appends are over before the file is read.
    threads.clear();
    auto rows = Queue::load_rows();
    EXPECT_EQ(rows.size(), 200u);
    // The file must hold the full final list, not some earlier one written by a racing save.
    EXPECT_EQ(rows, queue.snapshot());
}

}  // namespace
}  // namespace tallowen
