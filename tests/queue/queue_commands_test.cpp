/*
 * Tests the queue commands enqueue_link, enqueue_captions and file_transcript against a Queue and
 * a temporary home, then the same commands through the dispatcher. The ConfigUpdate wrapper counts
 * config reads, which shows the link and model are checked before config.json is touched. Results
 * are checked both in memory with snapshot and on disk with load_rows and peek_config. FromThePage
 * files the largest allowed transcript, then finds it by its link, opens it and searches it.
 */
#include "queue/queue_commands.h"

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "commands/config_load.h"
#include "core/config.h"
#include "core/memory_credential_store.h"
#include "core/opened.h"
#include "notes/note_file.h"
#include "support/app_home.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

namespace fs = std::filesystem;

// env is declared after home so TALLOWEN_HOME points at an existing folder. update captures this
// and the store, both built before it.
class QueueCommands : public ::testing::Test {
protected:
    testing::TempDir home;
    testing::TempDir vault;
    testing::ScopedEnv env{"TALLOWEN_HOME", home.path().string()};
    MemoryCredentialStore store;
    Queue queue;
    int config_reads = 0;
    // The command layer's update, counted.
    ConfigUpdate update = [this](const ConfigChange& change) {
        ++config_reads;
        return update_config(store, change);
    };

    void set_vault(const std::string& folder) {
        ASSERT_TRUE(rewrite_config([&](AppConfig& config) -> std::expected<void, KeyedText> {
            config.vault_dir = folder;
            return {};
        }));
    }
};

// config.json is not JSON, so any case that reaches the config read fails with not_json. Each case
// gets one check further than the one before, and only the last reaches the config read, hence one
// read.
TEST_F(QueueCommands, LinksAreCheckedInOrder) {
    testing::write_file(home / "config.json", "not json");
    struct Case {
        const char* url;
        const char* model;
        const char* key;
    } cases[] = {
        {"   ", " ", "err.lib.nothing_to_queue"},
        {"not a link", " ", "err.transcript.not_a_link"},
        {"https://www.youtube.com/embed/videoseries?list=PL1", " ", "err.transcript.not_a_link"},
        {"https://youtu.be/dQw4w9WgXcQ", " \t", "err.lib.choose_model"},
        // Only then is config.json read.
        {"https://youtu.be/dQw4w9WgXcQ", "m", "err.config.not_json"},
    };
    for (const auto& c : cases) {
        auto row = enqueue_link(queue, update, c.url, Provider::ollama, c.model);
        ASSERT_FALSE(row) << c.url;
        EXPECT_EQ(row.error().key(), c.key) << c.url;
    }
    EXPECT_EQ(config_reads, 1);
    EXPECT_TRUE(queue.snapshot().empty());
    // A refused link leaves no queue.json behind, and config.json is left byte-for-byte as it was.
    EXPECT_FALSE(std::filesystem::exists(home / "queue.json"));
    EXPECT_EQ(testing::read_file(home / "config.json"), "not json");
}

TEST_F(QueueCommands, ADistillLinkSavesTheChoiceThenQueuesItsRow) {
    // Whitespace, including a newline and a tab, is trimmed from both the link and the model
    // before they are saved.
    auto row = enqueue_link(queue, update, "\n https://youtu.be/dQw4w9WgXcQ \t", Provider::ollama, "  gemma4:e4b ");
    ASSERT_TRUE(row) << row.error().to_string();
    EXPECT_EQ(row->url, "https://youtu.be/dQw4w9WgXcQ");
    EXPECT_EQ(row->provider, Provider::ollama);
    EXPECT_EQ(row->model, "gemma4:e4b");
    EXPECT_EQ(row->mode, Mode::distill);
    EXPECT_EQ(row->status, Status::queued);
    EXPECT_EQ(row->attempts, 0u);
    // The same row is in memory and in queue.json, and the choice is saved too: provider, model,
    // and last_models under the provider's name.
    EXPECT_EQ(queue.snapshot(), std::vector<QueueItem>{*row});
    EXPECT_EQ(Queue::load_rows(), std::vector<QueueItem>{*row});
    auto config = peek_config();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->provider, Provider::ollama);
    EXPECT_EQ(config->model, "gemma4:e4b");
    EXPECT_EQ(config->last_models.at("ollama"), "gemma4:e4b");
}

TEST_F(QueueCommands, AnOnlineProviderNeedsConsentAndNothingChangesWithout) {
    ASSERT_TRUE(rewrite_config([](AppConfig& config) -> std::expected<void, KeyedText> {
        config.provider = Provider::groq;
        config.model = "llama";
        return {};
    }));
    // The refusal is checked against these bytes, so a refused switch must not touch config.json.
    const std::string before = testing::read_file(home / "config.json");
    auto refused = enqueue_link(queue, update, "dQw4w9WgXcQ", Provider::openai, "gpt-5.6-luna");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), KeyedText("err.lib.consent_needed").with_arg("provider", "OpenAI"));
    EXPECT_EQ(testing::read_file(home / "config.json"), before);
    EXPECT_TRUE(queue.snapshot().empty());

    ASSERT_TRUE(rewrite_config([](AppConfig& config) -> std::expected<void, KeyedText> {
        config.ai_consent = {"openai"};
        return {};
    }));
    auto row = enqueue_link(queue, update, "dQw4w9WgXcQ", Provider::openai, "gpt-5.6-luna");
    ASSERT_TRUE(row) << row.error().to_string();
    EXPECT_EQ(row->provider, Provider::openai);
    EXPECT_EQ(peek_config()->model, "gpt-5.6-luna");
}

TEST_F(QueueCommands, AKeyStillInTheFileBlocksASwitchAndQueuesNothing) {
    // The file still holds a plaintext api_key while the keyring is unavailable. Switching
    // provider is refused, naming the current provider, and nothing is queued or changed.
    testing::write_file(home / "config.json", R"({"first_run": "2026-01-02T03:04:05Z", "provider": "groq",)"
                                              R"( "api_key": "gsk-plain", "ai_consent": ["openai"]})");
    store.make_unavailable("no keyring");
    auto refused = enqueue_link(queue, update, "dQw4w9WgXcQ", Provider::openai, "gpt");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), KeyedText("err.config.plaintext_blocks_switch").with_arg("provider", "groq"));
    EXPECT_TRUE(queue.snapshot().empty());
    EXPECT_EQ(peek_config()->provider, Provider::groq);
}

TEST_F(QueueCommands, CaptionsLinksNeedNoConfiguration) {
    // The config is not JSON, yet the captions row succeeds: enqueue_captions never reads it.
    testing::write_file(home / "config.json", "not json");
    auto row = enqueue_captions(queue, "\n  dQw4w9WgXcQ \t");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->url, "dQw4w9WgXcQ");
    EXPECT_EQ(row->mode, Mode::captions);
    EXPECT_EQ(row->status, Status::queued);
    EXPECT_FALSE(row->provider);
    EXPECT_FALSE(row->model);
    EXPECT_EQ(queue.snapshot().back(), *row);
    EXPECT_EQ(enqueue_captions(queue, " ").error().key(), "err.lib.nothing_to_queue");
    // A link written in capitals is a link; the player's live-stream page is no video.
    EXPECT_TRUE(enqueue_captions(queue, "HTTPS://WWW.YOUTUBE.COM/WATCH?V=dQw4w9WgXcQ"));
    EXPECT_EQ(enqueue_captions(queue, "https://www.youtube.com/embed/live_stream?channel=UC1").error().key(),
              "err.transcript.not_a_link");
}

// A pasted caption file with CRLF line ends is filed at once. Its row is done immediately, with
// url "file:" plus the name, and the note's file name equals the returned name.
TEST_F(QueueCommands, ACaptionFileIsFiledAtOnceWithADoneRow) {
    set_vault(vault.path().string());
    auto name = file_transcript(queue, "talk.srt", "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello there\r\n");
    ASSERT_TRUE(name) << name.error().to_string();
    auto rows = queue.snapshot();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].url, "file:talk.srt");
    EXPECT_EQ(rows[0].status, Status::done);
    EXPECT_EQ(rows[0].mode, Mode::captions);
    ASSERT_TRUE(rows[0].note_path);
    EXPECT_EQ(std::filesystem::path(*rows[0].note_path).filename().string(), *name);
    EXPECT_TRUE(std::filesystem::exists(*rows[0].note_path));
}

TEST_F(QueueCommands, CaptionFileFailures) {
    // Only a WEBVTT header, or 64 NUL bytes, counts as empty.
    EXPECT_EQ(file_transcript(queue, "empty.vtt", "WEBVTT\n\n").error().key(), "err.capfile.empty");
    EXPECT_EQ(file_transcript(queue, "zeros.txt", std::string(64, '\0')).error().key(), "err.capfile.empty");
    EXPECT_EQ(file_transcript(queue, "x.txt", "some words").error().key(), "err.vault.none_set");
    // 20971521 is 20 × 1048576 + 1, one byte over 20 MiB. It is refused as too large even with no
    // vault set, so the size check comes before the vault check.
    EXPECT_EQ(file_transcript(queue, "big.txt", std::string(20971521, 'a')).error().key(), "err.capfile.too_large");
    // A name from the page never becomes a path.
    set_vault(vault.path().string());
    // The ../ parts are not followed: the returned name holds no slash and every file lands
    // directly in the vault.
    auto name = file_transcript(queue, "../../etc/passwd.txt", "words of a pasted transcript");
    ASSERT_TRUE(name) << name.error().to_string();
    EXPECT_EQ(name->find('/'), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(vault.path()))
        EXPECT_EQ(entry.path().parent_path(), vault.path());
    // Only the successful file made a row; none of the failures above added one.
    EXPECT_EQ(queue.snapshot().size(), 1u);
}

class FromThePage : public ::testing::Test, protected testing::AppHome {
protected:
    testing::TempDir vault;

    CommandResult run(std::string_view name, const Json& args) { return dispatch(name, args, context); }
};

// Paragraphs of 32 bytes are added while at least 64 bytes would remain under OPENED_FILE_LIMIT.
// The 31-byte closing line therefore keeps the file under the limit and puts the only "needle" at
// its very end.
TEST_F(FromThePage, TheLargestTranscriptsNoteIsFoundAgain) {
    ASSERT_TRUE(run("set_vault_dir", {{"vaultDir", vault.path().string()}}));
    // As large as the window lets a file be, with one word only at its end.
    std::string text;
    const std::string paragraph = "some words of a very long talk\n\n";
    while (text.size() + paragraph.size() + 64 < OPENED_FILE_LIMIT) text += paragraph;
    text += "and the needle at the very end\n";

    auto name = run("file_transcript", {{"name", "long talk.txt"}, {"text", text}});
    ASSERT_TRUE(name) << name.error();
    const fs::path note = vault / name->get<std::string>();
    // The note must exceed 16 MiB (16u << 20) and still fit NOTE_SIZE_LIMIT.
    EXPECT_GT(fs::file_size(note), 16u << 20);
    EXPECT_LE(fs::file_size(note), NOTE_SIZE_LIMIT);

    // The note is found again by its "file:" link. Opening it returns null and is recorded by the
    // desktop fake.
    EXPECT_EQ(run("filed_note", {{"url", "file:long talk.txt"}, {"captions", true}}).value(), *name);
    EXPECT_EQ(run("open_filed_note", {{"url", "file:long talk.txt"}, {"captions", true}}).value(), nullptr);
    EXPECT_EQ(desktop.opened_files, std::vector<fs::path>{note});
    // The one hit shows the search read the note to its last line.
    auto hits = run("search_notes", {{"query", "needle"}}).value();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["note"], *name);
}

}  // namespace
}  // namespace tallowen
