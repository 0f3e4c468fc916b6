#include "distill/keys.h"

#include <gtest/gtest.h>

#include "core/memory_credential_store.h"

namespace tallowen {
namespace {

using Calls = MemoryCredentialStore::Calls;
using Arrange = void (*)(MemoryCredentialStore&);

using ReadAnswer = std::expected<std::optional<std::string>, std::string>;

const Arrange NO_FAULT = [](MemoryCredentialStore&) {};

std::string error_text(std::string key, std::optional<std::string> error = std::nullopt) {
    KeyedText text(std::move(key));
    if (error) text.with_arg("error", *error);
    return text.to_string();
}

// An answer with its error as the string form the page receives.
template <typename T>
std::expected<T, std::string> as_text(const std::expected<T, KeyedText>& answer) {
    if (!answer) return std::unexpected(answer.error().to_string());
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return *answer;
}

TEST(Keys, EntryIsNamedAfterTheProvider) {
    EXPECT_EQ(api_key_user(Provider::openai), "openai-api-key");
    EXPECT_EQ(api_key_user(Provider::ollama), "ollama-api-key");

    MemoryCredentialStore store;
    store.put("anthropic-api-key", "sk-ant-1");
    EXPECT_EQ(as_text(read_api_key(store, Provider::anthropic)), ReadAnswer(std::optional<std::string>("sk-ant-1")));
    EXPECT_EQ(as_text(read_api_key(store, Provider::openai)), ReadAnswer(std::nullopt));
}

TEST(Keys, StoreApiKeyChecked) {
    struct Case {
        std::string name;
        Arrange arrange;
        std::string key;
        std::expected<bool, std::string> answer;
        std::optional<std::string> stored;  // the openai entry afterwards
        Calls calls;
    };
    const std::vector<Case> cases = {
        {"empty key", NO_FAULT, "", false, std::nullopt, Calls{.reads = 0, .writes = 0, .removes = 0}},
        {"stored and read back", NO_FAULT, "sk-live-1", true, "sk-live-1",
         Calls{.reads = 1, .writes = 1, .removes = 0}},
        {"not trimmed", NO_FAULT, "  sk-live-1\n", true, "  sk-live-1\n", Calls{.reads = 1, .writes = 1, .removes = 0}},
        {"store unavailable", [](MemoryCredentialStore& store) { store.make_unavailable("no session bus"); },
         "sk-live-1", std::unexpected(error_text("err.secrets.unavailable", "no session bus")), std::nullopt,
         Calls{.reads = 0, .writes = 1, .removes = 0}},
        {"write fails", [](MemoryCredentialStore& store) { store.fail_writes("disk full"); }, "sk-live-1",
         std::unexpected(error_text("err.secrets.write", "disk full")), std::nullopt,
         Calls{.reads = 0, .writes = 1, .removes = 0}},
        {"read-back fails", [](MemoryCredentialStore& store) { store.fail_reads("collection is locked"); },
         "sk-live-1", std::unexpected(error_text("err.secrets.read", "collection is locked")), "sk-live-1",
         Calls{.reads = 1, .writes = 1, .removes = 0}},
        {"read-back missing", [](MemoryCredentialStore& store) { store.drop_writes(); }, "sk-live-1",
         std::unexpected(error_text("err.secrets.read_back_missing")), std::nullopt,
         Calls{.reads = 1, .writes = 1, .removes = 0}},
        {"read-back differs", [](MemoryCredentialStore& store) { store.store_instead("sk-live-2"); }, "sk-live-1",
         std::unexpected(error_text("err.secrets.read_back_differs")), "sk-live-2",
         Calls{.reads = 1, .writes = 1, .removes = 0}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        MemoryCredentialStore store;
        test.arrange(store);
        EXPECT_EQ(as_text(store_api_key_checked(store, Provider::openai, test.key)), test.answer);
        EXPECT_EQ(store.stored("openai-api-key"), test.stored);
        EXPECT_EQ(store.calls(), test.calls);
        EXPECT_LE(store.entries().size(), 1u) << "only the openai entry may be touched";
    }
}

TEST(Keys, WriteOrForgetApiKey) {
    struct Case {
        std::string name;
        Arrange arrange;
        std::optional<std::string> before;
        std::string key;
        std::expected<void, std::string> answer;
        std::optional<std::string> after;
        Calls calls;
    };
    const std::expected<void, std::string> ok;
    const std::vector<Case> cases = {
        {"writes as given, without reading back", NO_FAULT, "sk-old", " sk-new ", ok, " sk-new ",
         Calls{.reads = 0, .writes = 1, .removes = 0}},
        {"empty deletes", NO_FAULT, "sk-old", "", ok, std::nullopt, Calls{.reads = 0, .writes = 0, .removes = 1}},
        {"empty with no entry", NO_FAULT, std::nullopt, "", ok, std::nullopt,
         Calls{.reads = 0, .writes = 0, .removes = 1}},
        {"write fails", [](MemoryCredentialStore& store) { store.fail_writes("disk full"); }, "sk-old", "sk-new",
         std::unexpected(error_text("err.secrets.write", "disk full")), "sk-old",
         Calls{.reads = 0, .writes = 1, .removes = 0}},
        {"write with store unavailable",
         [](MemoryCredentialStore& store) { store.make_unavailable("no session bus"); }, std::nullopt, "sk-new",
         std::unexpected(error_text("err.secrets.unavailable", "no session bus")), std::nullopt,
         Calls{.reads = 0, .writes = 1, .removes = 0}},
        {"delete fails", [](MemoryCredentialStore& store) { store.fail_removes("permission denied"); }, "sk-old", "",
         std::unexpected(error_text("err.secrets.clear", "permission denied")), "sk-old",
         Calls{.reads = 0, .writes = 0, .removes = 1}},
        {"delete with store unavailable",
         [](MemoryCredentialStore& store) { store.make_unavailable("no session bus"); }, "sk-old", "",
         std::unexpected(error_text("err.secrets.unavailable", "no session bus")), "sk-old",
         Calls{.reads = 0, .writes = 0, .removes = 1}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        MemoryCredentialStore store;
        if (test.before) store.put("groq-api-key", *test.before);
        test.arrange(store);
        EXPECT_EQ(as_text(write_or_forget_api_key(store, Provider::groq, test.key)), test.answer);
        EXPECT_EQ(store.stored("groq-api-key"), test.after);
        EXPECT_EQ(store.calls(), test.calls);
    }
}

TEST(Keys, CredentialReadTellsUnavailableFromReadFailures) {
    struct Case {
        std::string name;
        Arrange arrange;
        std::optional<std::string> entry;
        ReadAnswer answer;
    };
    const std::vector<Case> cases = {
        {"missing", NO_FAULT, std::nullopt, std::optional<std::string>()},
        {"empty entry", NO_FAULT, "", std::optional<std::string>("")},
        {"stored as is", NO_FAULT, " sk-1 ", std::optional<std::string>(" sk-1 ")},
        {"unavailable", [](MemoryCredentialStore& store) { store.make_unavailable("no session bus"); }, "sk-1",
         std::unexpected(error_text("err.secrets.unavailable", "no session bus"))},
        {"read fails", [](MemoryCredentialStore& store) { store.fail_reads("collection is locked"); }, "sk-1",
         std::unexpected(error_text("err.secrets.read", "collection is locked"))},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        MemoryCredentialStore store;
        if (test.entry) store.put("some-user", *test.entry);
        test.arrange(store);
        EXPECT_EQ(as_text(credential_read(store, "some-user")), test.answer);
    }
}

}  // namespace
}  // namespace tallowen
