#pragma once
// One running Tallowen per user, also where no session bus tells a second
// start that the first is there: the running program holds an exclusive
// lock on a file in the per-user folder for as long as it runs. The lock is
// this object; the system releases it when the process ends, however it ends.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tallowen {

class InstanceLock {
public:
    // Takes the lock on `file` (created 0600 when missing) without waiting.
    // The error says that another copy holds it, or why the file failed.
    [[nodiscard]] static std::expected<std::unique_ptr<InstanceLock>, std::string> take(const std::filesystem::path& file);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    InstanceLock(InstanceLock&&) = delete;
    InstanceLock& operator=(InstanceLock&&) = delete;

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace tallowen
