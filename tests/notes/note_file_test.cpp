#include "notes/note_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "support/fixtures.h"

namespace tallowen {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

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
            if (name.ends_with('/')) fs::create_directory(dir / name.substr(0, name.size() - 1));
            else if (auto at = name.find('@'); at != std::string::npos) fs::create_symlink(dir / "nowhere", dir / name.substr(0, at));
            else testing::write_file(dir / name, "x");
        }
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
    auto second = write_note_file(dir / "n.md", "second");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().key(), "err.notes.write");
    EXPECT_EQ(second.error().args().at("error"), "File exists");
    EXPECT_EQ(testing::read_file(dir / "n.md"), "first");

    // Through a dangling link nothing is written anywhere.
    fs::create_symlink(dir / "target.md", dir / "link.md");
    EXPECT_FALSE(write_note_file(dir / "link.md", "x"));
    EXPECT_FALSE(fs::exists(dir / "target.md"));

    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"n.md", "link.md"}));

    auto missing = write_note_file(dir / "no/such/folder.md", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().args().at("error"), "No such file or directory");
}

TEST(WriteNoteFile, InvalidUtf8IsWrittenRepaired) {
    testing::TempDir dir;
    ASSERT_TRUE(write_note_file(dir / "n.md", "ok \xFF end"));
    EXPECT_EQ(testing::read_file(dir / "n.md"), "ok \xEF\xBF\xBD end");
}

TEST(FileNote, AReadOnlyFolderFailsWithTheSystemsText) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    testing::TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto filed = file_note(dir.path(), "a", "x");
    ASSERT_FALSE(filed);
    EXPECT_EQ(filed.error().args().at("error"), "Permission denied");
}

TEST(FileNote, EightThreadsFilingOneVideoGetEightWholeNotes) {
    testing::TempDir dir;
    constexpr int THREADS = 8;
    std::vector<std::string> texts;
    for (int t = 0; t < THREADS; ++t) texts.push_back("note " + std::to_string(t) + "\n" + std::string(200000, char('a' + t)));
    std::vector<std::expected<fs::path, KeyedText>> results(THREADS, std::unexpected(KeyedText("unset")));
    {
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
    EXPECT_EQ(names_in(dir.path()), expected);  // no temporary file left either
}

TEST(FileNote, AProcessKilledWhileFilingNeverLeavesPartOfANote) {
    testing::TempDir dir;
    const std::string text = "---\ntool: Tallowen\n---\n" + std::string(256 << 10, 'x') + "\nEND\n";
    for (int round = 0; round < 40; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < 1000; ++i) (void)file_note(dir.path(), "video", text);
            ::_exit(0);
        }
        // From just after the start to well into the run, so that the
        // kill lands at every stage of a filing.
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + 2971 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    int notes = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".md")) {
            EXPECT_TRUE(name.starts_with(".tallowen-") && name.ends_with(".tmp")) << name;
            continue;
        }
        ++notes;
        EXPECT_EQ(fs::file_size(entry.path()), text.size()) << name;
        EXPECT_EQ(testing::read_file(entry.path()), text) << name;
    }
    EXPECT_GT(notes, 0);
}

}  // namespace
}  // namespace tallowen
