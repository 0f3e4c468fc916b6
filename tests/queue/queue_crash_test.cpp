// A Tallowen killed at any moment while it runs jobs loses no row and leaves
// no broken file: queue.json always loads, rows found working are queued
// again with their attempts, and every note in the vault is whole.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "captions/fetch_transcript.h"
#include "core/config.h"
#include "core/memory_credential_store.h"
#include "queue/job_runner.h"
#include "queue/scheduler.h"
#include "support/fake_video_site.h"
#include "support/fixtures.h"

// The test process's own environment; each child gets all of it, with the four variables built
// below appended after it.
extern char** environ;

namespace tallowen {
namespace {

// Set only in a spawned child. The child test runs the queue only when this is present, so running
// disabled tests by hand does nothing.
constexpr const char* CHILD_VARIABLE = "TALLOWEN_QUEUE_CRASH_CHILD";
// Carries the fake site's connect-to mappings to the child, one per line, because the child cannot
// share the parent's objects.
constexpr const char* CONNECT_TO_VARIABLE = "TALLOWEN_QUEUE_CRASH_CONNECT_TO";
constexpr const char* CA_VARIABLE = "TALLOWEN_QUEUE_CRASH_CA";

// Wall-clock milliseconds since the epoch; this is the clock the scheduler and new rows are given.
Millis now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The child: what the program does with its queue, until it is killed.
// Each row id goes to standard output once push() has returned, that is
// once queue.json holding it has been written.
[[noreturn]] void run_child() {
    DirectFetchOptions direct;
    std::istringstream mappings(std::getenv(CONNECT_TO_VARIABLE));
    // Splits the variable back into one mapping per line, reversing what joined() builds in the
    // parent.
    for (std::string mapping; std::getline(mappings, mapping);) direct.client.connect_to.push_back(mapping);
    direct.client.ca_file = std::getenv(CA_VARIABLE);
    // Static, so the reference that each job's services capture stays valid for the detached
    // scheduler thread for as long as the process lives.
    static MemoryCredentialStore store;
    // Starts from whatever the previous killed child left in queue.json, so the queue carries on
    // across kills.
    auto queue = std::make_shared<Queue>(Queue::load_rows());
    // Each row the scheduler hands over runs as a job whose fetcher goes to the fake site through
    // the copied options.
    SchedulerServices services{now_ms, read_configured_provider, [direct](const QueueItem& row) {
                                   JobServices job{store, load_config_keeping_key, [&](std::string_view url) {
                                                       return fetch_transcript(url, nullptr, direct);
                                                   }};
                                   return run_job(row, job);
                               }};
    // Detached and never joined: the process ends only by SIGKILL, while the main thread keeps
    // pushing rows.
    std::thread([queue, services] { run_scheduler(queue, services); }).detach();
    for (int i = 0; i < 3; ++i) {
        QueueItem row = new_queue_item(new_job_id(), "https://youtu.be/dQw4w9WgXcQ", std::nullopt, std::nullopt, now_ms());
        row.mode = Mode::captions;
        // The id is printed only after push() has returned, so the parent records only rows whose
        // save has already happened.
        std::printf("%s\n", queue->push(std::move(row)).value().id.c_str());
        // Standard output is a pipe here and so is fully buffered; without the flush, printed ids
        // would die with the process at SIGKILL.
        std::fflush(stdout);
    }
    // Idles so that the scheduler works until the parent's kill.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Run only in the re-executed child, never on its own.
TEST(QueueCrash, DISABLED_Child) {
    // Without the variable it returns at once and passes empty.
    if (std::getenv(CHILD_VARIABLE)) run_child();
}

bool is_id(std::string_view line) {
    // Exactly 16 lowercase hex digits. This is what separates the child's ids from GoogleTest's
    // own lines.
    return line.size() == 16 && line.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// True only for a complete id line. getline sets eof when the last line has no newline, so
// "0123456789abcdef" alone gives false and "0123456789abcdef\n" gives true, because a half-read id
// is never counted.
bool holds_an_id(const std::string& output) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (is_id(line) && !lines.eof()) return true;
    return false;
}

// Ends every line with a newline: {"a", "b"} gives "a\nb\n", which the child's getline splits back
// into the two mappings.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

TEST(QueueCrash, KilledWhileRunningJobsLosesNothing) {
    testing::TempDir home;
    testing::TempDir vault;
    testing::ScopedEnv home_variable("TALLOWEN_HOME", home.path().string());
    // The config puts the vault in a temporary folder, so notes filed by finished jobs can be
    // checked at the end.
    testing::write_file(home / "config.json",
                        R"({"first_run": "2026-01-01T00:00:00Z", "vault_dir": ")" + vault.path().string() + "\"}");
    testing::FakeVideoSite site;
    site.start();
    HttpClientOptions options = site.client_options();

    // A fixed seed makes the sequence of kill delays the same on every run.
    std::mt19937 random(1213);
    std::uniform_int_distribution<int> delay_ms(0, 200);
    std::set<std::string> pushed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    int kills = 0;
    for (; kills < 40 && std::chrono::steady_clock::now() < deadline; ++kills) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end, and the child drops its copy
        // of the read end.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // These strings must outlive posix_spawn, since env holds pointers into them.
        std::vector<std::string> env_text = {std::string(CHILD_VARIABLE) + "=1",
                                             "TALLOWEN_HOME=" + home.path().string(),
                                             std::string(CONNECT_TO_VARIABLE) + "=" + joined(options.connect_to),
                                             std::string(CA_VARIABLE) + "=" + options.ca_file};
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        for (auto& text : env_text) env.push_back(text.data());
        env.push_back(nullptr);
        // Re-executes this same test binary, narrowed to the disabled child test.
        char program[] = "/proc/self/exe";
        char filter[] = "--gtest_filter=QueueCrash.DISABLED_Child";
        char disabled[] = "--gtest_also_run_disabled_tests";
        char* argv[] = {program, filter, disabled, nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);

        // The kill comes a random moment after the child has saved its first
        // row, however long it took to start on a busy machine.
        std::string printed;
        char buffer[4096];
        const auto started_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!holds_an_id(printed) && std::chrono::steady_clock::now() < started_by) {
            pollfd ready{out[0], POLLIN, 0};
            // Polls with a 100 ms timeout, so the deadline is checked again even while the child
            // is silent.
            if (::poll(&ready, 1, 100) <= 0) continue;
            ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            printed.append(buffer, std::size_t(n));
        }
        // A random 0–200 ms delay moves the kill to a different point of the job each round.
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The read end reaches end-of-file here only because the parent closed its own write end
        // after spawning; the child is already reaped at this point.
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, std::size_t(n));
        ::close(out[0]);
        // Ids from every child collect in pushed, so later rounds still check rows saved by
        // earlier ones.
        std::istringstream ids(printed);
        // Besides the ids, the child's output holds GoogleTest's own lines.
        for (std::string line; std::getline(ids, line);)
            if (is_id(line)) pushed.insert(line);

        // The file a restart reads: whole, holding every row saved so far.
        auto raw = read_json(testing::read_file(home / "queue.json"), {.reject_duplicate_keys = false});
        // Only while no row has ever been reported saved may queue.json be missing or unreadable.
        if (pushed.empty() && !raw) continue;  // killed before the first save
        ASSERT_TRUE(raw) << "after kill " << kills;
        // saved is the rows exactly as on disk, before load_rows changes working rows back to
        // queued.
        auto saved = read_queue_rows(*raw);
        ASSERT_TRUE(saved) << saved.error();
        auto loaded = Queue::load_rows();
        // Loading must give the same rows in the same order. Attempts are kept, working rows come
        // back queued, and each done row names a note that exists.
        ASSERT_EQ(loaded.size(), saved->size());
        std::set<std::string> present;
        for (std::size_t i = 0; i < loaded.size(); ++i) {
            present.insert(loaded[i].id);
            EXPECT_EQ(loaded[i].attempts, (*saved)[i].attempts);
            if ((*saved)[i].status == Status::working) {
                EXPECT_EQ(loaded[i].status, Status::queued);
            }
            if (loaded[i].status == Status::done) {
                ASSERT_TRUE(loaded[i].note_path);
                EXPECT_TRUE(std::filesystem::exists(*loaded[i].note_path)) << *loaded[i].note_path;
            }
        }
        // Every id that any child printed must still be in the file; otherwise a saved row was
        // lost.
        for (const auto& id : pushed) EXPECT_TRUE(present.contains(id)) << "row " << id << " lost after kill " << kills;
    }

    // Every note in the vault is whole: front matter, body, final line break.
    int notes = 0;
    // After all the kills, each .md file in the vault must have opening front matter containing
    // the tool line, a closing marker and a final newline.
    for (const auto& entry : std::filesystem::directory_iterator(vault.path())) {
        if (entry.path().extension() != ".md") continue;
        ++notes;
        std::string note = testing::read_file(entry.path());
        EXPECT_TRUE(note.starts_with("---\n")) << entry.path();
        EXPECT_NE(note.find("tool: Tallowen"), std::string::npos) << entry.path();
        EXPECT_NE(note.find("\n---\n"), std::string::npos) << entry.path();
        EXPECT_TRUE(note.ends_with("\n")) << entry.path();
    }
    EXPECT_GE(kills, 10);
    EXPECT_FALSE(pushed.empty());
    std::map<std::string, int> states;
    // Counts rows by status and last error and prints the totals for the reader only; this decides
    // nothing about passing.
    for (const auto& row : Queue::load_rows()) ++states[std::string(status_name(row.status)) + " " + row.last_error.value_or("")];
    for (const auto& [state, count] : states) std::printf("%d rows %s\n", count, state.c_str());
    std::printf("%d kills, %zu rows pushed, %d notes filed\n", kills, pushed.size(), notes);
}

}  // namespace
}  // namespace tallowen
