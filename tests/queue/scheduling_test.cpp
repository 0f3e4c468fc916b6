/*
 * Tests the pure pick rule and the queue's row lifecycle. pick_next is checked against tables of
 * rows and running jobs under the limit of five online jobs and one local job. is_local_row and
 * effective_provider are checked against combinations of provider, model and default. The
 * QueueRuns fixture builds a Queue whose filed-note callback records times. It then walks rows
 * through claim_next, finish, retry and remove with explicit clock values, and checks status,
 * attempts, backoff times and next_wake.
 */
#include "queue/scheduling.h"

#include <gtest/gtest.h>

#include <limits>

#include "queue/queue.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

// The provider and model go through new_queue_item; status and mode are overwritten afterwards, so
// any mix can be built.
QueueItem row(std::string id, Status status = Status::queued, Mode mode = Mode::captions,
              std::optional<Provider> provider = std::nullopt, std::optional<std::string> model = std::nullopt) {
    QueueItem item = new_queue_item(std::move(id), "https://youtu.be/dQw4w9WgXcQ", provider, model, 0);
    item.status = status;
    item.mode = mode;
    return item;
}

// A distill row that names both ollama and a model, which is_local_row counts as local whatever
// the default provider is.
QueueItem local(std::string id) { return row(std::move(id), Status::queued, Mode::distill, Provider::ollama, "gemma"); }
// A distill row that names both groq and a model, so it is online whatever the default provider
// is.
QueueItem online(std::string id) { return row(std::move(id), Status::queued, Mode::distill, Provider::groq, "m"); }

// Online jobs are named on0, on1…, local ones lo0, lo1…, and the bool marks a job as local. A row
// whose id equals one of these names counts as already running.
std::vector<RunningJob> jobs(int online_jobs, int local_jobs) {
    std::vector<RunningJob> list;
    for (int i = 0; i < online_jobs; ++i) list.push_back({"on" + std::to_string(i), false});
    for (int i = 0; i < local_jobs; ++i) list.push_back({"lo" + std::to_string(i), true});
    return list;
}

// Rows are scanned in order and the index of the first eligible one is returned. With five online
// jobs running only a local row may start. With one local job running, local rows are passed over
// and online rows still start.
TEST(PickNext, FivePlusOne) {
    struct Case {
        const char* name;
        std::vector<QueueItem> rows;
        std::vector<RunningJob> running;
        std::optional<std::size_t> pick;
    } cases[] = {
        {"empty", {}, {}, std::nullopt},
        {"oldest first", {row("a"), row("b")}, {}, 0},
        {"finished rows are skipped", {row("a", Status::done), row("b", Status::failed), row("c")}, {}, 2},
        {"five online running: only a local row", {online("a"), local("b"), online("c")}, jobs(5, 0), 1},
        {"five online and one local: nothing", {online("a"), local("b")}, jobs(5, 1), std::nullopt},
        {"a local row waiting for its slot is passed over", {local("a"), online("b")}, jobs(0, 1), 1},
        {"a captions row with ollama is online", {row("a", Status::queued, Mode::captions, Provider::ollama, "g")},
         jobs(0, 1), 0},
        {"a row whose job still runs is never picked", {row("on0"), row("b")}, jobs(1, 0), 1},
        {"four online running leaves one slot", {online("a")}, jobs(4, 1), 0},
    };
    // Every case uses now = 1000 and anthropic as the default. The captions case shows that a
    // captions row with ollama still takes an online slot.
    for (const auto& c : cases) EXPECT_EQ(pick_next(c.rows, c.running, 1000, Provider::anthropic), c.pick) << c.name;
}

TEST(PickNext, LocalityFollowsTheEffectiveProvider) {
    // A distill row uses its own provider only when it also names a model.
    auto no_model = row("a", Status::queued, Mode::distill, Provider::ollama, std::nullopt);
    // Has neither provider nor model, so the default decides: apple and ollama make it local,
    // openai does not.
    auto no_provider = row("b", Status::queued, Mode::distill);
    // no_model names ollama without a model, so its own provider is ignored and the anthropic
    // default makes it online.
    EXPECT_FALSE(is_local_row(no_model, Provider::anthropic));
    EXPECT_TRUE(is_local_row(no_model, Provider::ollama));
    EXPECT_TRUE(is_local_row(no_provider, Provider::apple));
    EXPECT_FALSE(is_local_row(no_provider, Provider::openai));
    // Provider and model are both named, so the row's groq wins over the ollama default.
    EXPECT_EQ(effective_provider(online("c"), Provider::ollama), Provider::groq);
}

TEST(PickNext, WaitingRowsRunWhenDue) {
    auto waiting = row("a", Status::waiting);
    waiting.next_attempt_at = 1000;
    std::vector<QueueItem> rows = {waiting};
    // A waiting row is due once now reaches next_attempt_at: at 1000 it is picked, at 999 it is
    // not. Without next_attempt_at it is due at any time, even 0.
    EXPECT_EQ(pick_next(rows, {}, 1000, Provider::anthropic), 0u);
    EXPECT_EQ(pick_next(rows, {}, 999, Provider::anthropic), std::nullopt);
    rows[0].next_attempt_at.reset();
    EXPECT_EQ(pick_next(rows, {}, 0, Provider::anthropic), 0u);
}

class QueueRuns : public ::testing::Test {
protected:
    testing::TempDir home;
    testing::ScopedEnv env{"TALLOWEN_HOME", home.path().string()};
    std::vector<Millis> filed;
    // Starts with no rows; each filed note appends its time to filed.
    Queue queue{{}, [this](Millis at) { filed.push_back(at); }};

    QueueItem claim(Millis now) {
        auto claimed = queue.claim_next(now, Provider::anthropic);
        EXPECT_TRUE(claimed);
        // A failed claim is already reported by the EXPECT, and an empty row is returned so the
        // test can go on.
        return claimed.value_or(QueueItem{});
    }
    QueueItem get(const std::string& id) {
        for (auto& item : queue.snapshot())
            if (item.id == id) return item;
        return {};
    }
};

// Each wait is three times the previous one: 20 s, 60 s, 180 s and 540 s after failures 1 to 4.
// The fifth failure is final. For example, run 1 is claimed and fails at 1,000,000, leaving the
// row waiting until 1,020,000.
TEST_F(QueueRuns, RetriesAfter20_60_180_540SecondsThenFails) {
    ASSERT_TRUE(queue.push(row("a")));
    Millis now = 1'000'000;
    const Millis waits[] = {20000, 60000, 180000, 540000};
    for (int run = 1; run <= 5; ++run) {
        auto claimed = claim(now);
        EXPECT_EQ(claimed.attempts, std::uint32_t(run));
        EXPECT_EQ(claimed.status, Status::working);
        queue.finish("a", JobError{"err " + std::to_string(run), false}, now);
        auto after = get("a");
        EXPECT_EQ(after.last_error, "err " + std::to_string(run));
        if (run < 5) {
            EXPECT_EQ(after.status, Status::waiting);
            EXPECT_EQ(after.next_attempt_at, now + waits[run - 1]);
            EXPECT_FALSE(after.finished_at);
            // next_wake is the delay until the row is due, capped at MAX_WAIT_MS, and a claim 1 ms
            // early is refused.
            EXPECT_EQ(queue.next_wake(now), std::min<Millis>(waits[run - 1], MAX_WAIT_MS));
            EXPECT_FALSE(queue.claim_next(now + waits[run - 1] - 1, Provider::anthropic));
            now += waits[run - 1];
        } else {
            EXPECT_EQ(after.status, Status::failed);
            EXPECT_FALSE(after.next_attempt_at);
            // Only a final failure sets finished_at and clears next_attempt_at.
            EXPECT_EQ(after.finished_at, now);
        }
    }
    // Failures file no notes, so the callback never fires.
    EXPECT_TRUE(filed.empty());
}

TEST_F(QueueRuns, ARowThatUsedItsRunsFailsAtItsNextFailure) {
    // Counts a stopped program or an edited queue.json may leave behind.
    const std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        std::uint32_t attempts;
        std::uint32_t counted;
    } cases[] = {{5, 6}, {top - 1, top}, {top, top}};
    for (const auto& c : cases) {
        const std::string id = "a" + std::to_string(c.attempts);
        QueueItem item = row(id);
        item.attempts = c.attempts;
        ASSERT_TRUE(queue.push(item));
        EXPECT_EQ(claim(0).attempts, c.counted) << c.attempts;
        queue.finish(id, JobError{"busy", false}, 7);
        EXPECT_EQ(get(id).status, Status::failed) << c.attempts;
        EXPECT_EQ(get(id).attempts, c.counted) << c.attempts;
    }
}

TEST_F(QueueRuns, PermanentFailureAndSuccess) {
    ASSERT_TRUE(queue.push(row("a")));
    ASSERT_TRUE(queue.push(row("b")));
    claim(0);
    claim(0);
    // A permanent error fails the row at once, after its single attempt, with no backoff.
    queue.finish("a", JobError{"no", true}, 5);
    EXPECT_EQ(get("a").status, Status::failed);
    EXPECT_EQ(get("a").attempts, 1u);

    // Success copies the job's fields onto the row and reports the filed note at the finish time,
    // 9.
    queue.finish("b", JobDone{"Title", "Channel", "/v/n.md", "by", SourceWords{1, 2, {"x"}}, true}, 9);
    auto done = get("b");
    EXPECT_EQ(done.status, Status::done);
    EXPECT_EQ(done.title, "Title");
    EXPECT_EQ(done.note_path, "/v/n.md");
    EXPECT_EQ(done.source_words, (SourceWords{1, 2, {"x"}}));
    EXPECT_TRUE(done.fell_back);
    EXPECT_EQ(done.finished_at, 9);
    EXPECT_EQ(filed, std::vector<Millis>{9});
}

TEST_F(QueueRuns, RetryAndRemoveOfARunningRowNeverStartASecondRun) {
    ASSERT_TRUE(queue.push(row("a")));
    claim(0);
    // Retrying a working row resets it to queued with zero attempts, yet claim_next still refuses
    // it while its job runs.
    ASSERT_TRUE(queue.retry("a"));
    EXPECT_EQ(get("a").status, Status::queued);
    EXPECT_EQ(get("a").attempts, 0u);
    EXPECT_FALSE(queue.claim_next(0, Provider::anthropic)) << "its job still runs";

    // The job's outcome lands on the reset row; then it may run again.
    queue.finish("a", JobError{"late", false}, 10);
    // The late failure counts as the first failure of the reset row: it waits until 10 + 20000.
    EXPECT_EQ(get("a").status, Status::waiting);
    EXPECT_EQ(get("a").next_attempt_at, 10 + 20000);

    ASSERT_TRUE(queue.push(row("b")));
    claim(0);
    ASSERT_TRUE(queue.remove("b"));
    // Finishing a removed row's job does not bring the row back, still reports the filed note, and
    // frees its running slot.
    queue.finish("b", JobDone{"T", "C", "/v/b.md", "by", std::nullopt, false}, 11);
    EXPECT_EQ(queue.snapshot().size(), 1u);
    EXPECT_EQ(filed, std::vector<Millis>{11});  // a filed note counts even for a removed row
    EXPECT_EQ(queue.running_jobs(), 0u);
}

TEST_F(QueueRuns, RetryOfAFailedRowStartsOver) {
    ASSERT_TRUE(queue.push(row("a")));
    claim(0);
    queue.finish("a", JobError{"kept", true}, 3);
    ASSERT_TRUE(queue.retry("a"));
    auto reset = get("a");
    EXPECT_EQ(reset.status, Status::queued);
    EXPECT_EQ(reset.attempts, 0u);
    EXPECT_FALSE(reset.finished_at);
    // Retrying a failed row clears its attempts and finished_at but keeps last_error.
    EXPECT_EQ(reset.last_error, "kept");
}

TEST_F(QueueRuns, NextWakeLooksOnlyAhead) {
    EXPECT_EQ(queue.next_wake(0), MAX_WAIT_MS);
    auto waiting = row("a", Status::waiting);
    waiting.next_attempt_at = 10'000;
    ASSERT_TRUE(queue.push(waiting));
    EXPECT_EQ(queue.next_wake(0), 10'000);
    // Seen from -300,000, the row is 310,000 ms away, and the test expects MAX_WAIT_MS instead.
    EXPECT_EQ(queue.next_wake(-300'000), MAX_WAIT_MS);
    // Due already: the claim takes it; no timer is needed for it.
    EXPECT_EQ(queue.next_wake(10'000), MAX_WAIT_MS);
}

}  // namespace
}  // namespace tallowen
