#include "distill/ollama_pull.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/keyed_text.h"
#include "support/fake_ollama.h"

namespace tallowen {

// Readable failures.
void PrintTo(const PullStatus& status, std::ostream* out) { *out << dump_compact(to_json(status)); }

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::FakeOllama;
using testing::PullReply;
using testing::RawConnection;
using testing::RawPeer;
using testing::StopSignal;
using testing::UnusedPort;

const std::string STARTING = KeyedText("ollama.starting").to_string();

std::string keyed(std::string key) { return KeyedText(std::move(key)).to_string(); }

std::string line(std::string_view json) { return std::string(json) + "\n"; }

PullOptions options_for(HttpClientOptions client) {
    PullOptions options;
    options.client = std::move(client);
    options.limits.stall = 2s;
    return options;
}

// Polls the record as the page does, until `wanted` holds or five seconds pass.
PullStatus wait_for(const Pulls& pulls, const std::function<bool(const PullStatus&)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        auto status = pulls.status();
        if ((status && wanted(*status)) || std::chrono::steady_clock::now() > deadline)
            return status.value_or(PullStatus{});
        std::this_thread::sleep_for(5ms);
    }
}

PullStatus wait_until_done(const Pulls& pulls) {
    return wait_for(pulls, [](const PullStatus& status) { return status.done; });
}

// One download from start to end on this thread, as the detached task runs it.
PullStatus pull_once(const PullOptions& options, std::string model = "gemma4:e4b") {
    Pulls pulls;
    const auto generation = pulls.start(model);
    EXPECT_TRUE(generation);
    run_pull(pulls, *generation, model, options);
    return pulls.status().value_or(PullStatus{});
}

// The key and arguments of a keyed error, for comparing without the marker.
KeyedText error_of(const PullStatus& status) {
    EXPECT_TRUE(status.error);
    auto keyed_error = parse_keyed(status.error.value_or(""));
    EXPECT_TRUE(keyed_error) << status.error.value_or("");
    return keyed_error.value_or(KeyedText(""));
}

TEST(ApplyPullLine, EachLineChangesOnlyWhatItCarries) {
    struct Case {
        const char* name;
        std::string line;
        PullStatus expected;
    };
    const PullStatus before{"m", "pulling manifest", 10, 50, false, std::nullopt};
    auto with = [&](const std::function<void(PullStatus&)>& change) {
        PullStatus changed = before;
        change(changed);
        return changed;
    };
    const Case cases[] = {
        {"a status alone keeps the counts", line(R"({"status":"verifying sha256 digest"})"),
         with([](PullStatus& s) { s.status = "verifying sha256 digest"; })},
        {"total and completed set both", line(R"({"status":"pulling 4a1b","total":100,"completed":40})"),
         with([](PullStatus& s) { s.status = "pulling 4a1b"; s.total = 100; s.completed = 40; })},
        {"a total without completed starts from 0", line(R"({"total":100})"),
         with([](PullStatus& s) { s.total = 100; s.completed = 0; })},
        {"completed without a total is ignored", line(R"({"completed":70})"), before},
        {"a negative total is ignored", line(R"({"total":-1,"completed":5})"), before},
        {"a fractional total is ignored", line(R"({"total":1.5,"completed":1})"), before},
        {"a total that is text is ignored", line(R"({"total":"100","completed":1})"), before},
        {"a completed that is not whole counts as 0", line(R"({"total":100,"completed":2.5})"),
         with([](PullStatus& s) { s.total = 100; s.completed = 0; })},
        {"success ends the download", line(R"({"status":"success"})"),
         with([](PullStatus& s) { s.status = "success"; s.done = true; })},
        {"an error ends it and nothing else of the line counts",
         line(R"({"error":"pull model manifest: file does not exist","status":"x","total":1})"),
         with([](PullStatus& s) { s.error = "pull model manifest: file does not exist"; s.done = true; })},
        {"an error that is not text is no error", line(R"({"error":{"message":"no"}})"), before},
        {"a carriage return before the line feed", "{\"status\":\"writing manifest\"}\r\n",
         with([](PullStatus& s) { s.status = "writing manifest"; })},
        {"a blank line", " \r\n", before},
        {"a line that is not JSON", "<html>\n", before},
        {"a JSON value that is no object", line(R"(["status","success"])"), before},
        {"a repeated member", line(R"({"status":"a","status":"success"})"), before},
        {"nesting deeper than a progress line has", line(std::string(100, '[') + std::string(100, ']')), before},
    };
    for (const Case& c : cases) {
        PullStatus record = before;
        apply_pull_line(record, c.line);
        EXPECT_EQ(record, c.expected) << c.name;
    }
}

TEST(Pulls, OneDownloadAtATimeAndAnEndedRecordMakesWay) {
    Pulls pulls;
    EXPECT_EQ(to_json(pulls.status()), OrderedJson(nullptr));

    const auto first = pulls.start("gemma4:e4b");
    ASSERT_TRUE(first);
    EXPECT_EQ(dump_compact(to_json(pulls.status())),
              R"({"model":"gemma4:e4b","status":")" + std::string(KEYED_MARKER) +
                  R"({\"k\":\"ollama.starting\"}","completed":0,"total":0,"done":false,"error":null})");

    ASSERT_TRUE(pulls.apply_line(*first, line(R"({"status":"pulling","total":100,"completed":40})")));
    const auto refused = pulls.start("other");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), KeyedText("err.ollama.already_downloading"));
    EXPECT_EQ(pulls.status()->model, "gemma4:e4b");
    EXPECT_EQ(pulls.status()->completed, 40u);

    // An error line from Ollama gives way to the task's own end.
    ASSERT_TRUE(pulls.apply_line(*first, line(R"({"error":"disk full"})")));
    pulls.fail(*first, "later failure");
    EXPECT_EQ(pulls.status()->error, "later failure");
    // Lines after the end still apply to their own record.
    ASSERT_TRUE(pulls.apply_line(*first, line(R"({"status":"late"})")));
    EXPECT_EQ(pulls.status()->status, "late");
    EXPECT_TRUE(pulls.status()->done);

    const auto second = pulls.start("other");
    ASSERT_TRUE(second);
    EXPECT_EQ(*pulls.status(), new_pull_status("other"));
    // The first download's task can no longer touch anything.
    EXPECT_FALSE(pulls.apply_line(*first, line(R"({"status":"success"})")));
    pulls.fail(*first, "old");
    pulls.finish(*first, "");
    EXPECT_EQ(*pulls.status(), new_pull_status("other"));
}

TEST(Pulls, TheLastUnendedLineCountsAndAStreamWithoutSuccessIsIncomplete) {
    Pulls pulls;
    auto generation = pulls.start("m");
    pulls.finish(*generation, R"({"status":"success"})");
    EXPECT_EQ(*pulls.status(), (PullStatus{"m", "success", 0, 0, true, std::nullopt}));

    generation = pulls.start("m");
    ASSERT_TRUE(pulls.apply_line(*generation, line(R"({"status":"pulling","total":9,"completed":3})")));
    pulls.finish(*generation, "");
    EXPECT_EQ(*pulls.status(), (PullStatus{"m", "pulling", 3, 9, true, keyed("err.ollama.download_incomplete")}));

    generation = pulls.start("m");
    pulls.finish(*generation, R"({"error":"out of space"})");
    EXPECT_EQ(pulls.status()->error, "out of space");
}

TEST(OllamaPull, ProgressShowsWhileTheModelDownloads) {
    FakeOllama ollama;
    auto go_on = std::make_shared<StopSignal>();
    ollama.pulls = {{.pieces = {
                         {line(R"({"status":"pulling manifest"})")},
                         // One line split over two pieces is applied once, whole.
                         {R"({"status":"pulling 4a1b","digest":"sha256:4a1b","tot)"},
                         {line(R"(al":100,"completed":40})")},
                         {line(R"({"status":"verifying sha256 digest"})") + line(R"({"status":"writing manifest"})") +
                              R"({"status":"success"})",
                          go_on},
                     }}};
    ollama.start();
    auto pulls = std::make_shared<Pulls>();

    ASSERT_TRUE(ollama_pull(pulls, "  gemma4:e4b \n", options_for(ollama.client_options())));
    const PullStatus midway = wait_for(*pulls, [](const PullStatus& s) { return s.completed == 40; });
    EXPECT_EQ(midway, (PullStatus{"gemma4:e4b", "pulling 4a1b", 40, 100, false, std::nullopt}));

    go_on->raise();
    // The last line has no line feed and still ends the download.
    EXPECT_EQ(wait_until_done(*pulls), (PullStatus{"gemma4:e4b", "success", 40, 100, true, std::nullopt}));

    const auto seen = ollama.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"model":"gemma4:e4b"})");
    EXPECT_EQ(seen[0].content_type, "application/json");
    EXPECT_FALSE(seen[0].has_authorization);
}

TEST(OllamaPull, ABlankNameIsRefusedAndTouchesNothing) {
    auto pulls = std::make_shared<Pulls>();
    EXPECT_EQ(ollama_pull(pulls, " \t\n").error(), KeyedText("err.lib.no_model_named"));
    EXPECT_FALSE(pulls->status());
}

TEST(OllamaPull, EveryWayADownloadEnds) {
    struct Case {
        const char* name;
        PullReply reply;
        std::function<void(const PullStatus&)> check;
    };
    const std::string progress = line(R"({"status":"pulling 4a1b","total":100,"completed":40})");
    const Case cases[] = {
        {"an error line keeps Ollama's own text and the status before it",
         {.pieces = {{progress}, {line(R"({"error":"pull model manifest: file does not exist"})")}}},
         [](const PullStatus& s) {
             EXPECT_EQ(s, (PullStatus{"gemma4:e4b", "pulling 4a1b", 40, 100, true,
                                      "pull model manifest: file does not exist"}));
         }},
        {"a stream that ends without success",
         {.pieces = {{progress}}},
         [](const PullStatus& s) {
             EXPECT_EQ(s, (PullStatus{"gemma4:e4b", "pulling 4a1b", 40, 100, true,
                                      keyed("err.ollama.download_incomplete")}));
         }},
        {"a stream cut mid-body",
         {.pieces = {{progress}, {R"({"status":"pulling 4a)"}}, .end = PullReply::End::cut},
         [](const PullStatus& s) {
             EXPECT_TRUE(s.done);
             EXPECT_EQ(s.completed, 40u);
             const KeyedText error = error_of(s);
             EXPECT_EQ(error.key(), "err.ollama.download_stopped");
             EXPECT_THAT(error.args().at("error"), HasSubstr("http://localhost:11434/api/pull"));
         }},
        {"a stream that stalls",
         {.pieces = {{progress}}, .end = PullReply::End::stall},
         [](const PullStatus& s) {
             EXPECT_EQ(s.completed, 40u);
             const KeyedText error = error_of(s);
             EXPECT_EQ(error.key(), "err.ollama.download_stopped");
             EXPECT_THAT(error.args().at("error"), HasSubstr("nothing sent or received for 1 s"));
         }},
        {"a refusal keeps its whole body",
         {.status = 500, .content_type = "application/json", .pieces = {{R"( {"error":"registry down"})" "\n"}}},
         [](const PullStatus& s) {
             EXPECT_EQ(s.status, STARTING);
             EXPECT_EQ(s.error, KeyedText("err.ollama.download_refused")
                                    .with_arg("status", "500 Internal Server Error")
                                    .with_arg("detail", R"({"error":"registry down"})")
                                    .to_string());
         }},
        {"a refusal with a page of markup gives the status alone",
         {.status = 502, .content_type = "text/html", .pieces = {{"<html><body><h1>502 Bad Gateway</h1></body></html>"}}},
         [](const PullStatus& s) {
             EXPECT_EQ(s.error, KeyedText("err.ollama.download_refused")
                                    .with_arg("status", "502 Bad Gateway")
                                    .with_arg("detail", keyed("err.distill.no_error_detail"))
                                    .to_string());
         }},
        {"a refusal too long to read says so",
         {.status = 502, .pieces = {{std::string(70'000, 'x')}}},
         [](const PullStatus& s) {
             const KeyedText error = error_of(s);
             EXPECT_EQ(error.key(), "err.ollama.download_refused");
             EXPECT_EQ(error.args().at("status"), "502 Bad Gateway");
             EXPECT_THAT(error.args().at("detail"), HasSubstr("larger than 65536 bytes"));
         }},
        {"a line longer than Ollama ever sends",
         {.pieces = {{progress}, {std::string(40'000, ' ')}, {std::string(40'000, ' ') + "\n"}}},
         [](const PullStatus& s) {
             EXPECT_EQ(s.completed, 40u);
             const KeyedText error = error_of(s);
             EXPECT_EQ(error.key(), "err.ollama.download_stopped");
             EXPECT_EQ(error.args().at("error"), "a line of the answer is longer than 65536 bytes");
         }},
        {"a server that answers with something else than a stream of progress",
         {.content_type = "text/html", .pieces = {{"<html>\n<body>It works!</body>\n</html>\n"}}},
         [](const PullStatus& s) {
             EXPECT_EQ(s, (PullStatus{"gemma4:e4b", STARTING, 0, 0, true, keyed("err.ollama.download_incomplete")}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOllama ollama;
        ollama.pulls = {c.reply};
        ollama.start();
        PullOptions options = options_for(ollama.client_options());
        options.limits.stall = 1s;
        c.check(pull_once(options));
    }
}

TEST(OllamaPull, ARedirectIsNotFollowedAndSaysWhereItPointed) {
    const std::pair<std::string, std::string> locations[] = {
        {"https://elsewhere.example/api/pull", "https://elsewhere.example/api/pull"},
        {"/api/pull", "/api/pull"},
        {std::string(400, 'x'), std::string(300, 'x')},
    };
    for (const auto& [location, shown] : locations) {
        SCOPED_TRACE(location);
        FakeOllama ollama;
        ollama.pulls = {{.status = 307, .content_type = "text/html", .pieces = {{"<a href=\"x\">moved</a>"}},
                         .headers = {{"Location", location}}}};
        ollama.start();
        const PullStatus status = pull_once(options_for(ollama.client_options()));
        EXPECT_EQ(status.error, KeyedText("err.ollama.download_redirected")
                                    .with_arg("status", "307 Temporary Redirect")
                                    .with_arg("location", shown)
                                    .to_string());
        EXPECT_EQ(ollama.seen().size(), 1u);
    }
    // Without a place to go it is a refusal like any other.
    FakeOllama nowhere;
    nowhere.pulls = {{.status = 308, .content_type = "text/plain", .pieces = {{"moved away"}}}};
    nowhere.start();
    EXPECT_EQ(pull_once(options_for(nowhere.client_options())).error,
              KeyedText("err.ollama.download_refused")
                  .with_arg("status", "308 Permanent Redirect")
                  .with_arg("detail", "moved away")
                  .to_string());
}

TEST(OllamaPull, NoServerListening) {
    UnusedPort nothing;
    HttpClientOptions client;
    client.connect_to = {"localhost:11434:127.0.0.1:" + std::to_string(nothing.port())};
    EXPECT_EQ(pull_once(options_for(client)),
              (PullStatus{"gemma4:e4b", STARTING, 0, 0, true, keyed("err.ollama.not_running_list")}));
}

TEST(OllamaPull, AServerThatHangsUpBeforeAnswering) {
    RawPeer hangs_up(RawPeer::Transport::plain, [](RawConnection& c) { (void)c.read_request(); });
    const PullStatus status = pull_once(options_for(hangs_up.client_options({"localhost"})));
    EXPECT_EQ(status.status, STARTING);
    const KeyedText error = error_of(status);
    EXPECT_EQ(error.key(), "err.ollama.download_not_started");
    const auto said = parse_keyed(error.args().at("error"));
    ASSERT_TRUE(said);
    EXPECT_EQ(said->key(), "err.net.broken");
    EXPECT_THAT(said->args().at("detail"), HasSubstr("http://localhost:11434/api/pull"));
}

TEST(OllamaPull, AnOldDownloadStillReadingNeverWritesIntoANewerOne) {
    FakeOllama ollama;
    auto old_goes_on = std::make_shared<StopSignal>();
    auto new_goes_on = std::make_shared<StopSignal>();
    ollama.pulls = {
        {.pieces = {{line(R"({"error":"connection reset by the registry"})")},
                    {line(R"({"status":"success","total":999,"completed":999})"), old_goes_on}}},
        {.pieces = {{line(R"({"status":"pulling 4a1b","total":100,"completed":10})")},
                    {line(R"({"status":"success"})"), new_goes_on}}},
    };
    ollama.start();
    const PullOptions options = options_for(ollama.client_options());
    auto pulls = std::make_shared<Pulls>();

    const auto old_generation = pulls->start("gemma4:e4b");
    ASSERT_TRUE(old_generation);
    std::thread old_task([&] { run_pull(*pulls, *old_generation, "gemma4:e4b", options); });
    const PullStatus failed = wait_until_done(*pulls);
    EXPECT_EQ(failed.error, "connection reset by the registry");

    // The user presses Download again while the old stream is still open.
    ASSERT_TRUE(ollama_pull(pulls, "gemma4:e4b", options));
    const PullStatus running = wait_for(*pulls, [](const PullStatus& s) { return s.completed == 10; });
    EXPECT_EQ(running, (PullStatus{"gemma4:e4b", "pulling 4a1b", 10, 100, false, std::nullopt}));
    EXPECT_EQ(ollama_pull(pulls, "gemma4:e4b", options).error(), KeyedText("err.ollama.already_downloading"));

    old_goes_on->raise();
    old_task.join();
    EXPECT_EQ(pulls->status(), running);

    new_goes_on->raise();
    EXPECT_EQ(wait_until_done(*pulls), (PullStatus{"gemma4:e4b", "success", 10, 100, true, std::nullopt}));
}

}  // namespace
}  // namespace tallowen
