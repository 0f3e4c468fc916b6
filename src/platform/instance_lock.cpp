#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tallowen {

std::expected<std::unique_ptr<InstanceLock>, std::string> InstanceLock::take(const std::filesystem::path& file) {
    // Close-on-exec: a program started from here (a browser, a file manager)
    // must not keep the lock alive after we end.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(file.string() + ": " + std::generic_category().message(errno));
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return std::unexpected("another Tallowen is already running for this user (" + file.string() + " is locked)");
        return std::unexpected(file.string() + ": " + std::generic_category().message(error));
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

InstanceLock::~InstanceLock() { ::close(fd_); }

}  // namespace tallowen
