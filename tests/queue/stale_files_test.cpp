/*
 * Checks that start-up removes old temporary files left by interrupted writes, both in the home
 * folder and in the vault that config.json names. Files matching one of the program's own
 * temporary name patterns are removed only when they are old enough. Younger ones, files of other
 * names and other programs' temporary files all stay. The function returns how many files it
 * removed.
 */
#include "queue/stale_files.h"

#include <gtest/gtest.h>

#include <set>

#include "support/fixtures.h"

namespace tallowen {
namespace {

namespace fs = std::filesystem;

using testing::names_in;

// Writes a one-byte file and sets its age to the given number of seconds, which is what the
// cleanup compares against.
void put_aged(const fs::path& path, int seconds) {
    testing::write_file(path, "x");
    testing::set_age(path, seconds);
}

TEST(StartUp, RemovesTheLeftoversOfWritesACrashCutShort) {
    testing::TempDir home;
    testing::TempDir vault;
    testing::ScopedEnv env{"TALLOWEN_HOME", home.path().string()};
    testing::write_file(home / "config.json",
                        R"({"first_run": "2026-01-01T00:00:00Z", "vault_dir": ")" + vault.path().string() + "\"}");
    // The three state files' temporary copies, plus the vault's .tallowen temporary, are the four
    // files expected to go.
    for (std::string name : {".config.json.0123456789abcdef.tmp", ".queue.json.0123456789abcdef.tmp",
                             ".rating.json.0123456789abcdef.tmp"})
        put_aged(home / name, 120);
    put_aged(vault / ".tallowen-0123456789abcdef.tmp", 120);
    // Kept: a write of a running copy, the user's files, another program's.
    put_aged(home / ".queue.json.fedcba9876543210.tmp", 5);
    put_aged(home / ".other.json.0123456789abcdef.tmp", 120);
    put_aged(vault / "note.md", 120);
    put_aged(vault / ".obsidian-0123456789abcdef.tmp", 120);
    put_aged(vault / ".tallowen-fedcba9876543210.tmp", 5);

    // Four removed; everything not listed below must have been deleted.
    EXPECT_EQ(remove_stale_temporary_files(), 4u);
    EXPECT_EQ(names_in(home.path()), (std::set<std::string>{"config.json", ".queue.json.fedcba9876543210.tmp",
                                                            ".other.json.0123456789abcdef.tmp"}));
    EXPECT_EQ(names_in(vault.path()),
              (std::set<std::string>{"note.md", ".obsidian-0123456789abcdef.tmp", ".tallowen-fedcba9876543210.tmp"}));
}

TEST(StartUp, AnUnreadableConfigOnlyLeavesTheVaultAlone) {
    testing::TempDir home;
    testing::ScopedEnv env{"TALLOWEN_HOME", home.path().string()};
    // Unparseable settings give no vault path, so only the home folder is cleaned and just its one
    // old temporary file goes.
    testing::write_file(home / "config.json", "not json");
    put_aged(home / ".config.json.0123456789abcdef.tmp", 120);
    EXPECT_EQ(remove_stale_temporary_files(), 1u);
    EXPECT_EQ(names_in(home.path()), std::set<std::string>{"config.json"});
}

}  // namespace
}  // namespace tallowen
