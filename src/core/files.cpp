/*
 * Writes files so that a crash leaves either the old content or the new, whole. It does this by
 * writing a randomly named hidden temporary beside the target, fsyncing it, renaming it over the
 * target and fsyncing the folder. link_target resolves symbolic links first, so the temporary
 * lands beside the real file. remove_stale_temporaries later finds the leftovers of cut-short
 * writes by the same prefix and random-digit shape, and remove_stale_files deletes them once they
 * are old enough. Fd closes descriptors on every early return. The file also creates chains of
 * folders and reads regular files under a size cap that holds even if the file grows while being
 * read.
 */
#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

namespace tallowen {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Closes the descriptor it owns.
class Fd {
public:
    // Takes ownership of the descriptor; a negative value stands for none, and the destructor then
    // closes nothing.
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up so the destructor will not close it. This is used when the result of
    // close must be checked, and when fdopendir takes the descriptor over.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// ".config.json.0123456789abcdef.tmp": hidden, named after the file it will
// replace, and told apart from any other file by its shape.
std::string temporary_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + "."; }
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

// Takes 64 random bits and prints them as 16 zero-padded lower-case hexadecimal digits, so
// is_random_name always sees exactly 16. For config.json this gives ".config.json." followed by 16
// digits and then ".tmp". Each thread seeds its own generator once, so threads share no generator
// state.
std::string temporary_name(const std::filesystem::path& target) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // Sixteen digits plus the terminating NUL.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random()));
    return temporary_prefix(target) + digits + std::string(TEMPORARY_SUFFIX);
}

constexpr int MAX_LINKS = 40;  // as the kernel follows at most

}  // namespace

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<std::filesystem::path, std::error_code> link_target(const std::filesystem::path& path) {
    std::filesystem::path target = path;
    // links counts the links followed so far. The loop returns the first path that is not a link,
    // or that lstat cannot reach. A missing path is returned as it stands, which is how a link
    // that leads nowhere yields the place where the file would be made.
    for (int links = 0;; ++links) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
        // Checked only once the current path is known to be a link: with 40 links already
        // followed, the 41st gives ELOOP.
        if (links == MAX_LINKS) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        std::error_code error;
        std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error) return std::unexpected(error);
        // A relative link is read from the link's own folder, not from the current one. For
        // example, a link a/b pointing to c resolves to a/c.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                       mode_t mode) {
    // The rename replaces the link's target, not the link; and only a
    // regular file: a link followed to a device, a FIFO or a file yet to be
    // made (wherever the link's owner chose) is never written through.
    auto target = link_target(path);
    if (!target) return std::unexpected(target.error());
    // stat here sees the end of the chain. When it exists, it must be a regular file. When it does
    // not exist and no link was followed, a new file is simply made. When it does not exist and a
    // link led there, stat's errno (such as ENOENT) is returned.
    if (struct stat info {}; ::stat(target->c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    } else if (*target != path) {
        return std::unexpected(last_error());
    }
    std::filesystem::path folder = target->parent_path();
    // A bare file name has an empty parent path; "." keeps the temporary in the current folder.
    if (folder.empty()) folder = ".";
    std::filesystem::path temporary = folder / temporary_name(*target);

    // O_EXCL together with O_NOFOLLOW means an existing file or link under the same name is never
    // opened: a clash fails instead of writing into it.
    Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!file.valid()) return std::unexpected(last_error());
    // Every failure after the open removes the temporary, so a failed write leaves nothing behind.
    // The descriptor itself is closed by Fd when file goes out of scope.
    auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    };
    // The umask may have narrowed the mode; the file gets exactly `mode`.
    if (::fchmod(file.get(), mode) != 0) return fail(last_error());
    if (auto written = write_all(file.get(), bytes); !written) return fail(written.error());
    // The data reaches the disk before the rename, so the target's name never points at content
    // that is not yet there.
    if (::fsync(file.get()) != 0) return fail(last_error());
    // Released before closing so that close's own error is seen here, and Fd does not close the
    // descriptor a second time.
    if (::close(file.release()) != 0) return fail(last_error());
    // The temporary sits in the target's folder, so this rename replaces the target in one step.
    if (::rename(temporary.c_str(), target->c_str()) != 0) return fail(last_error());

    // fsync on the folder makes the rename itself durable. Its failure is ignored because the new
    // file is already in place.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
    return {};
}

// The length check comes first, so the slice taken next is exactly the 16 digits. Upper-case
// digits do not match, so only names shaped as temporary_name makes them do.
bool is_random_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
    constexpr std::size_t DIGITS = 16;
    if (name.size() != prefix.size() + DIGITS + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    for (char c : name.substr(prefix.size(), DIGITS))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::size_t remove_stale_files(const std::filesystem::path& folder,
                               const std::function<bool(std::string_view)>& matches, std::chrono::seconds min_age) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return 0;
    // The listing owns a descriptor of its own; `dir` stays for the look-ups.
    Fd listing_fd(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* listing = listing_fd.valid() ? ::fdopendir(listing_fd.get()) : nullptr;
    if (!listing) return 0;
    // From here on the DIR owns the descriptor.
    listing_fd.release();
    using namespace std::chrono;
    // Files last written at or before this moment are removed. With min_age at 60 s, a file
    // written 61 s ago goes and one written 59 s ago stays.
    const auto before = system_clock::now() - min_age;
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (!matches(entry->d_name)) continue;
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW makes a link be judged as itself, so links are never regular files
        // here and are skipped. Names are looked up relative to dir, not by path.
        if (::fstatat(dir.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        const auto written = sys_seconds(seconds(info.st_mtim.tv_sec)) + nanoseconds(info.st_mtim.tv_nsec);
        if (written > before) continue;
        // A failed unlink is not counted and does not stop the scan.
        if (::unlinkat(dir.get(), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}

std::size_t remove_stale_temporaries(const std::filesystem::path& path, std::chrono::seconds min_age) {
    // The same resolution as write_file_atomic, so the folder and prefix match where that function
    // put its temporaries.
    auto target = link_target(path);
    if (!target) return 0;
    std::filesystem::path folder = target->parent_path();
    if (folder.empty()) folder = ".";
    const std::string prefix = temporary_prefix(*target);
    return remove_stale_files(
        folder, [&](std::string_view name) { return is_random_name(name, prefix, TEMPORARY_SUFFIX); }, min_age);
}

// Works from the top down: parents are made first, and a folder that already exists counts as
// success.
std::expected<void, std::error_code> create_folders(const std::filesystem::path& path, mode_t mode) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return {};
    // The check parent != path stops the recursion at the root, whose parent path is itself.
    if (auto parent = path.parent_path(); !parent.empty() && parent != path)
        if (auto made = create_folders(parent, mode); !made) return made;
    // EEXIST is tolerated because another process may have made the folder meanwhile. Something
    // that is not a folder may also stand there, and the check after this catches it.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(last_error());
    if (!std::filesystem::is_directory(path, error)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    return {};
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) return std::unexpected(last_error());
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(last_error());
    // The type is checked on the opened descriptor itself, so what is read is what was checked.
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // A file already known to be too large is refused before anything is read.
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return std::unexpected(std::make_error_code(std::errc::file_too_large));

    std::string bytes;
    // The buffer starts at the size fstat reported, which may be 0 for an empty file or for one
    // whose size the system does not report.
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    // The file may grow after fstat: read at most one byte past the limit.
    while (true) {
        // Once the buffer is full, it grows by doubling, to at least 4096 bytes and to at most
        // max_bytes + 1. With st_size 0 and max_bytes 10000, the sizes go 4096, 8192, then 10001.
        // If 10001 bytes fill it, the next pass gives EFBIG before reading again.
        if (filled == bytes.size()) {
            if (bytes.size() > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
            bytes.resize(std::min<std::uint64_t>(max_bytes + 1, std::max<std::size_t>(bytes.size() * 2, 4096)));
        }
        ssize_t n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        // A read of zero bytes means the end of the file.
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    bytes.resize(filled);
    return bytes;
}

}  // namespace tallowen
