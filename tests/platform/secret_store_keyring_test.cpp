// Runs inside a private D-Bus session with a throw-away gnome-keyring
// (tests/support/with-keyring).

#include "platform/secret_store.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "distill/settings.h"
#include "platform/credential_store_contract.h"

// The parent's environment, which run_self copies into the child's, minus the session bus address.
extern char** environ;

namespace tallowen {
namespace {

// Runs the shared credential store contract suite against a SecretServiceStore; a fresh store is
// made for each test through the factory.
INSTANTIATE_TEST_SUITE_P(SecretService, CredentialStoreContract,
                         ::testing::Values(CredentialStoreFactory{
                             "secret_service", [] { return std::make_unique<SecretServiceStore>(); }}),
                         credential_store_name);

// Lets Attributes release its table with g_hash_table_unref when it goes out of scope.
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// The table has no key or value destroy functions, so it holds the literals and the caller's user
// pointer as given. user must outlive the table. The const_casts only satisfy GLib's gpointer
// parameters; the table neither frees nor changes them.
Attributes attributes_of(const char* user) {
    Attributes attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>("tallowen"));
    g_hash_table_insert(attributes.get(), const_cast<char*>("user"), const_cast<char*>(user));
    return attributes;
}

TEST(SecretServiceStore, KeyCommandsAgainstTheRealKeyring) {
    SecretServiceStore store;
    // The key is given with spaces around it, and the read below expects it trimmed.
    ASSERT_TRUE(set_key(store, Provider::mistral, "  mistral-key-1  "));
    auto presence = collect_key_presence(store);
    // The test expects ten entries, of which only index 7 changes when the mistral key is set and
    // forgotten.
    ASSERT_EQ(presence.size(), 10u);
    EXPECT_EQ(presence[7].set, true);
    EXPECT_EQ(presence[0].set, false);
    EXPECT_EQ(store.read("mistral-api-key").value(), "mistral-key-1");
    ASSERT_TRUE(forget_key(store, Provider::mistral));
    EXPECT_EQ(collect_key_presence(store)[7].set, false);
    // Forgetting a key that is already gone still counts as success.
    EXPECT_TRUE(forget_key(store, Provider::mistral));
}

TEST(SecretServiceStore, ItemIsLabelledWithProductAndProviderInTheDefaultCollection) {
    const std::string key = "sk-label-check-0123456789";
    SecretServiceStore store;
    ASSERT_TRUE(store.write("openai-api-key", "sk-first").has_value());
    // A second write under the same user, so the search below can tell whether it replaced the
    // first item or added another.
    ASSERT_TRUE(store.write("openai-api-key", key).has_value());

    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    // Searched without a schema, so items under any schema name would show.
    auto attributes = attributes_of("openai-api-key");
    g_autolist(SecretItem) items = secret_service_search_sync(service, nullptr, attributes.get(),
                                                              SECRET_SEARCH_ALL, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(g_list_length(items), 1u) << "a rewrite must replace the item, not add one";
    // Safe only because the assertion above guarantees exactly one item in the list.
    auto* item = static_cast<SecretItem*>(items->data);

    g_autofree gchar* label = secret_item_get_label(item);
    EXPECT_STREQ(label, "Tallowen API key (openai)");
    // The label is visible in keyring tools, so it must not carry the secret itself.
    EXPECT_EQ(std::string_view(label).find(key), std::string_view::npos);

    g_autofree gchar* schema = secret_item_get_schema_name(item);
    EXPECT_STREQ(schema, "com.daderezezudaved.tallowen.ApiKey");
    g_autoptr(GHashTable) stored = secret_item_get_attributes(item);
    EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(stored, "service")), "tallowen");
    EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(stored, "user")), "openai-api-key");

    g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << error->message;
    const std::string collection_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
    // The item's object path lies under the default collection's path only if it was stored in
    // that collection.
    EXPECT_TRUE(std::string_view(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))).starts_with(collection_path + "/"));

    // Leaves the throw-away keyring without this item for the tests that follow.
    EXPECT_TRUE(store.remove("openai-api-key").has_value());
}

TEST(SecretServiceStore, LeavesItemsOfOtherSchemasAlone) {
    // Another program's item with the same attributes under its own schema.
    static const SecretSchema other = {
        "org.example.Other",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    constexpr const char* user = "contract-other-api-key";
    // Reads the other program's item back through its own schema. A null result covers both "not
    // found" and a lookup error.
    auto their_secret = [&]() -> std::optional<std::string> {
        g_autoptr(GError) error = nullptr;
        gchar* found = secret_password_lookup_sync(&other, nullptr, &error, "service", "tallowen", "user", user,
                                                   nullptr);
        if (found == nullptr) return std::nullopt;
        std::string text(found);
        // Strings from secret_password_lookup_sync are freed with secret_password_free, so the
        // text is copied into a std::string first.
        secret_password_free(found);
        return text;
    };
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(&other, SECRET_COLLECTION_DEFAULT, "someone else's", "their-secret",
                                           nullptr, &error, "service", "tallowen", "user", user, nullptr))
        << error->message;

    SecretServiceStore store;
    auto read = store.read(user);
    ASSERT_TRUE(read.has_value());
    // A value holding nullopt means the lookup itself worked but found nothing under our schema,
    // although an item with the same attributes exists under the other one.
    EXPECT_EQ(*read, std::nullopt);
    ASSERT_TRUE(store.write(user, "our-secret").has_value());
    EXPECT_EQ(store.read(user).value_or(std::nullopt), "our-secret");
    ASSERT_TRUE(store.remove(user).has_value());
    // Our write and remove must have touched only our own item; theirs keeps its secret.
    EXPECT_EQ(their_secret(), "their-secret");

    // Removes the other schema's item so the keyring is left as it was found.
    secret_password_clear_sync(&other, nullptr, &error, "service", "tallowen", "user", user, nullptr);
    EXPECT_EQ(error, nullptr);
}

// Without a Secret Service. GLib keeps one session bus per process, so this
// runs in a fresh copy of this program (below) whose session bus address
// leads nowhere. It reports one line per call, "<call> <outcome> <text>",
// then points the address at the real bus and reads again: a store that
// could not connect at first must find a keyring that appears later.
constexpr const char* LATER_BUS_VARIABLE = "TALLOWEN_TEST_LATER_BUS";

// The outcome comes before the text, so the parent can split each line into two words and take the
// rest as the text. On success the text is empty.
void report(std::string_view call, const std::expected<void, CredentialFailure>& answer) {
    std::string outcome = answer ? "ok" : answer.error().unavailable ? "unavailable" : "failed";
    std::printf("%.*s %s %s\n", static_cast<int>(call.size()), call.data(), outcome.c_str(),
                answer ? "" : answer.error().description.c_str());
}

// One store object serves all four calls, so the "later" read succeeds only if the store retries
// the connection instead of keeping its first failure. as_void drops the read's value so that
// report can take it.
int probe_without_secret_service(const char* later_bus) {
    SecretServiceStore store;
    auto as_void = [](const auto& answer) -> std::expected<void, CredentialFailure> {
        if (!answer) return std::unexpected(answer.error());
        return {};
    };
    report("read", as_void(store.read("contract-probe-api-key")));
    report("write", store.write("contract-probe-api-key", "sk-never-stored"));
    report("remove", store.remove("contract-probe-api-key"));
    setenv("DBUS_SESSION_BUS_ADDRESS", later_bus, 1);
    report("later", as_void(store.read("contract-probe-api-key")));
    // _Exit does not flush stdio buffers, so the lines are flushed here or the parent would read
    // nothing.
    std::fflush(stdout);
    return 0;
}

// In the probe's copy of this program, answer and leave before any test runs.
[[maybe_unused]] const bool probe_ran = [] {
    // This runs during static initialisation, before main and so before any test. _Exit skips
    // static destructors and atexit handlers.
    if (const char* later_bus = std::getenv(LATER_BUS_VARIABLE)) std::_Exit(probe_without_secret_service(later_bus));
    return false;
}();

struct ChildRun {
    // Stays -1 when the pipe or the spawn fails, so the caller's WIFEXITED check fails.
    int status = -1;
    std::string output;
};

ChildRun run_self(const std::vector<std::string>& extra_environment) {
    ChildRun run;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view variable(*entry);
        // Dropping the inherited address means the child sees only the one passed in
        // extra_environment.
        if (!variable.starts_with("DBUS_SESSION_BUS_ADDRESS=")) environment.emplace_back(variable);
    }
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    std::vector<char*> envp;
    // envp points into the strings of environment, which must stay alive until posix_spawn
    // returns.
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // The argv array needs non-const char pointers, hence a modifiable copy of the path.
    std::string program = self;
    char* argv[] = {program.data(), nullptr};

    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, stdout becomes the pipe's write end and both original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its own write end so that read reaches end-of-file once the child exits.
    close(pipe_ends[1]);
    if (spawned == 0) {
        char buffer[4096];
        ssize_t count = 0;
        while ((count = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, count);
        // Waiting only after the pipe is drained keeps a child with much output from blocking on a
        // full pipe.
        waitpid(child, &run.status, 0);
    }
    close(pipe_ends[0]);
    return run;
}

TEST(SecretServiceStore, AnswersUnavailableWithoutASecretServiceAndRecovers) {
    const char* real_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(real_bus, nullptr) << "run through tests/support/with-keyring";
    // The pid makes the name unique to this run. The assertion below makes sure nothing listens
    // there, so connecting must fail.
    const auto nowhere = std::filesystem::path(::testing::TempDir()) /
                         ("tallowen-no-bus-" + std::to_string(getpid()));
    ASSERT_FALSE(std::filesystem::exists(nowhere));

    ChildRun run = run_self({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + nowhere.string(),
                             std::string(LATER_BUS_VARIABLE) + "=" + real_bus});
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;

    std::map<std::string, std::pair<std::string, std::string>> calls;  // call -> outcome, text
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string call, outcome, text;
        words >> call >> outcome;
        // The text is the rest of the line after the outcome, with leading whitespace skipped; it
        // is empty on success.
        std::getline(words >> std::ws, text);
        calls[call] = {outcome, text};
    }
    for (const char* call : {"read", "write", "remove"}) {
        SCOPED_TRACE(call);
        ASSERT_TRUE(calls.contains(call)) << run.output;
        EXPECT_EQ(calls[call].first, "unavailable");
        EXPECT_FALSE(calls[call].second.empty());
    }
    // A failed write must not repeat the secret it was given in its error text.
    EXPECT_EQ(calls["write"].second.find("sk-never-stored"), std::string::npos);
    EXPECT_EQ(calls["later"].first, "ok") << run.output;
}

}  // namespace
}  // namespace tallowen
