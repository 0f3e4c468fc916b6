/*
 * Checks InstanceLock::take from three sides: only one holder per lock file, including against
 * other processes; the lock ends when the lock object leaves scope; a child process started while
 * it was held does not keep it; and a symbolic link at the lock path is refused. Other processes
 * are tested with the util-linux `flock` command run through the shell, so that command must be on
 * the PATH.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>

#include "support/fixtures.h"

// The test's own environment, handed to posix_spawnp so the child `sleep` is found on the same
// PATH.
extern char** environ;

namespace tallowen {
namespace {

// Whether another process could take the lock now (util-linux flock).
bool another_process_can_lock(const std::filesystem::path& file) {
    // With --nonblock, flock exits at once with a nonzero status when the file is already locked,
    // instead of waiting; it runs `true` and exits 0 only if it got the lock.
    std::string command = "flock --nonblock --exclusive '" + file.string() + "' true";
    return std::system(command.c_str()) == 0;
}

TEST(InstanceLock, OnlyOneHolderAtATimeAcrossProcesses) {
    testing::TempDir dir;
    auto file = dir / "tallowen.lock";
    {
        auto first = InstanceLock::take(file);
        ASSERT_TRUE(first) << first.error();
        // Masking with 0777 keeps only the permission bits; 0600 means the file is readable and
        // writable by its owner alone.
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // A second take while `first` is alive fails even within the same process, and the error
        // must say "already running".
        auto second = InstanceLock::take(file);
        ASSERT_FALSE(second);
        EXPECT_NE(second.error().find("already running"), std::string::npos) << second.error();
        EXPECT_FALSE(another_process_can_lock(file));
    }
    // `first` was destroyed at the closing brace, so another process and a new take may now lock
    // the file.
    EXPECT_TRUE(another_process_can_lock(file));
    EXPECT_TRUE(InstanceLock::take(file));
}

TEST(InstanceLock, AProgramStartedMeanwhileDoesNotKeepTheLock) {
    testing::TempDir dir;
    auto file = dir / "tallowen.lock";
    pid_t child = -1;
    {
        auto lock = InstanceLock::take(file);
        ASSERT_TRUE(lock);
        // Like a browser started from a link: it outlives our lock.
        const char* argv[] = {"sleep", "30", nullptr};
        // The `sleep 30` child is still running when `lock` is destroyed; if it kept the lock, the
        // take below would fail.
        ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    }
    // It is killed and reaped afterwards so no child outlives the test.
    EXPECT_TRUE(InstanceLock::take(file));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(InstanceLock, ASymbolicLinkIsNotFollowed) {
    testing::TempDir dir;
    testing::write_file(dir / "target", "keep");
    std::filesystem::create_symlink(dir / "target", dir / "tallowen.lock");
    // The link points to an existing file, yet take must fail rather than lock or change it.
    EXPECT_FALSE(InstanceLock::take(dir / "tallowen.lock"));
}

}  // namespace
}  // namespace tallowen
