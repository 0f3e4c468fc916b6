#include "core/files.h"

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
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::string temporary_name(const std::filesystem::path& path) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return "." + path.filename().string() + "." + suffix + ".tmp";
}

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

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                       mode_t mode) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    std::filesystem::path temporary = folder / temporary_name(path);

    Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!file.valid()) return std::unexpected(last_error());
    auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    };
    // The umask may have narrowed the mode; the file gets exactly `mode`.
    if (::fchmod(file.get(), mode) != 0) return fail(last_error());
    if (auto written = write_all(file.get(), bytes); !written) return fail(written.error());
    if (::fsync(file.get()) != 0) return fail(last_error());
    if (::close(file.release()) != 0) return fail(last_error());
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(last_error());

    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
    return {};
}

std::expected<void, std::error_code> create_folders(const std::filesystem::path& path, mode_t mode) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return {};
    if (auto parent = path.parent_path(); !parent.empty() && parent != path)
        if (auto made = create_folders(parent, mode); !made) return made;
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
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return std::unexpected(std::make_error_code(std::errc::file_too_large));

    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    // The file may grow after fstat: read at most one byte past the limit.
    while (true) {
        if (filled == bytes.size()) {
            if (bytes.size() > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
            bytes.resize(std::min<std::uint64_t>(max_bytes + 1, std::max<std::size_t>(bytes.size() * 2, 4096)));
        }
        ssize_t n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    bytes.resize(filled);
    return bytes;
}

}  // namespace tallowen
