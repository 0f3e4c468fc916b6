/*
 * Checks the file helpers. write_file_atomic replaces a regular file whole, with the given mode,
 * by writing a temporary beside the real target and renaming it over; it follows links and refuses
 * other kinds of entry. remove_stale_temporaries deletes only old leftovers named in that writer's
 * pattern. create_folders makes missing parents. read_regular_file reads a regular file up to a
 * byte limit. Many checks compare whole folder listings from names_in, so a stray temporary shows
 * up as an extra name.
 */
#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "support/fixtures.h"
#include "support/private_mounts.h"

namespace tallowen {
namespace {

using testing::TempDir;

// Keeps the permission, setuid, setgid and sticky bits; a failed stat leaves info zeroed, so a
// missing path reads as mode 0.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(AtomicWrite, ReplacesTheFileWholeWithTheGivenMode) {
    TempDir dir;
    auto path = dir / "config.json";
    ASSERT_TRUE(write_file_atomic(path, "first", 0600));
    // The second write replaces the first whole, and the mode is checked on the result.
    ASSERT_TRUE(write_file_atomic(path, "second", 0600));
    EXPECT_EQ(testing::read_file(path), "second");
    EXPECT_EQ(mode_of(path), 0600u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

using testing::names_in;

TEST(AtomicWrite, FailsWithoutTouchingTheOldFile) {
    TempDir dir;
    auto path = dir / "config.json";
    ASSERT_TRUE(write_file_atomic(path, "kept", 0600));
    // A read-only mount stops root too, where folder permissions would not.
    auto run = testing::run_with_private_mounts([&] {
        testing::make_read_only(dir.path());
        auto written = write_file_atomic(path, "lost", 0600);
        return written ? std::string("written") : written.error().message();
    });
    // Where such a namespace cannot be made, the test is skipped rather than failed.
    if (!run.available) GTEST_SKIP() << "no private mount namespace here: " << run.output;
    ASSERT_TRUE(run.finished) << run.output;
    // The error's message is the system's text for a read-only file system.
    EXPECT_EQ(run.output, "Read-only file system");
    EXPECT_EQ(testing::read_file(path), "kept");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.json"});
}

TEST(AtomicWrite, WritesThroughALinkAndKeepsIt) {
    TempDir dir;
    std::filesystem::create_directory(dir / "elsewhere");
    testing::write_file(dir / "elsewhere/real.json", "old");
    // A relative link target is read against the link's own folder, here giving
    // elsewhere/real.json.
    std::filesystem::create_symlink("elsewhere/real.json", dir / "config.json");
    ASSERT_TRUE(write_file_atomic(dir / "config.json", "new", 0600));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "config.json"));
    EXPECT_EQ(testing::read_file(dir / "elsewhere/real.json"), "new");
    // The target takes the given mode, and the link itself is not replaced by a file.
    EXPECT_EQ(mode_of(dir / "elsewhere/real.json"), 0600u);
    // The temporary file was made beside the target, so the rename stayed in one folder.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"config.json", "elsewhere"}));
    EXPECT_EQ(names_in(dir / "elsewhere"), std::set<std::string>{"real.json"});

    // A chain of links.
    std::filesystem::create_symlink(dir / "config.json", dir / "queue.json");
    // queue.json leads to config.json, which leads to real.json; the write lands at the end of the
    // chain.
    ASSERT_TRUE(write_file_atomic(dir / "queue.json", "chained", 0600));
    EXPECT_EQ(testing::read_file(dir / "elsewhere/real.json"), "chained");
}

TEST(AtomicWrite, ReplacesNothingButARegularFile) {
    TempDir dir;
    std::filesystem::create_directory(dir / "elsewhere");
    // A link that leads nowhere makes no file wherever it points.
    std::filesystem::create_symlink("elsewhere/later.json", dir / "rating.json");
    // A dangling link fails with no such file or directory, and nothing is made in elsewhere.
    EXPECT_EQ(write_file_atomic(dir / "rating.json", "made", 0600).error(), std::errc::no_such_file_or_directory);
    std::filesystem::create_symlink("loop.json", dir / "loop.json");
    // A link to itself fails as too many levels of links.
    EXPECT_EQ(write_file_atomic(dir / "loop.json", "x", 0600).error(), std::errc::too_many_symbolic_link_levels);
    // A FIFO, and a link to a device, are never renamed over.
    ASSERT_EQ(::mkfifo((dir / "queue.json").c_str(), 0600), 0);
    // A FIFO fails with invalid argument and stays a FIFO.
    EXPECT_EQ(write_file_atomic(dir / "queue.json", "x", 0600).error(), std::errc::invalid_argument);
    std::filesystem::create_symlink("/dev/null", dir / "config.json");
    // A link to a device is refused the same way; the listings below show that nothing was added
    // or removed.
    EXPECT_EQ(write_file_atomic(dir / "config.json", "x", 0600).error(), std::errc::invalid_argument);
    EXPECT_EQ(names_in(dir / "elsewhere"), std::set<std::string>{});
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "queue.json"));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"config.json", "elsewhere", "loop.json", "queue.json", "rating.json"}));
}

TEST(StaleTemporaries, OnlyOldFilesOfTheWritersOwnPatternGo) {
    TempDir dir;
    // The writer's pattern: a dot, the target's name, sixteen lowercase hex digits, then .tmp.
    const std::string ours = ".config.json.0123456789abcdef.tmp";
    const std::vector<std::string> others = {
        ".config.json.0123456789ABCDEF.tmp",  // not the writer's digits
        ".config.json.0123456789abcde.tmp",   // one digit short
        ".config.json.0123456789abcdef.tmpx",
        ".queue.json.0123456789abcdef.tmp",   // another file's (its own call removes it)
        "config.json.0123456789abcdef.tmp",
        "notes.md",
    };
    testing::write_file(dir / "config.json", "{}");
    testing::write_file(dir / ours, "left by a crash");
    for (const auto& name : others) testing::write_file(dir / name, "x");
    // A folder and a link with the pattern's name both stay, since only regular files are removed.
    std::filesystem::create_directory(dir / ".config.json.1111111111111111.tmp");
    std::filesystem::create_symlink("notes.md", dir / ".config.json.2222222222222222.tmp");
    testing::write_file(dir / ".config.json.3333333333333333.tmp", "a write in flight");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename() != ".config.json.3333333333333333.tmp") testing::set_age(entry.path(), 120);
    // Everything else is aged 120 and this file only 10, so the age cutoff lies between them and a
    // write still in flight survives.
    testing::set_age(dir / ".config.json.3333333333333333.tmp", 10);
    const auto before = names_in(dir.path());

    // Exactly one entry goes: the old regular file in the writer's pattern for config.json. A
    // second call then finds nothing to remove.
    EXPECT_EQ(remove_stale_temporaries(dir / "config.json"), 1u);
    auto expected = before;
    expected.erase(ours);
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_EQ(remove_stale_temporaries(dir / "config.json"), 0u);
}

TEST(StaleTemporaries, ALinkedFilesLeftoversLieBesideItsTarget) {
    TempDir dir;
    std::filesystem::create_directory(dir / "elsewhere");
    testing::write_file(dir / "elsewhere/real.json", "{}");
    // The link is absolute, so leftovers are looked for in elsewhere, beside real.json, not beside
    // the link.
    std::filesystem::create_symlink(dir / "elsewhere/real.json", dir / "config.json");
    testing::write_file(dir / "elsewhere/.real.json.0123456789abcdef.tmp", "left");
    testing::set_age(dir / "elsewhere/.real.json.0123456789abcdef.tmp", 120);
    EXPECT_EQ(remove_stale_temporaries(dir / "config.json"), 1u);
    EXPECT_EQ(names_in(dir / "elsewhere"), std::set<std::string>{"real.json"});
}

TEST(CreateFolders, MakesMissingParentsPrivate) {
    TempDir dir;
    auto deep = dir / "a/b/c";
    // Parents a and b are made too; only the deepest folder's mode is checked.
    ASSERT_TRUE(create_folders(deep, 0700));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_EQ(mode_of(deep), 0700u);
    EXPECT_TRUE(create_folders(deep, 0700));  // already there
    testing::write_file(dir / "file", "x");
    // A file in the way is a failure, not an existing folder.
    EXPECT_FALSE(create_folders(dir / "file", 0700));
}

TEST(ReadRegularFile, ReadsUpToTheLimitAndNoFurther) {
    TempDir dir;
    testing::write_file(dir / "ten", std::string(10, 'x'));
    EXPECT_EQ(read_regular_file(dir / "ten", 10).value(), std::string(10, 'x'));
    // The limit is inclusive: ten bytes pass at a limit of 10 and fail at 9 with file_too_large.
    EXPECT_EQ(read_regular_file(dir / "ten", 9).error(), std::errc::file_too_large);
    EXPECT_EQ(read_regular_file(dir / "missing", 10).error(), std::errc::no_such_file_or_directory);
    testing::write_file(dir / "empty", "");
    // An empty file reads as an empty string, not as an error.
    EXPECT_EQ(read_regular_file(dir / "empty", 10).value(), "");
}

TEST(ReadRegularFile, RefusesFifosAndDevicesAtOnce) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.srt").c_str(), 0600), 0);
    // A FIFO with no writer is refused rather than waited on.
    EXPECT_EQ(read_regular_file(dir / "pipe.srt", 100).error(), std::errc::invalid_argument);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.srt");
    // /dev/zero, reached through a link, is refused instead of being read up to the limit.
    EXPECT_EQ(read_regular_file(dir / "zero.srt", 100).error(), std::errc::invalid_argument);
    // A folder is refused too.
    EXPECT_FALSE(read_regular_file(dir.path(), 100));
}

}  // namespace
}  // namespace tallowen
