/*
 * Exercises the vault-folder commands through dispatch against a temporary app home. set_vault_dir
 * takes a typed path, choose_vault_folder asks the desktop's folder picker, and file_sample_note
 * writes and reveals a sample note. Each command reads and writes config.json, so the tests check
 * the file afterwards: as parsed config, or as raw bytes where nothing may change. A credential
 * store that refuses writes shows that a legacy api_key in the file blocks only the picker. A
 * separate test maps stored bookmark strings to grant states, and grant states to snapshots.
 */
#include <gtest/gtest.h>

#include "commands/app.h"
#include "commands/commands.h"
#include "commands/config_commands.h"
#include "commands/config_load.h"
#include "commands/vault_commands.h"
#include "core/config.h"
#include "core/memory_credential_store.h"
#include "distill/keys.h"
#include "distill/settings.h"
#include "i18n/catalogs.h"
#include "notes/sample_note.h"
#include "notes/vault_grant.h"
#include "support/app_home.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

namespace fs = std::filesystem;

// A store that refuses every write, as a locked or missing keyring does.
class RefusingStore final : public CredentialStore {
public:
    // Reading finds nothing rather than failing, so only a write can go wrong.
    std::expected<std::optional<std::string>, CredentialFailure> read(std::string_view) override {
        return std::optional<std::string>();
    }
    // Every write fails, which below is what stops choose_vault_folder from moving a legacy key
    // out of the file.
    std::expected<void, CredentialFailure> write(std::string_view, std::string_view) override {
        return std::unexpected(CredentialFailure{true, "the keyring is locked"});
    }
    std::expected<void, CredentialFailure> remove(std::string_view) override { return {}; }
};

class Vault : public ::testing::Test, protected testing::AppHome {
protected:
    // Runs a named command with the fixture's context; the arguments default to an empty JSON
    // object.
    CommandResult run(std::string_view name, const Json& args = Json::object()) { return dispatch(name, args, context); }
    // Reads config.json afresh on each call; value() throws if the file no longer loads, failing
    // the test.
    AppConfig config() { return load_config(store).value(); }
    std::string config_bytes() { return testing::read_file(home / "config.json"); }
    // Load, change, save: only the fields the lambda touches differ from what was on disk.
    // ASSERT_TRUE works here because the function returns void.
    void write_config(const std::function<void(AppConfig&)>& change) {
        AppConfig record = config();
        change(record);
        ASSERT_TRUE(save_config(record));
    }
};

TEST_F(Vault, SetVaultDirTrimsAndKeepsThePermissionOnlyForTheSameFolder) {
    write_config([](AppConfig& c) {
        c.vault_dir = "/home/you/Notes";
        c.vault_bookmark = "Ym9va21hcms=";
    });
    // A failed grant with a marked reason, so the end of the test can show that no set_vault_dir
    // call touched it.
    replace_vault_grant(app.vault_grant, GrantFailed{"kept"});

    // Surrounding spaces and tabs are trimmed, and the trimmed path equals the stored folder, so
    // the bookmark survives.
    EXPECT_EQ(run("set_vault_dir", {{"vaultDir", "  /home/you/Notes \t"}}).value(), nullptr);
    EXPECT_EQ(config().vault_dir, "/home/you/Notes");
    EXPECT_EQ(config().vault_bookmark, "Ym9va21hcms=");

    // A different folder drops the bookmark stored for the old one.
    EXPECT_EQ(run("set_vault_dir", {{"vaultDir", " /home/you/Other "}}).value(), nullptr);
    EXPECT_EQ(config().vault_dir, "/home/you/Other");
    EXPECT_FALSE(config().vault_bookmark);

    // Whitespace alone trims to empty, and an empty folder is saved, not refused.
    EXPECT_EQ(run("set_vault_dir", {{"vaultDir", "   "}}).value(), nullptr);
    EXPECT_EQ(config().vault_dir, "");
    // A folder every job would refuse is refused when saved.
    for (const char* relative : {"relative/kept", "~/Notes", "notes"}) {
        // Paths that are not absolute, ~ included, fail with the path as given and leave the empty
        // folder in place.
        EXPECT_EQ(run("set_vault_dir", {{"vaultDir", relative}}).error(),
                  KeyedText("err.notes.not_full_path").with_arg("path", relative).to_string());
        EXPECT_EQ(config().vault_dir, "");
    }

    // The grant is never touched here.
    EXPECT_EQ(vault_grant_snapshot(app.vault_grant), (GrantStatus{GrantStatus::Kind::failed, "kept"}));

    // A valid JSON array that is not an object: the command reports err.config.not_json, whose key
    // parse_keyed recovers from the error text.
    testing::write_file(home / "config.json", "[]");
    EXPECT_EQ(parse_keyed(run("set_vault_dir", {{"vaultDir", "/x"}}).error())->key(), "err.config.not_json");
}

TEST_F(Vault, ChoosingAFolderStoresItAsThePickerGaveIt) {
    const fs::path start = home / "Start";
    fs::create_directory(start);
    write_config([&](AppConfig& c) {
        c.vault_dir = start.string();
        c.vault_bookmark = "not base64!";
    });
    // The bookmark above cannot be decoded, so the grant starts as failed.
    replace_vault_grant(app.vault_grant, vault_grant_from_bookmark(config()));
    // The picked name ends in a space, to show that choose_vault_folder stores it untrimmed,
    // unlike set_vault_dir.
    desktop.folder_pick = std::optional<fs::path>(home / "Chosen Folder ");

    EXPECT_EQ(run("choose_vault_folder").value(), true);
    ASSERT_EQ(desktop.folder_requests.size(), 1u);
    EXPECT_EQ(desktop.folder_requests[0].first, translate_key("vault.panel_title"));
    // The picker opens at the stored folder because that folder exists.
    EXPECT_EQ(desktop.folder_requests[0].second, start);
    EXPECT_EQ(config().vault_dir, (home / "Chosen Folder ").string());  // not trimmed
    // A folder from the picker drops any stored bookmark, and the grant returns to its default
    // status.
    EXPECT_FALSE(config().vault_bookmark);
    EXPECT_EQ(vault_grant_snapshot(app.vault_grant), GrantStatus{});

    // A stored folder that does not exist gives the picker no start.
    write_config([&](AppConfig& c) { c.vault_dir = (home / "gone").string(); });
    EXPECT_EQ(run("choose_vault_folder").value(), true);
    EXPECT_EQ(desktop.folder_requests.back().second, std::nullopt);
}

TEST_F(Vault, SettingsSavedWhileThePickerIsOpenAreKept) {
    desktop.folder_pick = std::optional<fs::path>("/picked");
    // The hook runs while the picker is open and saves another setting. The folder save that
    // follows must not write back a config read before the hook, or note_language would be lost.
    desktop.on_folder_request = [&] { ASSERT_TRUE(set_note_language(store, NoteLanguage::both)); };
    EXPECT_EQ(run("choose_vault_folder").value(), true);
    EXPECT_EQ(config().vault_dir, "/picked");
    EXPECT_EQ(config().note_language, NoteLanguage::both);
}

TEST_F(Vault, APickerWithoutAFolderChangesNothing) {
    write_config([](AppConfig& c) { c.vault_dir = "/before"; });
    const std::string before = config_bytes();
    struct Case {
        FolderPick pick;
        std::optional<std::string> error;  // none: answers false
    } cases[] = {
        {std::optional<fs::path>(), std::nullopt},
        {std::unexpected(FolderPickError{FolderPickError::Kind::closed, "gone"}),
         KeyedText("err.vault.panel_closed").to_string()},
        {std::unexpected(FolderPickError{FolderPickError::Kind::unavailable, "no desktop"}),
         KeyedText("err.vault.panel_closed").to_string()},
        {std::unexpected(FolderPickError{FolderPickError::Kind::not_local, "sftp://host/notes is not local"}),
         KeyedText("err.vault.not_a_folder").with_arg("error", "sftp://host/notes is not local").to_string()},
        {std::optional<fs::path>("/home/you/bad\xFF" "name"),
         KeyedText("err.vault.not_utf8").with_arg("path", "/home/you/bad\xEF\xBF\xBDname").to_string()},
        // A folder whose name holds a line break is a folder, but no vault every note could use.
        {std::optional<fs::path>("/home/you/two\nlines"), KeyedText("err.vault.control_chars").to_string()},
    };
    // Every case must leave config.json byte for byte as it was. A cancelled picker answers false;
    // closed and unavailable share one message; a path that is not local carries the picker's
    // text; a name that is not UTF-8 is shown with U+FFFD in place of the bad byte; a line break
    // is refused.
    for (const auto& c : cases) {
        desktop.folder_pick = c.pick;
        auto answer = run("choose_vault_folder");
        if (c.error) EXPECT_EQ(answer.error(), *c.error);
        else EXPECT_EQ(answer.value(), false);
        EXPECT_EQ(config_bytes(), before);
    }
}

TEST_F(Vault, ALegacyKeyTheStoreRefusesStopsThePickerButNotTheTypedPath) {
    RefusingStore refusing;
    // An app and context over the refusing store, beside the fixture's own. Both use the same
    // desktop, so picker answers and requests are shared.
    App refusing_app{refusing, desktop, desktop, {}};
    CommandContext refusing_context{refusing_app};
    write_config([](AppConfig&) {});
    std::string text = config_bytes();
    // Puts an api_key entry just inside the opening brace of the saved object.
    text.insert(text.find('{') + 1, "\n  \"api_key\": \"sk-legacy\",");
    testing::write_file(home / "config.json", text);

    desktop.folder_pick = std::optional<fs::path>("/picked");
    auto refused = dispatch("choose_vault_folder", Json::object(), refusing_context);
    // With a legacy key that the store will not take, the picker is never opened.
    EXPECT_EQ(refused.error(), legacy_key_refusal());
    EXPECT_TRUE(desktop.folder_requests.empty());

    // The typed path is saved all the same, with the key left where it was.
    EXPECT_EQ(dispatch("set_vault_dir", {{"vaultDir", "/typed"}}, refusing_context).value(), nullptr);
    EXPECT_NE(config_bytes().find("\"api_key\": \"sk-legacy\""), std::string::npos);  // still in the file
    // These finds rely on the saved file having a space after each colon.
    EXPECT_NE(config_bytes().find("\"vault_dir\": \"/typed\""), std::string::npos);

    // A store that takes it: the key moves out of the file as the folder is saved.
    EXPECT_EQ(run("choose_vault_folder").value(), true);
    // With the fixture's store, the key leaves the file and reads back as the anthropic provider's
    // key.
    EXPECT_EQ(config_bytes().find("sk-legacy"), std::string::npos);
    EXPECT_EQ(read_api_key(store, Provider::anthropic).value(), "sk-legacy");
    EXPECT_EQ(config().vault_dir, "/picked");
}

TEST(VaultGrantState, FromTheStoredPermission) {
    struct Case {
        std::optional<std::string> bookmark;
        GrantState state;
    } cases[] = {
        {std::nullopt, GrantNone{}},
        {"", GrantNone{}},
        {"Ym9va21hcms=", GrantNone{}},
        {"  QUJD\n", GrantNone{}},
        {"QQ==", GrantNone{}},
        {"not base64!", GrantFailed{bookmark_error({BookmarkError::Kind::not_base64, {}})}},
        {"QR==", GrantFailed{bookmark_error({BookmarkError::Kind::not_base64, {}})}},  // not canonical
        {"QUJ", GrantFailed{bookmark_error({BookmarkError::Kind::not_base64, {}})}},
        {"QUJD=", GrantFailed{bookmark_error({BookmarkError::Kind::not_base64, {}})}},
        {"Q===", GrantFailed{bookmark_error({BookmarkError::Kind::not_base64, {}})}},
        {"QU-_", GrantFailed{bookmark_error({BookmarkError::Kind::not_base64, {}})}},
    };
    // A missing, empty or well-formed standard base64 bookmark, surrounding whitespace allowed,
    // gives GrantNone. Anything else fails with the not_base64 message: non-canonical trailing
    // bits, missing or excess padding, or the URL-safe letters - and _.
    for (const auto& c : cases) {
        AppConfig config;
        config.vault_bookmark = c.bookmark;
        EXPECT_EQ(vault_grant_from_bookmark(config), c.state) << c.bookmark.value_or("(none)");
    }
    // Each bookmark error kind maps to its own message key, with the detail passed as reason or
    // what; not_base64 carries none.
    EXPECT_EQ(bookmark_error({BookmarkError::Kind::not_base64, {}}),
              KeyedText("err.vault.bookmark.not_base64").to_string());
    EXPECT_EQ(bookmark_error({BookmarkError::Kind::resolve, "moved"}),
              KeyedText("err.vault.bookmark.resolve").with_arg("reason", "moved").to_string());
    EXPECT_EQ(bookmark_error({BookmarkError::Kind::unimplemented, "x"}),
              KeyedText("err.vault.bookmark.unimplemented").with_arg("what", "x").to_string());

    VaultGrant grant;
    EXPECT_EQ(vault_grant_snapshot(grant), GrantStatus{});
    // The flag on GrantHeld decides the snapshot: true gives held_stale and false gives held.
    replace_vault_grant(grant, GrantHeld{"/v", true});
    EXPECT_EQ(vault_grant_snapshot(grant), (GrantStatus{GrantStatus::Kind::held_stale, {}}));
    replace_vault_grant(grant, GrantHeld{"/v", false});
    EXPECT_EQ(vault_grant_snapshot(grant), (GrantStatus{GrantStatus::Kind::held, {}}));
}

TEST_F(Vault, FileSampleNoteFilesOnceAndShowsIt) {
    write_config([&](AppConfig& c) { c.vault_dir = (home / "V").string(); });
    // The test never makes the folder V; filing the sample note creates it and reveals the note at
    // its canonical path.
    EXPECT_EQ(run("file_sample_note").value(), nullptr);
    const fs::path sample = home / "V" / SAMPLE_NOTE_NAME;
    EXPECT_EQ(desktop.revealed_files, std::vector<fs::path>{fs::canonical(sample)});
    testing::write_file(sample, "edited");
    // A second filing keeps the edited note as it is but reveals it again.
    EXPECT_EQ(run("file_sample_note").value(), nullptr);
    EXPECT_EQ(testing::read_file(sample), "edited");
    EXPECT_EQ(desktop.revealed_files.size(), 2u);

    // The desktop's refusal to reveal is returned unchanged as the error text.
    desktop.reveal_answer = std::unexpected(std::string("no file manager"));
    EXPECT_EQ(run("file_sample_note").error(), "no file manager");

    // With no folder set there is nowhere to file, so the command answers err.vault.none_set.
    write_config([](AppConfig& c) { c.vault_dir = ""; });
    EXPECT_EQ(run("file_sample_note").error(), KeyedText("err.vault.none_set").to_string());
}

}  // namespace
}  // namespace tallowen
