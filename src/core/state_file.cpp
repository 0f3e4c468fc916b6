/*
 * Checks what stands under the name of one of the program's own files without opening it, moves
 * anything that is not a regular file out of the way, and writes the file anew. write_state_file
 * ties these together: it asks state_file_present first, and on an error passes that text to
 * set_aside as the reason, then writes with write_file_atomic.
 */
#include "core/state_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "core/files.h"

namespace tallowen {

std::expected<bool, std::string> state_file_present(const std::filesystem::path& path) {
    struct stat info {};
    // lstat looks at the entry itself, so a link is seen as a link rather than as its target; a
    // missing name answers false.
    if (::lstat(path.c_str(), &info) != 0)
        // Any other failure is the read's to report.
        return errno != ENOENT;
    if (!S_ISLNK(info.st_mode)) {
        if (S_ISREG(info.st_mode)) return true;
        return std::unexpected(std::string("not a regular file"));
    }
    // stat follows the whole chain of links, so a loop shows here as an error, ELOOP, reported
    // with its message.
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::unexpected(std::string("a link that leads nowhere"));
        return std::unexpected("a link that cannot be followed: " +
                               std::error_code(errno, std::system_category()).message());
    }
    if (S_ISREG(info.st_mode)) return true;
    return std::unexpected(std::string("a link to something that is not a regular file"));
}

bool set_aside(const std::filesystem::path& path, std::string_view reason) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    auto aside = path;
    // For example, queue.json becomes queue.json.unreadable-1234 when the clock reads 1234
    // milliseconds.
    aside += ".unreadable-" + std::to_string(now.count());
    const std::string name = path.filename().string();
    if (std::rename(path.c_str(), aside.c_str()) == 0) {
        std::fprintf(stderr, "tallowen: %s could not be read and was kept as %s: %.*s\n", name.c_str(),
                     aside.filename().c_str(), int(reason.size()), reason.data());
        return true;
    }
    // The message is taken straight after the failed rename, before another call can change errno.
    const std::string error = std::error_code(errno, std::system_category()).message();
    std::fprintf(stderr, "tallowen: %s could not be read and could not be set aside (%s): %.*s\n", name.c_str(),
                 error.c_str(), int(reason.size()), reason.data());
    return false;
}

std::expected<void, std::error_code> write_state_file(const std::filesystem::path& path, std::string_view bytes) {
    // Both true and false go straight to the write; only an error sets the entry aside first.
    if (auto present = state_file_present(path); !present) set_aside(path, present.error());
    return write_file_atomic(path, bytes, 0600);
}

}  // namespace tallowen
