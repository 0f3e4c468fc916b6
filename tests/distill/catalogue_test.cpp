/*
 * Tests the provider catalogue: ten rows in the order of the Provider enum, the list sent to the
 * page without the on-device entry, the exact JSON of the Ollama entry, that every text key the
 * rows name is present in each of four translation catalogs, and that provider ids are read only
 * in their exact form. Keyed texts show up in the JSON as MARK followed by a small object whose
 * "k" names the key.
 */
#include "distill/catalogue.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/keyed_text.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

// The prefix that marks a string as a keyed text rather than plain words.
const std::string MARK(KEYED_MARKER);

TEST(ProviderCatalogue, RowsFollowTheProviderOrder) {
    // Row i must hold the provider whose enum value is i, so indexing the catalogue by enum value
    // finds the right row.
    auto rows = provider_catalogue();
    ASSERT_EQ(rows.size(), 10u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(rows[i].provider), i);
        EXPECT_EQ(rows[i].id, provider_id(rows[i].provider));
        EXPECT_EQ(rows[i].needs_key, !is_local(rows[i].provider)) << rows[i].id;
        // No trailing "/" on a base URL, so request paths can be appended to it directly.
        EXPECT_FALSE(rows[i].base_url.ends_with('/')) << rows[i].id;
        EXPECT_FALSE(rows[i].default_models.empty()) << rows[i].id;
        // Only the local Ollama server is reached without TLS.
        if (rows[i].provider == Provider::ollama) {
            EXPECT_EQ(rows[i].base_url, "http://localhost:11434/v1");
        } else if (rows[i].provider != Provider::apple) {
            EXPECT_TRUE(rows[i].base_url.starts_with("https://")) << rows[i].id;
        }
    }
    EXPECT_EQ(provider_info(Provider::groq).api, ApiKind::openai_compatible);
    EXPECT_EQ(provider_info(Provider::gemini).api, ApiKind::gemini);
    EXPECT_EQ(provider_name(Provider::ollama), "Ollama (on this machine)");
}

TEST(ProviderCatalogue, TheAnswerLeavesOutTheOnDeviceModel) {
    OrderedJson answer = provider_catalogue_answer();
    // Nine entries, the ten rows without the on-device one.
    ASSERT_EQ(answer.size(), 9u);
    for (const auto& entry : answer) EXPECT_NE(entry["id"], "apple");
    EXPECT_EQ(answer[0]["label"], "Claude (Anthropic)");  // a plain text, not a keyed one
    // Every entry after the first has an empty list of fallback models.
    for (std::size_t i = 1; i < answer.size(); ++i) EXPECT_EQ(answer[i]["fallback_models"], OrderedJson::array());
    EXPECT_EQ(answer[3]["model_help"][1]["id"], MARK + R"({"k":"provider.openrouter.model.free_id"})");
}

TEST(ProviderCatalogue, OllamaEntryByteForByte) {
    // A byte-for-byte comparison fixes both the order of the members and how keyed texts are
    // escaped inside JSON strings, with their quotes written as \".
    EXPECT_EQ(dump_compact(catalogue_entry(provider_info(Provider::ollama))),
              R"({"id":"ollama","label":")" + MARK + R"({\"k\":\"provider.ollama.label_pc\"}","needs_key":false,)"
              R"("key_url":"https://ollama.com/download","key_steps":[")" +
                  MARK + R"({\"k\":\"provider.ollama.key_step1\"}",")" + MARK +
                  R"({\"k\":\"provider.ollama.key_step2\"}",")" + MARK +
                  R"({\"k\":\"provider.ollama.key_step3\"}"],"model_help":[{"id":"gemma4:e4b","what":")" + MARK +
                  R"({\"k\":\"provider.ollama.model.gemma4_e4b\"}"},{"id":")" + MARK +
                  R"({\"k\":\"provider.ollama.model.others_id\"}","what":")" + MARK +
                  R"({\"k\":\"provider.ollama.model.others\"}"}],"model_note":")" + MARK +
                  R"({\"k\":\"provider.ollama.model_note\"}","fallback_models":[],"default_models":["gemma4:e4b"]})");
}

TEST(ProviderCatalogue, EveryKeyItNamesIsInEveryCatalog) {
    // This label key appears in the Ollama entry above and is checked in every catalog whether or
    // not the row loop collects it.
    std::vector<std::string> keys = {"provider.ollama.label_pc"};
    for (const ProviderInfo& row : provider_catalogue()) {
        // A row with an empty label_key uses a plain label, so there is no key to check.
        if (!row.label_key.empty()) keys.emplace_back(row.label_key);
        for (auto step : row.key_steps) keys.emplace_back(step);
        for (const ModelHint& hint : row.model_help) {
            keys.emplace_back(hint.note_key);
            // A hint's id is a key only when id_is_key is set; otherwise it is a literal model id
            // such as "gemma4:e4b".
            if (hint.id_is_key) keys.emplace_back(hint.id);
        }
        keys.emplace_back(row.model_note);
    }
    for (std::string code : {"ar", "en", "es", "fr"}) {
        // The catalogs are read from src/i18n in the source tree, named by language code.
        auto catalog = read_json(testing::read_file(std::filesystem::path(TALLOWEN_SOURCE_DIR) / "src/i18n" / (code + ".json")));
        ASSERT_TRUE(catalog);
        for (const auto& key : keys) EXPECT_TRUE(catalog->contains(key)) << code << " lacks " << key;
    }
}

TEST(ProviderIds, OnlyExactIdsRead) {
    EXPECT_EQ(provider_from_id("xai"), Provider::xai);
    // Ids are case-sensitive, never trimmed, and have no aliases; the empty id and names of
    // companies or models read as no provider.
    for (std::string bad : {"Anthropic", " anthropic", "anthropic ", "claude", "", "APPLE"})
        EXPECT_FALSE(provider_from_id(bad)) << bad;
    EXPECT_EQ(provider_from_json(Json{{"mistral", nullptr}}), Provider::mistral);
    EXPECT_FALSE(provider_from_json(Json{{"mistral", 1}}));
    // A plain number reads as no provider.
    EXPECT_FALSE(provider_from_json(Json(6)));
}

}  // namespace
}  // namespace tallowen
