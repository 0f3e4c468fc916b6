// A change the queue cannot save is refused and leaves the queue as it was:
// the commands run through the dispatcher with the per-user folder on a full
// tmpfs, mounted in a private mount namespace of a forked child.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/commands.h"
#include "core/config.h"
#include "queue/queue.h"
#include "queue/scheduler.h"
#include "support/app_home.h"
#include "support/fixtures.h"
#include "support/private_mounts.h"

namespace tallowen {
namespace {

namespace fs = std::filesystem;


// A command's answer as the child reports it: the value, or the error text.
Json answer_of(const CommandResult& result) {
    // A success is dumped compactly and parsed again so the value becomes a plain Json that fits
    // in the report, which the child turns into a string. Either way the parent gets an object
    // with one key, "value" or "error", and compares it whole.
    if (result) return Json{{"value", Json::parse(dump_compact(*result))}};
    return Json{{"error", result.error()}};
}

// AppHome supplies home, app and context. vault is a separate temporary folder, so filing a note
// there can still succeed while home is full.
class FullDisk : public ::testing::Test, protected testing::AppHome {
protected:
    testing::TempDir vault;

    // Commands go through dispatch with the shared context, so the command layer's own checks and
    // error texts are what the report records.
    CommandResult run(std::string_view name, const Json& args) { return dispatch(name, args, context); }
};

// Setup runs with room: one saved vault choice and one queued row. Baselines of the file bytes and
// of the rows are taken, then the disk is filled and four commands that must each write are sent.
// Afterwards nothing may have changed on disk or in memory, and once room is freed the same kind
// of command is saved.
TEST_F(FullDisk, ChangesThatCannotBeSavedAreRefusedAndNothingIsLost) {
    const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\nHello there\n";
    // The lambda runs in a forked child with its own mount namespace, so the tmpfs never covers
    // the parent's home. Whatever the parent checks must come back in the returned string, which
    // is why results are gathered in one Json report.
    auto isolated = testing::run_with_private_mounts([&] {
        // 256 << 10 is 262144 bytes, a 256 KiB tmpfs over home. It is mounted before any command
        // so that config.json and queue.json are written onto it.
        testing::mount_small_tmpfs(home.path(), 256 << 10);
        Json report;
        // A failing setup step throws instead of writing a report, so a broken setup is never
        // mistaken for a refusal caused by the full disk.
        const auto check = [&](const char* step, const CommandResult& result) {
            if (!result) throw std::runtime_error(std::string(step) + ": " + result.error());
        };
        check("set_vault_dir", run("set_vault_dir", {{"vaultDir", vault.path().string()}}));
        check("enqueue_captions", run("enqueue_captions", {{"url", "https://youtu.be/dQw4w9WgXcQ"}}));
        // These byte-for-byte copies are taken after setup and before the disk is filled. Any
        // partial or truncated write would later differ from them.
        const std::string config_before = testing::read_file(home / "config.json");
        const std::string queue_before = testing::read_file(home / "queue.json");
        const auto rows_before = app.queue->snapshot();

        // The filler file this leaves in home is expected in the listing below, and removing it
        // later is what frees the space again.
        testing::fill_up(home.path());
        // A new captions row needs queue.json rewritten, so it is refused with the queue-write
        // error.
        report["enqueue_captions"] = answer_of(run("enqueue_captions", {{"url", "https://youtu.be/aaaaaaaaaaa"}}));
        // Here the model choice must be saved to config.json before any row is made, so the
        // config-write error comes first.
        report["enqueue_link"] = answer_of(
            run("enqueue_link", {{"url", "https://youtu.be/bbbbbbbbbbb"}, {"provider", "ollama"}, {"model", "m"}}));
        // The note goes to the vault, which has room. Only the done row's queue write fails, so
        // the answer is an error that still names the filed note.
        report["file_transcript"] = answer_of(run("file_transcript", {{"name", "talk.srt"}, {"text", srt}}));
        // This command writes only config.json.
        report["set_selection"] = answer_of(run("set_selection", {{"provider", "groq"}, {"model", "m"}}));

        // Comparing both the file and the rows in memory shows that a refused change was neither
        // half-written nor kept in memory.
        report["queue_unchanged"] = testing::read_file(home / "queue.json") == queue_before;
        report["config_unchanged"] = testing::read_file(home / "config.json") == config_before;
        report["rows_unchanged"] = app.queue->snapshot() == rows_before;
        // What the next start would read.
        report["reloaded_unchanged"] = Queue::load_rows() == rows_before;
        // peek_config parses config.json again, which shows the file still loads after the failed
        // writes.
        report["config_loads"] = peek_config().has_value();
        report["home"] = testing::names_in(home.path());
        report["vault"] = testing::names_in(vault.path());

        // With room again, the same command is saved.
        fs::remove(home / "filler");
        // The same link refused above is accepted now that there is room.
        report["after_room"] = answer_of(run("enqueue_captions", {{"url", "https://youtu.be/aaaaaaaaaaa"}}));
        // 2 means the setup row plus this one: none of the refused rows lingered.
        report["reloaded_after_room"] = Queue::load_rows().size();
        return report.dump();
    });
    // The child reports when it cannot get a private mount namespace. The test is then skipped
    // rather than failed, and the reason is shown.
    if (!isolated.available) GTEST_SKIP() << "no private mount namespace here: " << isolated.output;
    // When the child did not finish, its output is printed to show why.
    ASSERT_TRUE(isolated.finished) << isolated.output;
    const Json report = Json::parse(isolated.output);

    // The operating system's text for a write that ran out of space is expected nested inside the
    // keyed error texts below.
    const std::string full = "No space left on device";
    // Queue writes wrap that text in err.config.write_queue. Config writes use err.config.write,
    // which is expected for enqueue_link and set_selection.
    const std::string no_space = KeyedText("err.config.write_queue").with_arg("error", full).to_string();
    EXPECT_EQ(report["enqueue_captions"], Json({{"error", no_space}}));
    // A distill link's choice cannot be saved, so no row is made.
    EXPECT_EQ(report["enqueue_link"], Json({{"error", KeyedText("err.config.write").with_arg("error", full).to_string()}}));
    // The note is filed and kept; the page is told it is not listed.
    ASSERT_EQ(report["vault"].size(), 1u) << report.dump(2);
    const std::string note = report["vault"][0];
    // The note's name ends with a suffix derived from the uploaded name talk.srt. The error below
    // then nests the queue-write text inside err.lib.filed_not_listed.
    EXPECT_TRUE(note.ends_with("-talk-captions.md")) << note;
    const auto not_listed = KeyedText("err.lib.filed_not_listed").with_arg("name", note).with_arg("error", no_space);
    EXPECT_EQ(report["file_transcript"], Json({{"error", not_listed.to_string()}}));
    EXPECT_EQ(report["set_selection"], Json({{"error", KeyedText("err.config.write").with_arg("error", full).to_string()}}));

    EXPECT_TRUE(report["queue_unchanged"]);
    EXPECT_TRUE(report["config_unchanged"]);
    EXPECT_TRUE(report["rows_unchanged"]);
    EXPECT_TRUE(report["reloaded_unchanged"]);
    EXPECT_TRUE(report["config_loads"]);
    // No temporary file is left behind by the failed writes.
    EXPECT_EQ(report["home"], Json({"config.json", "filler", "queue.json"}));

    EXPECT_TRUE(report["after_room"].contains("value")) << report["after_room"].dump();
    // 2 rows: the row queued during setup and the one accepted after room was freed.
    EXPECT_EQ(report["reloaded_after_room"], 2);
}

// One row is made done and one is left queued. With the disk full, removing the queued row and
// retrying the done one must both be refused, with memory, file and reload all unchanged. With
// room, both succeed.
TEST_F(FullDisk, RemoveAndRetryThatCannotBeSavedAreRefusedAndUndone) {
    auto isolated = testing::run_with_private_mounts([&] {
        testing::mount_small_tmpfs(home.path(), 256 << 10);
        Json report;
        auto first = run("enqueue_captions", {{"url", "https://youtu.be/dQw4w9WgXcQ"}});
        auto second = run("enqueue_captions", {{"url", "https://youtu.be/aaaaaaaaaaa"}});
        if (!first || !second) throw std::runtime_error("could not queue");
        // The ids come from each command's value, so remove and retry target real rows.
        const std::string done_id = (*first)["id"], queued_id = (*second)["id"];
        // The first row's job filed its note.
        if (!app.queue->claim_next(1, Provider::anthropic)) throw std::runtime_error("nothing claimed");
        // Finishing the first row leaves exactly one queued row to remove and one done row to
        // retry.
        app.queue->finish(done_id, JobDone{"t", "c", (vault / "t.md").string(), "by", std::nullopt, false}, 2);
        const std::string queue_before = testing::read_file(home / "queue.json");
        const auto rows_before = app.queue->snapshot();

        testing::fill_up(home.path());
        // Both commands have to rewrite queue.json, so both hit the full disk.
        report["remove"] = answer_of(run("remove_queue_item", {{"id", queued_id}}));
        report["retry"] = answer_of(run("retry_queue_item", {{"id", done_id}}));
        report["rows_unchanged"] = app.queue->snapshot() == rows_before;
        report["queue_unchanged"] = testing::read_file(home / "queue.json") == queue_before;
        report["reloaded_unchanged"] = Queue::load_rows() == rows_before;

        fs::remove(home / "filler");
        report["remove_after_room"] = answer_of(run("remove_queue_item", {{"id", queued_id}}));
        report["retry_after_room"] = answer_of(run("retry_queue_item", {{"id", done_id}}));
        Json reloaded = Json::array();
        // Each reloaded row becomes a pair: whether it is the done row, and its status. The
        // expected [[true, "queued"]] means the removed row is gone and the retried row is queued
        // again.
        for (const QueueItem& row : Queue::load_rows()) reloaded.push_back({row.id == done_id, status_name(row.status)});
        report["reloaded_after_room"] = reloaded;
        return report.dump();
    });
    if (!isolated.available) GTEST_SKIP() << "no private mount namespace here: " << isolated.output;
    ASSERT_TRUE(isolated.finished) << isolated.output;
    const Json report = Json::parse(isolated.output);

    const std::string no_space =
        KeyedText("err.config.write_queue").with_arg("error", "No space left on device").to_string();
    EXPECT_EQ(report["remove"], Json({{"error", no_space}}));
    EXPECT_EQ(report["retry"], Json({{"error", no_space}}));
    EXPECT_TRUE(report["rows_unchanged"]);
    EXPECT_TRUE(report["queue_unchanged"]);
    // The next start finds the removed row still there and the done row still done:
    // the user was told neither happened.
    EXPECT_TRUE(report["reloaded_unchanged"]);

    // With room both commands answer a null value.
    EXPECT_EQ(report["remove_after_room"], Json({{"value", nullptr}}));
    EXPECT_EQ(report["retry_after_room"], Json({{"value", nullptr}}));
    EXPECT_EQ(report["reloaded_after_room"], Json::parse(R"([[true, "queued"]])"));
}

// The scheduler runs a job while the disk is full. The job must finish in memory, be written once
// room returns, and never run a second time.
TEST_F(FullDisk, AJobFinishedOnAFullDiskIsSavedOnceThereIsRoomNotRunAgain) {
    auto isolated = testing::run_with_private_mounts([&] {
        testing::mount_small_tmpfs(home.path(), 256 << 10);
        // A queue of the test's own, used apart from app's queue. Its one row is pushed while
        // there is still room, so the file holds it as queued.
        auto queue = std::make_shared<Queue>();
        if (!queue->push(new_queue_item("a", "https://youtu.be/dQw4w9WgXcQ", std::nullopt, std::nullopt, 1)))
            throw std::runtime_error("could not queue");
        testing::fill_up(home.path());

        // Atomic because the job increments it on the scheduler thread while this thread reads it.
        std::atomic<int> runs = 0;
        // The third service stands in for the job: it counts each run and returns a JobDone
        // without fetching anything.
        SchedulerServices services{
            [] { return Millis(100); }, [] { return Provider::anthropic; },
            [&](const QueueItem& row) -> JobOutcome {
                ++runs;
                return JobDone{"t", "c", (vault / (row.id + ".md")).string(), "by", std::nullopt, false};
            }};
        ::testing::internal::CaptureStderr();
        std::jthread scheduler([&](std::stop_token stop) { run_scheduler(queue, services, stop); });
        // Reports the status of the single row in queue.json, or "unreadable" if the file does not
        // parse or does not hold exactly one row.
        const auto file_status = [&] {
            auto rows = read_json(testing::read_file(home / "queue.json"));
            return rows && rows->size() == 1 ? (*rows)[0].value("status", "") : std::string("unreadable");
        };
        // Polls up to 60000 times, about 1 ms apart, so it waits at least a minute. It returns a
        // final check, so a success at the last moment still counts.
        const auto wait_until = [](const std::function<bool()>& done) {
            for (int i = 0; i < 60000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return done();
        };
        Json report;
        report["done_in_memory"] = wait_until([&] { return queue->snapshot()[0].status == Status::done; });
        // Neither the claim nor the finish reached the file: a restart now would run the job again.
        report["file_while_full"] = file_status();

        // No command is sent after room is freed: the scheduler must write the finished row by
        // itself.
        fs::remove(home / "filler");
        report["saved_with_room"] = wait_until([&] { return file_status() == "done"; });
        // The stop is requested first, then wake lets a scheduler that is waiting on the queue see
        // it. join must come before stderr is read.
        scheduler.request_stop();
        queue->wake();
        scheduler.join();
        report["stderr"] = ::testing::internal::GetCapturedStderr();
        report["runs"] = runs.load();
        return report.dump();
    });
    if (!isolated.available) GTEST_SKIP() << "no private mount namespace here: " << isolated.output;
    ASSERT_TRUE(isolated.finished) << isolated.output;
    const Json report = Json::parse(isolated.output);
    EXPECT_TRUE(report["done_in_memory"]);
    // Exactly "queued": the file still parses and shows the row as it was before the claim.
    EXPECT_EQ(report["file_while_full"], "queued");
    EXPECT_TRUE(report["saved_with_room"]);
    // One run shows the row saved as done was not picked up again.
    EXPECT_EQ(report["runs"], 1);
    // Said once, in words, not as a keyed text.
    EXPECT_EQ(report["stderr"], "tallowen: queue not persisted (Tallowen will try again): cannot write queue: "
                                "No space left on device\n");
}

}  // namespace
}  // namespace tallowen
