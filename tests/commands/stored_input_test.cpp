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
    };

    const std::string config_before = testing::read_file(home / "config.json");
    const std::string queue_before = testing::read_file(home / "queue.json");
    const auto rows_before = app.queue->snapshot();
    const auto vault_before = testing::names_in(vault.path());
    for (const auto& c : cases) {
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

TEST_F(StoredInput, TheLongestAcceptedValuesAreSavedAndLoad) {
    const std::string model = big(MAX_MODEL_BYTES);
    const std::string folder = "/" + big(MAX_PATH_BYTES - 1, 'a');
    ASSERT_TRUE(run("set_selection", {{"provider", "groq"}, {"model", "  " + model + "  "}}));
    ASSERT_TRUE(run("set_vault_dir", {{"vaultDir", folder}}));
    auto config = peek_config();
    ASSERT_TRUE(config) << config.error().to_string();
    EXPECT_EQ(config->model, model);
    EXPECT_EQ(config->last_models.at("groq"), model);
    EXPECT_EQ(config->vault_dir, folder);
    // A blank vault unsets it, as before.
    ASSERT_TRUE(run("set_config", {{"cfg", {{"vault_dir", " \t"}}}}));
    EXPECT_EQ(peek_config()->vault_dir, " \t");
}

}  // namespace
}  // namespace tallowen
