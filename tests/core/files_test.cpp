#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fixtures.h"

namespace tallowen {
namespace {

using testing::TempDir;

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(AtomicWrite, ReplacesTheFileWholeWithTheGivenMode) {
    TempDir dir;
    auto path = dir / "config.json";
    ASSERT_TRUE(write_file_atomic(path, "first", 0600));
    ASSERT_TRUE(write_file_atomic(path, "second", 0600));
    EXPECT_EQ(testing::read_file(path), "second");
    EXPECT_EQ(mode_of(path), 0600u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicWrite, FailsWithoutTouchingTheOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempDir dir;
    auto path = dir / "config.json";
    ASSERT_TRUE(write_file_atomic(path, "kept", 0600));
    ::chmod(dir.path().c_str(), 0500);
    auto written = write_file_atomic(path, "lost", 0600);
    ::chmod(dir.path().c_str(), 0700);
    ASSERT_FALSE(written);
    EXPECT_EQ(testing::read_file(path), "kept");
}

TEST(CreateFolders, MakesMissingParentsPrivate) {
    TempDir dir;
    auto deep = dir / "a/b/c";
    ASSERT_TRUE(create_folders(deep, 0700));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_EQ(mode_of(deep), 0700u);
    EXPECT_TRUE(create_folders(deep, 0700));  // already there
    testing::write_file(dir / "file", "x");
    EXPECT_FALSE(create_folders(dir / "file", 0700));
}

TEST(ReadRegularFile, ReadsUpToTheLimitAndNoFurther) {
    TempDir dir;
    testing::write_file(dir / "ten", std::string(10, 'x'));
    EXPECT_EQ(read_regular_file(dir / "ten", 10).value(), std::string(10, 'x'));
    EXPECT_EQ(read_regular_file(dir / "ten", 9).error(), std::errc::file_too_large);
    EXPECT_EQ(read_regular_file(dir / "missing", 10).error(), std::errc::no_such_file_or_directory);
    testing::write_file(dir / "empty", "");
    EXPECT_EQ(read_regular_file(dir / "empty", 10).value(), "");
}

TEST(ReadRegularFile, RefusesFifosAndDevicesAtOnce) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.srt").c_str(), 0600), 0);
    EXPECT_EQ(read_regular_file(dir / "pipe.srt", 100).error(), std::errc::invalid_argument);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.srt");
    EXPECT_EQ(read_regular_file(dir / "zero.srt", 100).error(), std::errc::invalid_argument);
    EXPECT_FALSE(read_regular_file(dir.path(), 100));
}

}  // namespace
}  // namespace tallowen
