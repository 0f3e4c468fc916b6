/*
 * Exercises how notes are filed into a vault folder. unique_note_path picks the first free name,
 * write_note_file creates a file but never replaces one, and file_note joins the two. Failures
 * come back under the err.notes.write key with the system's error text in the "error" argument.
 * The size cap applies to the bytes actually written. The start-up sweep removes only old
 * temporaries of one exact name form. Threads racing for one name, and processes killed mid-write,
 * must still leave only whole notes under distinct names.
 */
#include "notes/note_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "support/fixtures.h"
#include "support/private_mounts.h"

namespace tallowen {
namespace {

namespace fs = std::filesystem;

using testing::names_in;

// Each entry in taken is built by its form: a trailing slash makes a folder, "name@…" makes a link
// to a missing file, anything else makes a regular file. Numbering starts at -2, and a free base
// name wins even when -2 is taken.
TEST(UniqueNotePath, TheFirstNameAtWhichNothingIsFound) {
    struct Case {
        std::vector<std::string> taken;
        std::string answer;
    } cases[] = {
        {{}, "a.md"},
        {{"a.md"}, "a-2.md"},
        {{"a.md", "a-2.md"}, "a-3.md"},
        {{"a-2.md"}, "a.md"},
        {{"a.md/"}, "a-2.md"},          // a folder named a.md counts as taken
        {{"a.md@dangling"}, "a-2.md"},  // so does a link that points nowhere
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        for (const std::string& name : c.taken) {
            // Strips the slash, so "a.md/" becomes a folder named a.md.
            if (name.ends_with('/')) fs::create_directory(dir / name.substr(0, name.size() - 1));
            else if (auto at = name.find('@'); at != std::string::npos) fs::create_symlink(dir / "nowhere", dir / name.substr(0, at));
            else testing::write_file(dir / name, "x");
        }
        // unique_note_path only reports a name; file_note, run on the same unchanged folder right
        // after, must file under exactly that name.
        EXPECT_EQ(unique_note_path(dir.path(), "a"), dir / c.answer) << c.answer;
        auto filed = file_note(dir.path(), "a", "note");
        ASSERT_TRUE(filed);
        EXPECT_EQ(*filed, dir / c.answer);
        EXPECT_EQ(testing::read_file(*filed), "note");
    }
}

TEST(WriteNoteFile, NeverReplacesAndLeavesNothingBehind) {
    testing::TempDir dir;
    ASSERT_TRUE(write_note_file(dir / "n.md", "first"));
    // A second write to an existing name must fail rather than overwrite. The error argument
    // carries the system's text for the exists error.
    auto second = write_note_file(dir / "n.md", "second");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().key(), "err.notes.write");
    EXPECT_EQ(second.error().args().at("error"), "File exists");
    EXPECT_EQ(testing::read_file(dir / "n.md"), "first");

    // Through a dangling link nothing is written anywhere.
    fs::create_symlink(dir / "target.md", dir / "link.md");
    // The link's own name already exists, so the write fails, and its target stays absent: the
    // write does not follow the link.
    EXPECT_FALSE(write_note_file(dir / "link.md", "x"));
    EXPECT_FALSE(fs::exists(dir / "target.md"));

    // Only the two names remain, so none of the failed writes left a temporary file behind.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"n.md", "link.md"}));

    // A missing parent folder is not created; the write fails with the system's not-found text.
    auto missing = write_note_file(dir / "no/such/folder.md", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().args().at("error"), "No such file or directory");
}

TEST(WriteNoteFile, InvalidUtf8IsWrittenRepaired) {
    testing::TempDir dir;
    // The byte 0xFF alone is invalid UTF-8; the written file holds the three-byte sequence shown
    // in its place.
    ASSERT_TRUE(write_note_file(dir / "n.md", "ok \xFF end"));
    EXPECT_EQ(testing::read_file(dir / "n.md"), "ok \xEF\xBF\xBD end");
}

TEST(FileNote, AReadOnlyFolderFailsWithTheSystemsText) {
    testing::TempDir dir;
    testing::write_file(dir / "kept.md", "kept");
    // A read-only mount of the vault stops root too, where permissions would not.
    auto run = testing::run_with_private_mounts([&] {
        testing::make_read_only(dir.path());
        auto filed = file_note(dir.path(), "a", "x");
        return filed ? std::string("filed") : filed.error().to_string();
    });
    // Where private mounts cannot be set up, the test skips instead of failing; run.output then
    // holds the reason.
    if (!run.available) GTEST_SKIP() << "no private mount namespace here: " << run.output;
    ASSERT_TRUE(run.finished) << run.output;
    // The lambda's returned string comes back as run.output, so this compares the full rendered
    // error.
    EXPECT_EQ(run.output, KeyedText("err.notes.write").with_arg("error", "Read-only file system").to_string());
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"kept.md"});
}

TEST(FileNote, NothingLargerThanTheScansReadIsWritten) {
    testing::TempDir dir;
    // A note of exactly NOTE_SIZE_LIMIT bytes is filed, so the limit is inclusive.
    ASSERT_TRUE(file_note(dir.path(), "fits", std::string(NOTE_SIZE_LIMIT, 'a')));
    // Repairing bad UTF-8 may make a text larger: the written size is what counts.
    for (const std::string& text :
         {std::string(NOTE_SIZE_LIMIT + 1, 'a'), std::string(NOTE_SIZE_LIMIT / 2 + 1, '\xFF')}) {
        // The second text is only about half the limit, but each 0xFF is written as three bytes,
        // so the repaired text exceeds the limit. With a limit of 1000, for example, 501 bytes
        // would grow to 1503.
        auto filed = file_note(dir.path(), "over", text);
        ASSERT_FALSE(filed);
        EXPECT_EQ(filed.error(), KeyedText("err.notes.write").with_arg("error", "File too large"));
        // write_note_file applies the same cap on its own, not only through file_note.
        EXPECT_FALSE(write_note_file(dir / "over.md", text));
    }
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"fits.md"});
}

// Only the two regular files named ".tallowen-" plus 16 lowercase hex digits plus ".tmp", at the
// top level and old, may go. That rules out the short name, uppercase hex, the .md suffix, the
// foreign name, the link, the file in sub and the fresh file.
TEST(FileNote, StartUpRemovesOnlyItsOwnOldTemporaryFiles) {
    testing::TempDir dir;
    for (std::string name : {".tallowen-0123456789abcdef.tmp", ".tallowen-fedcba9876543210.tmp", ".tallowen-0123.tmp",
                             ".tallowen-0123456789abcdef.md", ".tallowen-0123456789ABCDEF.tmp", "note.md",
                             ".obsidian.tmp"})
        testing::write_file(dir / name, "x");
    fs::create_directory(dir / "sub");
    testing::write_file(dir / "sub/.tallowen-0123456789abcdef.tmp", "not at the top");
    fs::create_symlink("note.md", dir / ".tallowen-1111111111111111.tmp");
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) testing::set_age(entry.path(), 3600);
    // This one is written after the ageing, so it counts as a filing in progress and must survive.
    testing::write_file(dir / ".tallowen-2222222222222222.tmp", "a note being filed now");

    // The return value is the count of removed files.
    EXPECT_EQ(remove_stale_note_temporaries(dir.path()), 2u);
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{".tallowen-0123.tmp", ".tallowen-0123456789abcdef.md",
                                     ".tallowen-0123456789ABCDEF.tmp", "note.md", ".obsidian.tmp", "sub",
                                     ".tallowen-1111111111111111.tmp", ".tallowen-2222222222222222.tmp"}));
    EXPECT_TRUE(fs::exists(dir / "sub/.tallowen-0123456789abcdef.tmp"));
}

// Eight threads race for one base name, and each must end up with its own name holding its full
// text. The 200000-byte bodies make the writes long enough to overlap.
TEST(FileNote, EightThreadsFilingOneVideoGetEightWholeNotes) {
    testing::TempDir dir;
    constexpr int THREADS = 8;
    std::vector<std::string> texts;
    for (int t = 0; t < THREADS; ++t) texts.push_back("note " + std::to_string(t) + "\n" + std::string(200000, char('a' + t)));
    // Starting every slot as an error means a thread that never assigned its slot fails the check.
    std::vector<std::expected<fs::path, KeyedText>> results(THREADS, std::unexpected(KeyedText("unset")));
    {
        // jthreads join when the block ends, so all results are set after it.
        std::vector<std::jthread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] { results[t] = file_note(dir.path(), "2026-11-17-same-video", texts[t]); });
    }
    std::set<fs::path> paths;
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_TRUE(results[t]) << t;
        paths.insert(*results[t]);
        EXPECT_EQ(testing::read_file(*results[t]), texts[t]);
    }
    EXPECT_EQ(paths.size(), 8u);
    std::set<std::string> expected = {"2026-11-17-same-video.md"};
    for (int n = 2; n <= THREADS; ++n) expected.insert("2026-11-17-same-video-" + std::to_string(n) + ".md");
    // The base name plus -2 through -8, and nothing else.
    EXPECT_EQ(names_in(dir.path()), expected);  // no temporary file left either
}

// A child files the same note in a loop and is killed with SIGKILL after a delay that grows each
// round. Any .md file left must be the whole text; only temporaries may be partial.
TEST(FileNote, AProcessKilledWhileFilingNeverLeavesPartOfANote) {
    testing::TempDir dir;
    // The 256 KiB body and the END trailer make any truncated copy differ in size and content.
    const std::string text = "---\ntool: Tallowen\n---\n" + std::string(256 << 10, 'x') + "\nEND\n";
    for (int round = 0; round < 40; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Results are ignored; the names video.md, video-2.md and so on pile up across rounds.
            for (int i = 0; i < 1000; ++i) (void)file_note(dir.path(), "video", text);
            ::_exit(0);
        }
        // From just after the start to well into the run, so that the
        // kill lands at every stage of a filing.
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + 2971 * round));
        ::kill(child, SIGKILL);
        // Reaping the child before the next round keeps the rounds apart and leaves no zombie.
        // Delays run from 1000 µs in round 0 to 1000 + 2971 × 39 = 116869 µs in round 39.
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    int notes = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".md")) {
            // A kill can leave a temporary, but only in the form the start-up sweep knows.
            EXPECT_TRUE(name.starts_with(".tallowen-") && name.ends_with(".tmp")) << name;
            continue;
        }
        ++notes;
        EXPECT_EQ(fs::file_size(entry.path()), text.size()) << name;
        EXPECT_EQ(testing::read_file(entry.path()), text) << name;
    }
    // At least one filing must have completed in some round.
    EXPECT_GT(notes, 0);
}

}  // namespace
}  // namespace tallowen
