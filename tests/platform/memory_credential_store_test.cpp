/*
 * Runs the shared CredentialStore contract against MemoryCredentialStore, then checks its fault
 * hooks. Each fault changes what write, read and remove answer and what is left stored, while the
 * call counters still record every attempt; clear_faults restores normal behaviour. The `outcome`
 * overloads flatten each answer to a short string so a table of cases can state what is expected.
 */
#include "core/memory_credential_store.h"

#include <gtest/gtest.h>

#include "platform/credential_store_contract.h"

namespace tallowen {
namespace {

// The factory builds a new, empty store each time, and the fixture's SetUp calls it once per test.
INSTANTIATE_TEST_SUITE_P(Memory, CredentialStoreContract,
                         ::testing::Values(CredentialStoreFactory{
                             "memory", [] { return std::make_unique<MemoryCredentialStore>(); }}),
                         credential_store_name);

using Calls = MemoryCredentialStore::Calls;

// What one call answered, in a form a table can hold: "ok", "ok <secret>",
// "ok none", "unavailable <text>" or "failed <text>".
std::string outcome(const std::expected<void, CredentialFailure>& answer) {
    // The error's `unavailable` flag picks the prefix: a store made unavailable with "no session
    // bus" answers "unavailable no session bus".
    if (answer) return "ok";
    return (answer.error().unavailable ? "unavailable " : "failed ") + answer.error().description;
}
std::string outcome(const std::expected<std::optional<std::string>, CredentialFailure>& answer) {
    // An entry holding "k" reads as "ok k"; a missing entry reads as "ok none".
    if (answer) return *answer ? "ok " + **answer : "ok none";
    // Wraps the read's error as a void answer, so failed reads use the same text as failed writes
    // and removes.
    return outcome(std::expected<void, CredentialFailure>(std::unexpected(answer.error())));
}

TEST(MemoryCredentialStore, InjectedFaults) {
    // Each case starts from the entry "u" holding "old-key", writes
    // "new-key", reads it back, then removes the entry.
    struct Case {
        std::string name;
        void (*arrange)(MemoryCredentialStore&);
        std::string write, read, remove;
        // Compared with stored("u") right after the write and again right after the remove.
        std::optional<std::string> after_write, after_remove;  // the entry as stored
    };
    // In "unavailable" every call fails with the same text and "old-key" stays. In "write dropped"
    // the write answers ok, yet the entry is gone and "old-key" with it. In "read fails" the write
    // and the remove still work.
    const std::vector<Case> cases = {
        {"none", [](MemoryCredentialStore&) {}, "ok", "ok new-key", "ok", "new-key", std::nullopt},
        {"unavailable", [](MemoryCredentialStore& store) { store.make_unavailable("no session bus"); },
         "unavailable no session bus", "unavailable no session bus", "unavailable no session bus", "old-key",
         "old-key"},
        {"read fails", [](MemoryCredentialStore& store) { store.fail_reads("collection is locked"); }, "ok",
         "failed collection is locked", "ok", "new-key", std::nullopt},
        {"write fails", [](MemoryCredentialStore& store) { store.fail_writes("disk full"); }, "failed disk full",
         "ok old-key", "ok", "old-key", std::nullopt},
        {"remove fails", [](MemoryCredentialStore& store) { store.fail_removes("permission denied"); }, "ok",
         "ok new-key", "failed permission denied", "new-key", "new-key"},
        {"write dropped", [](MemoryCredentialStore& store) { store.drop_writes(); }, "ok", "ok none", "ok",
         std::nullopt, std::nullopt},
        {"write altered", [](MemoryCredentialStore& store) { store.store_instead("other-key"); }, "ok",
         "ok other-key", "ok", "other-key", std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        MemoryCredentialStore store;
        store.put("u", "old-key");
        // Faults are set after "old-key" is put in place, so putting the entry is never affected
        // by them.
        test.arrange(store);
        EXPECT_EQ(outcome(store.write("u", "new-key")), test.write);
        EXPECT_EQ(store.stored("u"), test.after_write);
        EXPECT_EQ(outcome(store.read("u")), test.read);
        EXPECT_EQ(outcome(store.remove("u")), test.remove);
        EXPECT_EQ(store.stored("u"), test.after_remove);
        // One of each call is counted whatever it answered, failures included.
        EXPECT_EQ(store.calls(), (Calls{.reads = 1, .writes = 1, .removes = 1}));
    }
}

TEST(MemoryCredentialStore, FaultsCanBeCleared) {
    MemoryCredentialStore store;
    store.make_unavailable("no session bus");
    store.fail_writes("disk full");
    // Both faults are set here; the unavailable one decides the answer.
    EXPECT_EQ(outcome(store.write("u", "key")), "unavailable no session bus");
    store.clear_faults();
    EXPECT_EQ(outcome(store.write("u", "key")), "ok");
    // The map uses std::less<>, so the expected value must be declared with the same comparator to
    // compare equal.
    EXPECT_EQ(store.entries(), (std::map<std::string, std::string, std::less<>>{{"u", "key"}}));
}

}  // namespace
}  // namespace tallowen
