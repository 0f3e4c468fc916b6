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

    // UTF-16 with its byte order mark, as some Windows editors save.
    testing::write_file(dir / "wide.srt", std::string("\xFF\xFE" "o\0k\0 \0\xE9\0", 10));
    EXPECT_EQ(read_opened_file(dir / "wide.srt").text, "ok \xC3\xA9");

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

}  // namespace
}  // namespace tallowen
