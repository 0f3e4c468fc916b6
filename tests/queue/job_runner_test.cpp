/*
 * Tests run_job, which turns one queue row into either a JobDone or a JobError carrying a
 * permanent flag, using the services in JobServices: a credential store, a config loader and a
 * fetch function, plus distill and plan functions in DistillRuns. The fixtures replace fetch and
 * distill with lambdas that count their calls and return preset answers. Each case therefore
 * controls what run_job sees and, through the fetch count, how far it got before failing. Config
 * is written with rewrite_config into a temporary home chosen by TALLOWEN_HOME, and the last test
 * uses the real fetch_transcript against a local fake site.
 */
#include "queue/job_runner.h"

#include <gtest/gtest.h>

#include <set>

#include "core/config.h"
#include "core/keyed_text.h"
#include "core/memory_credential_store.h"
#include "support/fake_video_site.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

using testing::FakeVideoSite;

// The video id matches the fake site's, so the same transcript shape serves both the stubbed
// fetches and ThroughTheFakeVideoSite.
Transcript video() {
    Transcript transcript;
    transcript.video_id = std::string(FakeVideoSite::VIDEO_ID);
    transcript.title = "A talk";
    transcript.channel = "A channel";
    transcript.length_seconds = 90;
    transcript.language = "en";
    transcript.segments = {{0, "Hello there."}, {2500, "General words follow."}};
    return transcript;
}

// Members are built in declaration order: home exists before env points TALLOWEN_HOME at it, and
// store exists before services takes it. The fetch lambda returns fetch_answer as it is at each
// call, so a case changes it before calling run_job.
class JobRunner : public ::testing::Test {
public:
    testing::TempDir home;
    testing::TempDir vault;
    testing::ScopedEnv env{"TALLOWEN_HOME", home.path().string()};
    MemoryCredentialStore store;
    int fetches = 0;
    // By default the fetch succeeds, with the fetched-by text built from an empty list.
    std::expected<FetchedTranscript, JobError> fetch_answer = FetchedTranscript{video(), fetched_by_text({}), false};
    JobServices services{store, load_config_keeping_key, [this](std::string_view) {
                             ++fetches;
                             return fetch_answer;
                         }};

    // An ASSERT inside a void helper stops only the helper; the calling test keeps running.
    void set_vault(const std::string& folder) {
        auto saved = rewrite_config([&](AppConfig& config) -> std::expected<void, KeyedText> {
            config.vault_dir = folder;
            return {};
        });
        ASSERT_TRUE(saved);
    }
    // new_queue_item with no provider and no model still gives a distill row (see DistillRuns), so
    // captions mode is set by hand.
    static QueueItem captions_row() {
        QueueItem row = new_queue_item("id", "https://youtu.be/dQw4w9WgXcQ", std::nullopt, std::nullopt, 0);
        row.mode = Mode::captions;
        return row;
    }
    // std::get throws if the outcome is a JobDone. The ASSERTs stream this message only when they
    // fail, which is when the outcome is an error.
    static const JobError& error_of(const JobOutcome& outcome) { return std::get<JobError>(outcome); }
};

TEST_F(JobRunner, ACaptionsRowFilesItsNote) {
    set_vault(vault.path().string());
    auto outcome = run_job(captions_row(), services);
    ASSERT_TRUE(std::holds_alternative<JobDone>(outcome)) << error_of(outcome).message;
    const auto& done = std::get<JobDone>(outcome);
    EXPECT_EQ(done.title, "A talk");
    EXPECT_EQ(done.channel, "A channel");
    // The default answer's fetched-by text from an empty list reads as the fetch.direct keyed
    // text.
    EXPECT_EQ(done.fetched_by, KeyedText("fetch.direct").to_string());
    EXPECT_FALSE(done.source_words);
    EXPECT_TRUE(done.note_path.starts_with(vault.path().string()));
    EXPECT_TRUE(std::filesystem::exists(done.note_path));
}

// The expected fetch count shows where each check sits. A bad config.json and a distill row stop
// before fetching (0), while a missing or relative vault and empty captions are found after one
// fetch (1).
TEST_F(JobRunner, FailuresAndTheirFlags) {
    struct Case {
        const char* name;
        std::function<void(JobRunner&)> setup;
        QueueItem row;
        const char* key;
        bool permanent;
        int fetches;
    } cases[] = {
        {"config.json is not JSON: nothing fetched",
         [](JobRunner& t) { testing::write_file(t.home / "config.json", "{"); }, captions_row(), "err.config.not_json",
         true, 0},
        {"no config.json: defaults, then no vault", [](JobRunner&) {}, captions_row(), "err.vault.none_set", true, 1},
        {"a retryable fetch failure keeps its flag",
         [](JobRunner& t) {
             t.set_vault(t.vault.path().string());
             // A retryable fetch failure must come back with permanent false, not be turned into a
             // permanent one.
             t.fetch_answer = std::unexpected(JobError{KeyedText("err.transcript.caption_fetch_failed").to_string(), false});
         },
         captions_row(), "err.transcript.caption_fetch_failed", false, 1},
        {"empty captions end the row",
         [](JobRunner& t) {
             t.set_vault(t.vault.path().string());
             // A transcript with no segments ends the row permanently rather than filing an empty
             // note.
             Transcript empty = video();
             empty.segments.clear();
             t.fetch_answer = FetchedTranscript{empty, fetched_by_text({}), false};
         },
         captions_row(), "err.notes.captions_empty", true, 1},
        {"a relative vault folder", [](JobRunner& t) { t.set_vault("Notes"); }, captions_row(),
         "err.notes.not_full_path", true, 1},
        {"a distill row cannot run yet, and fetches nothing", [](JobRunner& t) { t.set_vault(t.vault.path().string()); },
         new_queue_item("d", "https://youtu.be/dQw4w9WgXcQ", Provider::groq, "m", 0), "err.distill.not_available", true,
         0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Config and the fetch answer are reset before every case, so the "no config.json" case
        // sees no file and no case inherits another's setup.
        std::filesystem::remove(home / "config.json");
        fetches = 0;
        fetch_answer = FetchedTranscript{video(), fetched_by_text({}), false};
        c.setup(*this);
        auto outcome = run_job(c.row, services);
        ASSERT_TRUE(std::holds_alternative<JobError>(outcome));
        // The message is a serialized keyed text. parse_keyed recovers its key, and the next
        // assert shows the raw message when that fails.
        auto message = parse_keyed(error_of(outcome).message);
        ASSERT_TRUE(message) << error_of(outcome).message;
        EXPECT_EQ(message->key(), c.key);
        EXPECT_EQ(error_of(outcome).permanent, c.permanent);
        EXPECT_EQ(fetches, c.fetches);
    }
}

// Adds distill and plan services that record each call's provider, key and model and return reply.
// Of reply's two quoted points, only the first quote's words occur in the spoken transcript, which
// gives total 2 and found 1.
class DistillRuns : public JobRunner {
public:
    struct Call {
        Provider provider;
        std::string key;
        std::string model;
    };
    std::vector<Call> calls;
    std::expected<std::string, JobError> reply =
        "## Points\n- A fox runs || QUOTE: the quick brown fox jumps over the lazy dog\n- Something never said || QUOTE: purple "
        "elephants dance under the moon tonight\n";

    void SetUp() override {
        set_vault(vault.path().string());
        Transcript spoken = video();
        // This segment contains the first QUOTE's words inside a longer line. The second quote
        // appears nowhere.
        spoken.segments.push_back({9000, "and then the quick brown fox jumps over the lazy dog near the river"});
        fetch_answer = FetchedTranscript{spoken, fetched_by_text({}), false};
        services.distill = [this](Provider provider, std::string_view key, std::string_view model, const Transcript&,
                                  const NoteLanguagePlan&) -> std::expected<std::string, JobError> {
            calls.push_back({provider, std::string(key), std::string(model)});
            return reply;
        };
        // The plan passes the video's language through unchanged, with no second value.
        services.plan = [](NoteLanguage, std::string_view video, std::string_view) {
            return NoteLanguagePlan{std::string(video), std::nullopt};
        };
    }
    void configure(Provider provider, std::string model, std::set<std::string> consent) {
        ASSERT_TRUE(rewrite_config([&](AppConfig& config) -> std::expected<void, KeyedText> {
            config.provider = provider;
            config.model = model;
            config.ai_consent = consent;
            return {};
        }));
    }
};

TEST_F(DistillRuns, ADistilledNoteIsFiledWithItsSourceWords) {
    configure(Provider::groq, "llama", {"groq"});
    // The key is stored under the provider's name, and calls[0].key shows the runner handed that
    // stored value to distill.
    store.put("groq-api-key", "gsk-1");
    auto outcome = run_job(new_queue_item("d", "https://youtu.be/dQw4w9WgXcQ", std::nullopt, std::nullopt, 0), services);
    ASSERT_TRUE(std::holds_alternative<JobDone>(outcome)) << error_of(outcome).message;
    const auto& done = std::get<JobDone>(outcome);
    ASSERT_TRUE(done.source_words);
    EXPECT_EQ(done.source_words->total, 2u);
    EXPECT_EQ(done.source_words->found, 1u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].provider, Provider::groq);
    EXPECT_EQ(calls[0].key, "gsk-1");
    EXPECT_EQ(calls[0].model, "llama");
    EXPECT_TRUE(std::filesystem::exists(done.note_path));
}

// A row's own provider is used only when the row also names a model. Case two names a provider
// without a model and still runs with the configured openai and gpt. When a row names no provider,
// consent and a stored key are checked before fetching, and a failure there fetches nothing (0).
TEST_F(DistillRuns, ProviderChoiceConsentAndKey) {
    struct Case {
        const char* name;
        std::optional<Provider> row_provider;
        std::optional<std::string> row_model;
        std::set<std::string> consent;
        const char* stored_key;  // under the provider that runs
        const char* key;         // the failure's key, or nullptr for success
        Provider runs_with;
        const char* model;
        int fetches;
    } cases[] = {
        {"a row naming both runs with its own pair", Provider::ollama, "gemma", {}, nullptr, nullptr, Provider::ollama,
         "gemma", 1},
        {"a row naming no model runs with the configured pair", Provider::ollama, std::nullopt, {"openai"}, "sk-o",
         nullptr, Provider::openai, "gpt", 1},
        {"no consent: nothing fetched", std::nullopt, std::nullopt, {}, "sk-o", "err.lib.consent_needed",
         Provider::openai, "gpt", 0},
        {"no key: nothing fetched", std::nullopt, std::nullopt, {"openai"}, nullptr, "err.config.no_key",
         Provider::openai, "gpt", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(Provider::openai, "gpt", c.consent);
        // Each case starts with no openai key, so only the case's stored_key is present.
        ASSERT_TRUE(store.remove("openai-api-key"));
        if (c.stored_key) store.put("openai-api-key", c.stored_key);
        calls.clear();
        fetches = 0;
        auto outcome = run_job(new_queue_item("d", "https://youtu.be/dQw4w9WgXcQ", c.row_provider, c.row_model, 0),
                               services);
        EXPECT_EQ(fetches, c.fetches);
        if (!c.key) {
            ASSERT_TRUE(std::holds_alternative<JobDone>(outcome)) << error_of(outcome).message;
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].provider, c.runs_with);
            EXPECT_EQ(calls[0].model, c.model);
            // The ollama case has no consent and no stored key, yet it runs and receives an empty
            // key.
            if (c.runs_with == Provider::ollama) {
                EXPECT_EQ(calls[0].key, "");
            }
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<JobError>(outcome));
        EXPECT_TRUE(error_of(outcome).permanent);
        EXPECT_EQ(parse_keyed(error_of(outcome).message)->key(), c.key);
    }
    // With no consent, the refusal names the provider by its display name. A bare video id is
    // accepted as the row's link.
    configure(Provider::anthropic, "claude", {});
    auto refused = run_job(new_queue_item("d", "dQw4w9WgXcQ", std::nullopt, std::nullopt, 0), services);
    EXPECT_EQ(error_of(refused).message,
              KeyedText("err.lib.consent_needed").with_arg("provider", "Claude (Anthropic)").to_string());
}

// A distill failure reaches the outcome unchanged, with its message and its non-permanent flag.
TEST_F(DistillRuns, TheProvidersFailureKeepsItsFlag) {
    configure(Provider::ollama, "gemma", {});
    reply = std::unexpected(JobError{"busy", false});
    auto outcome = run_job(new_queue_item("d", "dQw4w9WgXcQ", std::nullopt, std::nullopt, 0), services);
    ASSERT_TRUE(std::holds_alternative<JobError>(outcome));
    EXPECT_EQ(error_of(outcome).message, "busy");
    EXPECT_FALSE(error_of(outcome).permanent);
}

TEST_F(JobRunner, ThroughTheFakeVideoSite) {
    set_vault(vault.path().string());
    FakeVideoSite site;
    site.start();
    DirectFetchOptions options;
    options.client = site.client_options();
    // The real fetch_transcript is pointed at the fake site through the client options, so the
    // whole path runs without the network.
    JobServices real{store, load_config_keeping_key,
                     [&](std::string_view url) { return fetch_transcript(url, nullptr, options); }};
    auto outcome = run_job(captions_row(), real);
    ASSERT_TRUE(std::holds_alternative<JobDone>(outcome)) << error_of(outcome).message;
    std::string note = testing::read_file(std::get<JobDone>(outcome).note_path);
    EXPECT_NE(note.find("mode: captions"), std::string::npos);
    EXPECT_NE(note.find("tool: Tallowen"), std::string::npos);
    // One captions job costs exactly three requests to the site.
    EXPECT_EQ(site.requests().size(), 3u);
}

}  // namespace
}  // namespace tallowen
