/*
 * Forks a child that enters a mount namespace of its own (and, when that is refused, also a user
 * namespace mapped to the caller's ids), makes every mount in it private and runs the test's body
 * there. The child sends back one status byte and text through a pipe, which the parent reads to
 * the end before reaping it. The mount helpers are called from that body: a size-limited tmpfs, a
 * read-only bind mount of a folder over itself that keeps its other flags, and filling a folder
 * until ENOSPC.
 */
#include "support/private_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace tallowen::testing {
namespace {

// Reads errno when called, so it must come straight after the failing system call.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::system_category(), what); }

void write_proc(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail(path);
    // A short write counts as a failure, because a proc map file takes its whole line in one
    // write.
    bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!whole) fail(path);
}

// A mount namespace of its own; without the right to make one (not root, or
// a container that withholds it), root in a user namespace of its own too,
// mapped to the caller's ids.
bool enter_namespaces() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // Root tries a plain mount namespace first; if that is refused, it falls through to the
    // user-namespace path like any other caller.
    if (uid == 0 && ::unshare(CLONE_NEWNS) == 0) return true;
    // On failure errno still holds unshare's error, which run_child puts in its 'u' answer.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // An unprivileged process may write gid_map only after setgroups is denied. Each map makes
    // just the caller's id root inside the namespace.
    write_proc("/proc/self/setgroups", "deny");
    write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    return true;
}

void write_all_to(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero write or any error other than EINTR stops quietly, and the parent then gets a
        // cut-short answer.
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// The child's answer on the pipe: one status byte ('u' no namespace, 'f'
// failed, 'o' finished), then the text.
[[noreturn]] void run_child(int out, const std::function<std::string()>& body) {
    std::string answer;
    try {
        if (!enter_namespaces()) {
            answer = "u" + std::string(std::strerror(errno));
        } else {
            // Nothing mounted here may reach the parent's namespace.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("making mounts private");
            // Propagation becomes private before the body runs, so its mounts stay inside; the
            // body's text follows the 'o' byte.
            answer = "o" + body();
        }
    } catch (const std::exception& error) {
        answer = "f" + std::string(error.what());
    } catch (...) {
        answer = "funknown exception";
    }
    // _exit skips the static destructors and atexit handlers inherited from the parent, which
    // would otherwise run a second time in the child.
    write_all_to(out, answer);
    ::_exit(0);
}

}  // namespace

IsolatedRun run_with_private_mounts(const std::function<std::string()>& body) {
    int pipe_ends[2];
    // O_CLOEXEC keeps a program that the body may exec from holding the write end open, which
    // would stop the parent from ever reading end of file.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::system_category(), "pipe");
    const pid_t child = ::fork();
    if (child < 0) throw std::system_error(errno, std::system_category(), "fork");
    if (child == 0) {
        ::close(pipe_ends[0]);
        run_child(pipe_ends[1], body);
    }
    ::close(pipe_ends[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    // waitpid is retried on EINTR; the status is used only in the message for an empty answer.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    IsolatedRun run;
    // An empty answer means the child ended before writing, for example when a signal killed it.
    if (answer.empty()) {
        run.output = "the child died (wait status " + std::to_string(status) + ")";
        return run;
    }
    // 'u' marks the namespace as unavailable; 'f' marks it available but not finished, and its
    // text holds the error.
    run.available = answer[0] != 'u';
    run.finished = answer[0] == 'o';
    run.output = answer.substr(1);
    return run;
}

void mount_small_tmpfs(const std::filesystem::path& folder, std::size_t bytes) {
    // Example: bytes = 65536 gives "size=65536,mode=0700".
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tallowen-test", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) fail("mounting a tmpfs");
}

void make_read_only(const std::filesystem::path& folder) {
    // Binding the folder over itself makes a separate mount whose flags can be changed without
    // touching the one underneath.
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
        fail("bind-mounting " + folder.string());
    // In a user namespace the flags the mount already has must be kept.
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) fail("statvfs");
    // Example: a folder on a mount with nosuid and relatime is remounted with
    // MS_REMOUNT|MS_BIND|MS_RDONLY|MS_NOSUID|MS_RELATIME.
    unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
    if (info.f_flag & ST_NOSUID) flags |= MS_NOSUID;
    if (info.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (info.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
    if (info.f_flag & ST_NOATIME) flags |= MS_NOATIME;
    if (info.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
    if (info.f_flag & ST_RELATIME) flags |= MS_RELATIME;
    if (::mount(nullptr, folder.c_str(), nullptr, flags, nullptr) != 0) fail("remounting read-only");
}

void fill_up(const std::filesystem::path& folder) {
    const std::filesystem::path filler = folder / "filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("creating the filler");
    const std::string block(4096, 'x');
    // Writes 4096-byte blocks until a write fails; EINTR is retried.
    while (true) {
        ssize_t n = ::write(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
    }
    // errno is saved before close, which may change it.
    const int error = errno;
    ::close(fd);
    // Only ENOSPC counts as full; any other error is raised.
    if (error != ENOSPC) {
        errno = error;
        fail("filling " + folder.string());
    }
}

}  // namespace tallowen::testing
