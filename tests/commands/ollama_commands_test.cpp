/*
 * Drives the model-download commands through the dispatcher against a fake local model server. The
 * fake server's pull replies are fed piece by piece, so a test can hold a download part-way with a
 * stop signal and then release it. The fixture's helpers read the pull status once, or poll it
 * until its done flag is true. Polling stops after five seconds and returns the current status, so
 * a stuck download shows up as a failed comparison rather than a hang.
 */
#include <gtest/gtest.h>

#include <thread>

#include "commands/commands.h"
#include "core/keyed_text.h"
#include "support/app_home.h"
#include "support/fake_ollama.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;
using testing::StopSignal;

class OllamaCommands : public ::testing::Test, protected testing::AppHome {
protected:
    CommandResult run(std::string_view name, const Json& args = Json::object()) {
        return dispatch(name, args, context);
    }

    std::string status_now() { return dump_compact(run("ollama_pull_status").value()); }

    // Asks once a second's worth of times, as the page does, until the download ends.
    std::string status_when_done() {
        // Polls every 5 ms for up to five seconds, and only while the status is an object with
        // done exactly true.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            const OrderedJson status = run("ollama_pull_status").value();
            if (status.is_object() && status["done"] == true) return dump_compact(status);
            std::this_thread::sleep_for(5ms);
        }
        return status_now();
    }
};

// While a download starts, the status text is the keyed marker followed by escaped JSON naming the
// key, which the page translates.
const std::string STARTING = std::string(KEYED_MARKER) + R"({\"k\":\"ollama.starting\"})";

TEST_F(OllamaCommands, TheRecommendation) {
    EXPECT_EQ(dump_compact(run("ollama_recommended").value()),
              R"({"model":"gemma4:e4b","size":"6.6 GB","download_url":"https://ollama.com/download",)"
              R"("memory_gb":null,"min_memory_gb":16})");
}

TEST_F(OllamaCommands, ADownloadFromStartToEnd) {
    testing::FakeOllama ollama;
    auto go_on = std::make_shared<StopSignal>();
    // One pull whose first piece waits on go_on, so the download stays in its starting state until
    // the test raises the signal.
    ollama.pulls = {{.pieces = {{"{\"status\":\"pulling manifest\"}\n", go_on}, {"{\"status\":\"success\"}\n"}}}};
    ollama.start();
    app.providers.client = ollama.client_options();

    EXPECT_EQ(run("ollama_pull_status").value(), nullptr);
    // A name of spaces alone is refused and starts nothing; the padded name in the next call is
    // trimmed before it is used.
    EXPECT_EQ(run("ollama_pull", {{"model", "   "}}).error(), KeyedText("err.lib.no_model_named").to_string());
    EXPECT_EQ(run("ollama_pull_status").value(), nullptr);

    EXPECT_EQ(run("ollama_pull", {{"model", " gemma4:e4b "}}).value(), nullptr);
    const std::string starting =
        R"({"model":"gemma4:e4b","status":")" + STARTING + R"(","completed":0,"total":0,"done":false,"error":null})";
    EXPECT_EQ(status_now(), starting);
    // While one download runs, a second is refused and the status still shows the first.
    EXPECT_EQ(run("ollama_pull", {{"model", "other"}}).error(),
              KeyedText("err.ollama.already_downloading").to_string());
    EXPECT_EQ(status_now(), starting);

    go_on->raise();
    EXPECT_EQ(status_when_done(),
              R"({"model":"gemma4:e4b","status":"success","completed":0,"total":0,"done":true,"error":null})");

    // An ended download makes way for the next.
    EXPECT_EQ(run("ollama_pull", {{"model", "other"}}).value(), nullptr);
    EXPECT_EQ(status_when_done(),
              R"({"model":"other","status":"success","completed":0,"total":0,"done":true,"error":null})");
    // Both pulls reached the server, and the second request body names only the new model.
    ASSERT_EQ(ollama.seen().size(), 2u);
    EXPECT_EQ(ollama.seen()[1].body, R"({"model":"other"})");
}

}  // namespace
}  // namespace tallowen
