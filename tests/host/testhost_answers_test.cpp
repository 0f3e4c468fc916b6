// The test host's answers as a browser on this machine gets them: the same
// bytes as the back end's answer and the embedded asset, sent as they are
// whatever encodings the browser accepts.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "core/assets.h"
#include "queue/queue.h"
#include "support/app_home.h"
#include "support/child_process.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;

// Enough rows that any compression would have been worth the server's while.
std::vector<QueueItem> rows(int count) {
    // Every row shares one link and is marked done with captions, with a title and note path
    // numbered by i, so the snapshot is large but uniform; created_at steps by one per row and
    // finished_at copies it.
    std::vector<QueueItem> list;
    for (int i = 0; i < count; ++i) {
        QueueItem row = new_queue_item(new_job_id(), "https://www.youtube.com/watch?v=dQw4w9WgXcQ", std::nullopt,
                                       std::nullopt, 1'765'000'000'000 + i);
        row.mode = Mode::captions;
        row.status = Status::done;
        row.title = "Un titre de vidéo, numéro " + std::to_string(i);
        row.note_path = "/home/you/Vault/2026-12-13-video-" + std::to_string(i) + "-captions.md";
        row.attempts = 1;
        row.finished_at = row.created_at;
        list.push_back(std::move(row));
    }
    return list;
}

// The port the test host prints once it listens.
int port_of(const testing::ChildProcess& host) {
    // Waits up to 30 s for the child's first complete line, then parses the text before the
    // newline as the port; -1 when no line comes in time.
    if (!host.wait_for_error_output("\n", 30s)) return -1;
    std::string output = host.error_output();
    return std::stoi(output.substr(0, output.find('\n')));
}

TEST(TestHostAnswers, ABrowsersEncodingsGetTheAnswersAsTheyAre) {
    testing::AppHome home;
    // 2000 rows make the snapshot big enough that the encodings below would matter.
    const std::vector<QueueItem> queued = rows(2000);
    // The same rows go to queue.json for the child host to load and into this process's app, so
    // the command run here yields the bytes the host should send.
    testing::write_file(home.home / "queue.json", file_json_text(queued));
    home.app.queue = std::make_shared<Queue>(queued);
    const std::string snapshot = dispatch_text("queue_snapshot", Json::object(), home.context).value();
    const std::string page_script(find_asset("/js/page.js")->bytes);

    // The child gets only TALLOWEN_HOME, set to this test's own folder, and none of the fake-site,
    // provider or bridge flags.
    testing::ChildProcess host({.argv = {TALLOWEN_TESTHOST}, .env = {{"TALLOWEN_HOME", home.home.path().string()}}, .cwd = {}});
    const int port = port_of(host);
    ASSERT_GT(port, 0) << host.error_output();
    httplib::Client client("127.0.0.1", port);
    // With decompression off the client keeps the body exactly as sent, so an encoded answer could
    // not pass the byte comparisons below.
    client.set_decompress(false);
    client.set_read_timeout(60s);

    struct Case {
        const char* accepted;  // nullptr: no Accept-Encoding
    } cases[] = {{nullptr}, {"gzip, deflate, br, zstd"}, {"br"}, {"gzip"}};
    for (const Case& c : cases) {
        httplib::Headers headers;
        if (c.accepted) headers.emplace("Accept-Encoding", c.accepted);
        const std::string label = c.accepted ? c.accepted : "(none)";

        auto answer = client.Post("/__test/invoke", headers, R"({"cmd":"queue_snapshot","args":{}})", "application/json");
        ASSERT_TRUE(answer) << label << ": " << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, 200) << label;
        EXPECT_FALSE(answer->has_header("Content-Encoding")) << label;
        EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json") << label;
        // Compared byte for byte with the in-process answer, so any re-encoding or reformatting by
        // the host fails here.
        EXPECT_TRUE(answer->body == snapshot) << label << ": the answer differs from the command's own";

        auto script = client.Get("/js/page.js", headers);
        ASSERT_TRUE(script) << label;
        EXPECT_FALSE(script->has_header("Content-Encoding")) << label;
        EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8") << label;
        EXPECT_TRUE(script->body == page_script) << label << ": the script differs from the embedded one";

        // An unknown command takes the 422 path, and its error text must name the command.
        auto refused = client.Post("/__test/invoke", headers, R"({"cmd":"no_such_command","args":{}})", "application/json");
        ASSERT_TRUE(refused) << label;
        EXPECT_EQ(refused->status, 422) << label;
        EXPECT_FALSE(refused->has_header("Content-Encoding")) << label;
        EXPECT_NE(refused->body.find("no_such_command"), std::string::npos) << label << ": " << refused->body;

        // A body-less answer still ends where it should.
        auto emitted = client.Post("/__test/emit", headers, R"({"event":"link-sent","payload":null})", "application/json");
        ASSERT_TRUE(emitted) << label;
        EXPECT_EQ(emitted->status, 204) << label;
    }
}

}  // namespace
}  // namespace tallowen
