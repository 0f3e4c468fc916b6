#include "core/opened.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fixtures.h"

namespace tallowen {
namespace {

TEST(OpenedFiles, OnlyCaptionFilesAfterTheProgramPathAreKept) {
    std::vector<std::string> args = {"/usr/bin/x.srt", "Movie.SRT", "notes.md", "a.srt.bak", ".srt",
                                     "talk.Vtt",       "t.txt",     "..",       "dir/",      "https://youtu.be/x"};
    auto kept = opened_files_from_args(args);
    std::vector<std::filesystem::path> expected = {"Movie.SRT", "talk.Vtt", "t.txt"};
    EXPECT_EQ(kept, expected);
    EXPECT_TRUE(opened_files_from_args(std::vector<std::string>{"tallowen"}).empty());
}

TEST(OpenedFiles, ReadsWithinTheLimitAndRepairsText) {
    testing::TempDir dir;
    testing::write_file(dir / "exact.srt", std::string(OPENED_FILE_LIMIT, 'a'));
    testing::write_file(dir / "over.srt", std::string(OPENED_FILE_LIMIT + 1, 'a'));
    testing::write_file(dir / "bad.vtt", "\xEF\xBB\xBFok \xFF end");
    ::mkfifo((dir / "pipe.srt").c_str(), 0600);

    EXPECT_TRUE(read_opened_file(dir / "exact.srt").readable);
    auto over = read_opened_file(dir / "over.srt");
    EXPECT_FALSE(over.readable);
    EXPECT_EQ(over.text, "");
    EXPECT_EQ(over.name, "over.srt");

    auto bad = read_opened_file(dir / "bad.vtt");
    EXPECT_TRUE(bad.readable);
    EXPECT_EQ(bad.text, "\xEF\xBB\xBFok \xEF\xBF\xBD end");

    EXPECT_FALSE(read_opened_file(dir / "pipe.srt").readable);  // never waits for a writer
    EXPECT_FALSE(read_opened_file(dir / "deleted.srt").readable);
    EXPECT_EQ(read_opened_file("/").name, "/");
}

TEST(OpenedFiles, RelativePathsFollowTheWorkingFolder) {
    testing::TempDir dir;
    testing::write_file(dir / "rel.txt", "words");
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto file = read_opened_file("rel.txt");
    std::filesystem::current_path(previous);
    EXPECT_TRUE(file.readable);
    EXPECT_EQ(file.text, "words");
}

TEST(OpenedFiles, AddingShowsTheWindowAndTellsThePageInArrivalOrder) {
    testing::RecordingDesktop desktop;
    class NoStore final : public CredentialStore {
        std::expected<std::optional<std::string>, CredentialFailure> read(std::string_view) override { return {}; }
        std::expected<void, CredentialFailure> write(std::string_view, std::string_view) override { return {}; }
        std::expected<void, CredentialFailure> remove(std::string_view) override { return {}; }
    } store;
    App app{store, desktop, desktop, {}};

    add_opened_files(app, {});
    EXPECT_EQ(desktop.windows_shown, 0);
    EXPECT_TRUE(desktop.events.empty());

    std::vector<std::filesystem::path> first = {"a.srt"}, second = {"b.vtt", "c.txt"};
    add_opened_files(app, first);
    add_opened_files(app, second);
    EXPECT_EQ(desktop.windows_shown, 2);
    ASSERT_EQ(desktop.events.size(), 2u);
    EXPECT_EQ(desktop.events[0].first, "files-opened");
    EXPECT_TRUE(desktop.events[0].second.is_null());

    auto taken = take_opened_files(app.opened);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].name, "a.srt");
    EXPECT_EQ(taken[2].name, "c.txt");
    EXPECT_TRUE(take_opened_files(app.opened).empty());
}

}  // namespace
}  // namespace tallowen
