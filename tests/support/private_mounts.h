#pragma once
// Runs part of a test in a forked child with a mount namespace of its own,
// where it may mount a small tmpfs or a read-only bind mount without touching
// the machine's mounts: the way to test a full disk or a read-only folder,
// for root too (root ignores folder permissions). Without root, the child
// also takes a user namespace of its own.

#include <filesystem>
#include <functional>
#include <string>

namespace tallowen::testing {

struct IsolatedRun {
    bool available = true;  // false: this machine gives no such namespace (skip)
    bool finished = false;  // the child returned normally
    std::string output;     // what the body returned, or why the child failed
};

// `body` runs in the child and answers the text the test then checks; it
// must not use the test framework's assertions, which the parent never sees.
[[nodiscard]] IsolatedRun run_with_private_mounts(const std::function<std::string()>& body);

// In such a child: a tmpfs of `bytes` over `folder`. Throws on failure.
void mount_small_tmpfs(const std::filesystem::path& folder, std::size_t bytes);
// In such a child: `folder` made read-only in place. Throws on failure.
void make_read_only(const std::filesystem::path& folder);
// Writes into `folder` until the file system answers ENOSPC.
void fill_up(const std::filesystem::path& folder);

}  // namespace tallowen::testing
