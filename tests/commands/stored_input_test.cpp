// Arguments a command must refuse before it stores anything: every case goes
// through the dispatcher, and afterwards config.json and queue.json are byte
// for byte as they were and still load.

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "core/config.h"
#include "core/stored_text.h"
#include "distill/settings.h"
#include "queue/queue.h"
#include "support/app_home.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {


// Each test starts with the vault set, one captions row queued and a stored key, so config.json,
// queue.json and the store each hold something a refused command must leave alone.
class StoredInput : public ::testing::Test, protected testing::AppHome {
protected:
    testing::TempDir vault;

    CommandResult run(std::string_view name, const Json& args) { return dispatch(name, args, context); }

    void SetUp() override {
        ASSERT_TRUE(run("set_vault_dir", {{"vaultDir", vault.path().string()}}));
        ASSERT_TRUE(run("enqueue_captions", {{"url", "https://youtu.be/dQw4w9WgXcQ"}}));
        store.put("openai-api-key", "sk-kept");
    }
};

std::string big(std::size_t size, char c = 'm') { return std::string(size, c); }

// Lengths of 8 << 20, which is 8,388,608 bytes, sit far over each limit, while MAX_...+1 sits one
// byte over; "/" plus MAX_PATH_BYTES letters is MAX_PATH_BYTES+1 bytes long.
TEST_F(StoredInput, RefusedArgumentsLeaveTheFilesAsTheyWere) {
    const std::string link = "https://youtu.be/dQw4w9WgXcQ";
    const std::string vault_dir = vault.path().string();
    struct Case {
        const char* command;
        Json args;
        KeyedText error;
    } cases[] = {
        {"set_selection", {{"provider", "anthropic"}, {"model", big(8 << 20)}}, KeyedText("err.config.model_too_long")},
        {"set_selection", {{"provider", "groq"}, {"model", big(MAX_MODEL_BYTES + 1)}},
         KeyedText("err.config.model_too_long")},
        {"set_config", {{"cfg", {{"model", big(8 << 20)}, {"vault_dir", vault_dir}}}},
         KeyedText("err.config.model_too_long")},
        {"set_config", {{"cfg", {{"vault_dir", "notes/clips"}}}},
         KeyedText("err.notes.not_full_path").with_arg("path", "notes/clips")},
        {"set_config", {{"cfg", {{"vault_dir", " " + vault_dir}}}},
         KeyedText("err.notes.not_full_path").with_arg("path", " " + vault_dir)},
        {"set_config", {{"cfg", {{"vault_dir", std::string("/notes\0/etc", 11)}}}},
         KeyedText("err.vault.control_chars")},
        {"set_config", {{"cfg", {{"vault_dir", "/notes\n/clips"}}}}, KeyedText("err.vault.control_chars")},
        {"set_config", {{"cfg", {{"vault_dir", "/" + big(MAX_PATH_BYTES, 'a')}}}},
         KeyedText("err.vault.path_too_long")},
        {"set_config", {{"cfg", {{"provider", "openai"}, {"vault_dir", vault_dir}, {"api_key", big(8 << 20, 'k')}}}},
         KeyedText("err.lib.key_too_long")},
        {"set_config", {{"cfg", {{"provider", "openai"}, {"vault_dir", vault_dir}, {"api_key", "sk-\r\nx"}}}},
         KeyedText("err.lib.key_control_chars")},
        {"set_vault_dir", {{"vaultDir", "/notes\x01x"}}, KeyedText("err.vault.control_chars")},
        {"set_vault_dir", {{"vaultDir", "/notes\xC2\x9F" "x"}}, KeyedText("err.vault.control_chars")},  // U+009F
        {"set_vault_dir", {{"vaultDir", "/" + big(8 << 20, 'a')}}, KeyedText("err.vault.path_too_long")},
        {"set_vault_dir", {{"vaultDir", "notes"}}, KeyedText("err.notes.not_full_path").with_arg("path", "notes")},
        {"set_key", {{"provider", "openai"}, {"key", big(MAX_API_KEY_BYTES + 1, 'k')}},
         KeyedText("err.lib.key_too_long")},
        {"enqueue_captions", {{"url", link + "?t=" + big(8 << 20, '1')}}, KeyedText("err.transcript.link_too_long")},
        {"enqueue_link", {{"url", link + "?t=" + big(4096, '1')}, {"provider", "ollama"}, {"model", "m"}},
         KeyedText("err.transcript.link_too_long")},
        {"enqueue_link", {{"url", link}, {"provider", "ollama"}, {"model", big(8 << 20)}},
         KeyedText("err.config.model_too_long")},
        {"file_transcript", {{"name", big(2000, 'n') + ".txt"}, {"text", "words of a pasted transcript"}},
         KeyedText("err.capfile.name_too_long")},
        {"set_ui_language", {{"language", big(8 << 20, 'e')}}, KeyedText("err.language.not_a_code")},
        {"set_vault_dir", {{"vaultDir", (vault / "a note.md").string()}}, KeyedText("err.vault.file_not_folder")},
        {"set_config", {{"cfg", {{"vault_dir", (vault / "a note.md").string()}}}},
         KeyedText("err.vault.file_not_folder")},
    };
    // A file where the vault folder is said to be.
    testing::write_file(vault / "a note.md", "# kept\n");

    // Control characters and marks that turn the text around, in each
    // command that stores a model id, a link or a file's name.
    const std::vector<std::pair<std::string, std::string>> odd_texts = {
        {"NUL", std::string("a\0b", 3)}, {"ESC", "a\x1b[31mb"}, {"CR LF", "a\r\nb"},
        {"DEL", "a\x7f" "b"},              {"U+009B", "a\xC2\x9B" "b"}, {"U+202E", "a\u202Eb"},
        {"U+2066", "a\u2066b"},
    };
    // Each of the seven odd texts is tried in six places, which adds 42 cases.
    std::vector<Case> odd_cases;
    for (const auto& [what, odd] : odd_texts) {
        odd_cases.push_back({"set_selection", {{"provider", "groq"}, {"model", "m" + odd}},
                             KeyedText("err.config.model_control_chars")});
        odd_cases.push_back({"set_config", {{"cfg", {{"model", odd}, {"vault_dir", vault_dir}}}},
                             KeyedText("err.config.model_control_chars")});
        odd_cases.push_back({"enqueue_link", {{"url", link}, {"provider", "ollama"}, {"model", odd + "m"}},
                             KeyedText("err.config.model_control_chars")});
        odd_cases.push_back({"enqueue_link", {{"url", link + "&x=" + odd}, {"provider", "ollama"}, {"model", "m"}},
                             KeyedText("err.transcript.link_control_chars")});
        odd_cases.push_back(
            {"enqueue_captions", {{"url", odd + link}}, KeyedText("err.transcript.link_control_chars")});
        odd_cases.push_back({"file_transcript", {{"name", "talk" + odd + ".txt"}, {"text", "words"}},
                             KeyedText("err.capfile.name_control_chars")});
    }

    // Taken after a.md was written, so the vault's list of names already includes it.
    const std::string config_before = testing::read_file(home / "config.json");
    const std::string queue_before = testing::read_file(home / "queue.json");
    const auto rows_before = app.queue->snapshot();
    const auto vault_before = testing::names_in(vault.path());
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), odd_cases.begin(), odd_cases.end());
    // After each refusal, the file bytes, queue rows, vault names and stored key are compared, and
    // config and queue are reloaded as a restart would read them.
    for (const auto& c : all) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump().substr(0, 120));
        auto result = run(c.command, c.args);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error.to_string());

        EXPECT_EQ(testing::read_file(home / "config.json"), config_before);
        EXPECT_EQ(testing::read_file(home / "queue.json"), queue_before);
        EXPECT_EQ(app.queue->snapshot(), rows_before);
        EXPECT_EQ(testing::names_in(vault.path()), vault_before);
        EXPECT_EQ(store.stored("openai-api-key"), "sk-kept");
        // What a restart reads.
        auto config = peek_config();
        ASSERT_TRUE(config) << config.error().to_string();
        EXPECT_EQ(config->vault_dir, vault_dir);
        EXPECT_EQ(Queue::load_rows(), rows_before);
    }
}

TEST_F(StoredInput, AVaultPathWithAControlCharacterInTheFileIsNeverUsed) {
    // Escaped in the JSON, the NUL would cut the path at the vault folder.
    Json config = Json::parse(testing::read_file(home / "config.json"));
    config["vault_dir"] = vault.path().string() + std::string("\0/elsewhere", 11);
    testing::write_file(home / "config.json", config.dump());
    auto filed = run("file_transcript", {{"name", "talk.txt"}, {"text", "words of a pasted transcript"}});
    ASSERT_FALSE(filed);
    // The whole config fails to read as JSON, so the transcript is refused and nothing is filed in
    // the vault.
    EXPECT_EQ(parse_keyed(filed.error()).value_or(KeyedText("")).key(), "err.config.not_json");
    EXPECT_EQ(testing::names_in(vault.path()), std::set<std::string>{});
}

TEST_F(StoredInput, TheLongestAcceptedValuesAreSavedAndLoad) {
    const std::string model = big(MAX_MODEL_BYTES);
    // "/" plus MAX_PATH_BYTES-1 letters is exactly MAX_PATH_BYTES bytes, the longest path
    // accepted.
    const std::string folder = "/" + big(MAX_PATH_BYTES - 1, 'a');
    // The surrounding spaces are trimmed, and the model is saved both as the current model and as
    // the last model for its provider.
    ASSERT_TRUE(run("set_selection", {{"provider", "groq"}, {"model", "  " + model + "  "}}));
    ASSERT_TRUE(run("set_vault_dir", {{"vaultDir", folder}}));
    auto config = peek_config();
    ASSERT_TRUE(config) << config.error().to_string();
    EXPECT_EQ(config->model, model);
    EXPECT_EQ(config->last_models.at("groq"), model);
    EXPECT_EQ(config->vault_dir, folder);
    // A blank vault unsets it, as before, and is kept as an empty text.
    ASSERT_TRUE(run("set_config", {{"cfg", {{"vault_dir", " \t"}}}}));
    auto unset = peek_config();
    ASSERT_TRUE(unset) << unset.error().to_string();
    EXPECT_EQ(unset->vault_dir, "");
}

}  // namespace
}  // namespace tallowen
