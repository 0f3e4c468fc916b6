// The distill road through the command layer, with the video site and the
// providers as fakes on 127.0.0.1: keys and consent as the page sets them,
// links queued by enqueue_link, each job run as the scheduler runs it, and
// the model list. The providers quote the key back in every way they can;
// the key must reach nothing but its own requests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "commands/config_load.h"
#include "queue/job_runner.h"
#include "queue/scheduler.h"
#include "support/app_home.h"
#include "support/fake_provider.h"
#include "support/fake_video_site.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::FakeProvider;
using testing::FakeVideoSite;
using testing::ProviderReply;
using testing::ProviderRequest;

// Recognisable, and long enough that a piece of it would be found too.
constexpr std::string_view KEY = "sk-LEAKCHECK-5d1e0f7a9b3c8e2d";
const std::string KEY_MIDDLE(KEY.substr(3, 20));

Millis now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string quote_of(const ProviderRequest& req) {
    for (const char* name : {"x-api-key", "x-goog-api-key", "Authorization"})
        if (!req.header(name).empty()) return req.header(name);
    return "none";
}

class DistillRoad : public ::testing::Test, protected testing::AppHome {
protected:
    testing::TempDir vault;
    FakeVideoSite site;
    FakeProvider providers{FakeProvider::Transport::tls, {"elsewhere.example"}};

    void SetUp() override {
        site.start();
        providers.start();
        app.providers.client = providers.client_options();
        app.providers.limits.connect = 5s;
        app.providers.limits.online_request = 10s;
        app.providers.limits.model_list = 10s;
        ASSERT_TRUE(run("set_vault_dir", {{"vaultDir", vault.path().string()}}));
    }

    CommandResult run(std::string_view name, const Json& args) { return dispatch(name, args, context); }

    // A link to distill with this provider, its key set and consent given as the page does it.
    void queue_link(const char* provider, const char* model) {
        ASSERT_TRUE(run("set_key", {{"provider", provider}, {"key", std::string(KEY)}}));
        ASSERT_TRUE(run("grant_ai_consent", {{"provider", provider}}));
        auto row = run("enqueue_link", {{"url", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
                                        {"provider", provider},
                                        {"model", model}});
        ASSERT_TRUE(row) << row.error();
    }

    // Every row that may run now, one after the other, as the scheduler runs them.
    void run_jobs() {
        DirectFetchOptions direct;
        direct.client = site.client_options();
        JobServices services{store, [this] { return load_config(store); },
                             [&direct](std::string_view url) { return fetch_transcript(url, nullptr, direct); },
                             provider_distiller(app.providers), note_language_plan};
        while (auto row = app.queue->claim_next(now_ms(), read_configured_provider()))
            app.queue->finish(row->id, run_job(*row, services), now_ms());
    }

    [[nodiscard]] std::vector<QueueItem> rows() const { return app.queue->snapshot(); }
};

TEST_F(DistillRoad, ALinkBecomesALinkedNoteNamingItsProviderAndModel) {
    providers.on("POST", "/v1/messages", [](const ProviderRequest&) {
        return ProviderReply::json(
            200, R"({"content":[{"type":"text","text":"# A fake video\n\nA greeting.\n\n## Key claims\n)"
                 R"(- The speaker says hello || QUOTE: Hello 'world' second line\n"}],"stop_reason":"end_turn"})");
    });
    queue_link("anthropic", "claude-haiku-5-5");
    run_jobs();
    const auto done = rows();
    ASSERT_EQ(done.size(), 1u);
    ASSERT_EQ(done[0].status, Status::done) << done[0].last_error.value_or("");
    ASSERT_TRUE(done[0].source_words);
    EXPECT_EQ(done[0].source_words->total, 1u);
    const std::string note = testing::read_file(*done[0].note_path);
    EXPECT_THAT(note, HasSubstr("provider: "));
    EXPECT_THAT(note, HasSubstr("anthropic"));
    EXPECT_THAT(note, HasSubstr("claude-haiku-5-5"));
    EXPECT_THAT(note, HasSubstr("source_words: " + std::to_string(done[0].source_words->found) + " of 1 points"));
    EXPECT_THAT(note, HasSubstr("## Key claims"));

    // The request went out with the stored key and the captions.
    const auto seen = providers.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("x-api-key"), KEY);
    EXPECT_THAT(seen[0].body, HasSubstr("second line"));
    EXPECT_EQ(peek_config()->model, "claude-haiku-5-5");
}

TEST_F(DistillRoad, TheKeyReachesNothingButItsOwnRequests) {
    // Refusals that quote the key in their message, in an HTML page, in a
    // redirect; a note that quotes it; a model list that quotes it.
    providers.on("POST", "/v1/messages", [](const ProviderRequest& req) {
        return ProviderReply::json(401, R"({"error":{"type":"authentication_error","message":"invalid key )" +
                                            quote_of(req) + R"("}})");
    });
    providers.on("POST", "/v1/chat/completions", [](const ProviderRequest& req) {
        ProviderReply reply = ProviderReply::json(503, "<html><p>overloaded for " + quote_of(req) + "</p></html>");
        reply.content_type = "text/html";
        return reply;
    });
    providers.on("POST", "/v1beta/models/gemini-3.6-flash:generateContent", [](const ProviderRequest& req) {
        return ProviderReply::json(400, Json{{"error", {{"code", 400}, {"message", "API key " + quote_of(req)}}}}.dump());
    });
    providers.on("POST", "/openai/v1/chat/completions", [](const ProviderRequest& req) {
        const std::string text = "# A fake video\n\n- The key was " + quote_of(req) + " || QUOTE: Hello world\n";
        return ProviderReply::json(200, Json{{"choices", {{{"message", {{"content", text}}}}}}}.dump());
    });
    providers.on("POST", "/api/v1/chat/completions", [](const ProviderRequest& req) {
        ProviderReply reply = ProviderReply::json(307, "");
        reply.headers = {{"Location", "https://elsewhere.example/v1/chat/completions?k=" + quote_of(req)}};
        return reply;
    });
    providers.on("GET", "/v1/models", [](const ProviderRequest& req) {
        return ProviderReply::json(401, R"({"error":{"message":"no such key: )" + quote_of(req) + R"("}})");
    });

    ::testing::internal::CaptureStderr();
    queue_link("anthropic", "claude-haiku-5-5");
    queue_link("openai", "gpt-5.6-luna");
    queue_link("gemini", "gemini-3.6-flash");
    queue_link("groq", "openai/gpt-oss-20b");
    queue_link("openrouter", "google/gemma-4-31b-it:free");
    run_jobs();
    const auto list = run("list_models", {{"provider", "anthropic"}, {"apiKey", nullptr}});
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();

    // Each provider was asked, with the key, and nothing went elsewhere.
    const auto seen = providers.requests();
    EXPECT_EQ(seen.size(), 6u);
    for (const auto& request : seen) {
        EXPECT_NE(request.host, "elsewhere.example");
        EXPECT_THAT(quote_of(request), HasSubstr(KEY));
    }
    std::map<Provider, Status> outcome;
    for (const QueueItem& row : rows()) outcome[*row.provider] = row.status;
    EXPECT_EQ(outcome, (std::map<Provider, Status>{{Provider::anthropic, Status::failed},
                                                   {Provider::openai, Status::waiting},
                                                   {Provider::gemini, Status::failed},
                                                   {Provider::groq, Status::done},
                                                   {Provider::openrouter, Status::failed}}));

    std::vector<std::pair<std::string, std::string>> texts = {
        {"stderr", stderr_text},
        {"queue.json", testing::read_file(home / "queue.json")},
        {"config.json", testing::read_file(home / "config.json")},
        {"list_models", list ? dump_compact(*list) : list.error()},
        {"queue_snapshot", dump_compact(run("queue_snapshot", Json::object()).value())},
    };
    for (const auto& entry : std::filesystem::directory_iterator(vault.path()))
        texts.emplace_back(entry.path().filename().string(), testing::read_file(entry.path()));
    for (const auto& entry : std::filesystem::directory_iterator(home.path()))
        if (entry.is_regular_file()) texts.emplace_back(entry.path().filename().string(), testing::read_file(entry.path()));
    for (const auto& [where, text] : texts) {
        EXPECT_THAT(text, Not(HasSubstr(KEY_MIDDLE))) << where;
    }
    // The refusals still say what the provider said, the key standing apart.
    EXPECT_THAT(testing::read_file(home / "queue.json"), HasSubstr("invalid key [key]"));
}

}  // namespace
}  // namespace tallowen
