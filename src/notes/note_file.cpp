/*
 * Writes notes under their names without ever replacing a file already there. The text is made
 * UTF-8 and checked for size, then written and synced into a hidden, randomly named temporary file
 * in the target folder. It is then given its name by a hard link, else by a rename that does not
 * replace, else by an exclusive create that writes the text again; the folder is synced
 * afterwards. PendingNote owns the temporary file and unlinks it when it goes, which after a hard
 * link removes only the extra name. file_note tries stem, stem-2 and so on up to
 * NOTE_NAME_ATTEMPTS, while write_note_file claims one exact path.
 */
#include "notes/note_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "core/files.h"
#include "core/text.h"

namespace tallowen {
namespace {

constexpr mode_t NOTE_MODE = 0666;  // narrowed by the umask, like any file the user makes
// After 16 fresh random names that all exist, EEXIST is reported.
constexpr int TEMPORARY_NAME_ATTEMPTS = 16;
// ".tallowen-0123456789abcdef.tmp"
constexpr std::string_view TEMPORARY_PREFIX = ".tallowen-";
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

std::error_code last_error() { return {errno, std::system_category()}; }

// Writes, syncs and closes; the descriptor is closed in every case.
std::expected<void, std::error_code> write_and_sync(int fd, std::string_view bytes) {
    // fsync runs only after a full write and close always runs; a close error is reported only
    // when nothing failed before, so the first error wins.
    auto written = write_all(fd, bytes);
    if (written && ::fsync(fd) != 0) written = std::unexpected(last_error());
    if (::close(fd) != 0 && written) written = std::unexpected(last_error());
    return written;
}

void sync_folder(const std::filesystem::path& folder) {
    // A folder that cannot be opened or synced is ignored, because the note already has its name.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string random_suffix() {
    // Seeded per thread; a forked child that inherits the state retries on EEXIST.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[17];
    // 64 random bits as 16 hex digits; the buffer's 17th byte holds the terminating NUL.
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return suffix;
}

// These errors mean this file system will not make a hard link, so claim falls back; any other
// error, EEXIST among them, is reported.
bool refuses_hard_links(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK || error == EXDEV;
}

bool refuses_noreplace(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// A note's text waiting in a hidden temporary file of the vault folder for
// its name; the temporary file goes when this does.
class PendingNote {
public:
    PendingNote(const PendingNote&) = delete;
    PendingNote& operator=(const PendingNote&) = delete;
    // The moved-from note is left with an empty temporary path, so its destructor unlinks nothing.
    PendingNote(PendingNote&& other) noexcept
        : folder_(std::move(other.folder_)), temporary_(std::exchange(other.temporary_, {})), text_(other.text_),
          how_(other.how_) {}
    ~PendingNote() {
        // After a hard link the same file has two names; this removes only the temporary one.
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
    }

    static std::expected<PendingNote, std::error_code> write(const std::filesystem::path& folder,
                                                             std::string_view text) {
        for (int attempt = 0;; ++attempt) {
            std::filesystem::path temporary =
                folder / (std::string(TEMPORARY_PREFIX) + random_suffix() + std::string(TEMPORARY_SUFFIX));
            int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NOTE_MODE);
            if (fd < 0) {
                // Only a name clash is retried; any other open error is reported at once.
                if (errno == EEXIST && attempt + 1 < TEMPORARY_NAME_ATTEMPTS) continue;
                return std::unexpected(last_error());
            }
            // The note exists before the write, so a failed write still removes the temporary file
            // when the note goes.
            PendingNote note(folder, std::move(temporary), text);
            if (auto written = write_and_sync(fd, text); !written) return std::unexpected(written.error());
            return note;
        }
    }

    // Gives the note `target`; EEXIST when something is there already.
    std::expected<void, std::error_code> claim(const std::filesystem::path& target) {
        while (true) {
            switch (how_) {
            case How::link:
                // link fails with EEXIST when the target exists, so nothing is ever replaced.
                if (::link(temporary_.c_str(), target.c_str()) == 0) return named();
                if (!refuses_hard_links(errno)) return std::unexpected(last_error());
                // The fallback sticks: how_ is kept, so later claims for other names start from
                // rename.
                how_ = How::rename;
                continue;
            case How::rename:
                // The rename moves the file itself, so temporary_ is cleared and the destructor
                // cannot unlink the note.
                if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
                    temporary_.clear();
                    return named();
                }
                if (!refuses_noreplace(errno)) return std::unexpected(last_error());
                how_ = How::exclusive;
                continue;
            case How::exclusive:
                // The exclusive create writes text_ into the target; the temporary file stays and
                // is removed when the note goes.
                return create_exclusive(target);
            }
        }
    }

private:
    // link() and renameat2() are tried first; a file system without either
    // (some network and FUSE mounts) gets a file created only if absent.
    enum class How { link, rename, exclusive };

    PendingNote(std::filesystem::path folder, std::filesystem::path temporary, std::string_view text)
        : folder_(std::move(folder)), temporary_(std::move(temporary)), text_(text) {}

    std::expected<void, std::error_code> named() {
        sync_folder(folder_);
        return {};
    }

    std::expected<void, std::error_code> create_exclusive(const std::filesystem::path& target) {
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NOTE_MODE);
        if (fd < 0) return std::unexpected(last_error());
        if (auto written = write_and_sync(fd, text_); !written) {
            ::unlink(target.c_str());
            return written;
        }
        return named();
    }

    std::filesystem::path folder_;
    std::filesystem::path temporary_;  // empty once renamed away
    std::string_view text_;
    How how_ = How::link;
};

KeyedText write_error(const std::error_code& error) { return KeyedText("err.notes.write").with_arg("error", error); }

// The scans skip a file that is not UTF-8, so a note is always written as
// UTF-8; and one they would not read is not written at all.
std::expected<std::string, KeyedText> note_bytes(std::string_view text) {
    // Text that is not valid UTF-8 is repaired rather than refused.
    std::string bytes = is_valid_utf8(text) ? std::string(text) : repair_utf8(text);
    // The size is checked after the repair, on the bytes that would be written.
    if (bytes.size() > NOTE_SIZE_LIMIT)
        return std::unexpected(write_error(std::make_error_code(std::errc::file_too_large)));
    return bytes;
}

}  // namespace

std::filesystem::path note_candidate(const std::filesystem::path& folder, std::string_view stem, unsigned n) {
    std::string name(stem);
    // n = 1 gives "stem.md", n = 3 gives "stem-3.md".
    if (n > 1) name += "-" + std::to_string(n);
    return folder / (name + ".md");
}

std::filesystem::path unique_note_path(const std::filesystem::path& folder, std::string_view stem) {
    for (unsigned n = 1;; ++n) {
        std::filesystem::path candidate = note_candidate(folder, stem, n);
        struct stat info {};
        // A name counts as free only when lstat finds no entry at all, so a dangling symlink
        // counts as taken.
        if (::lstat(candidate.c_str(), &info) != 0) return candidate;
    }
}

std::expected<void, KeyedText> write_note_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::path folder = path.parent_path();
    // A bare file name has an empty parent, so the temporary file goes into the working folder.
    if (folder.empty()) folder = ".";
    auto bytes = note_bytes(text);
    if (!bytes) return std::unexpected(bytes.error());
    auto note = PendingNote::write(folder, *bytes);
    if (!note) return std::unexpected(write_error(note.error()));
    if (auto claimed = note->claim(path); !claimed) return std::unexpected(write_error(claimed.error()));
    return {};
}

std::expected<std::filesystem::path, KeyedText> file_note(const std::filesystem::path& folder, std::string_view stem,
                                                         std::string_view text) {
    auto bytes = note_bytes(text);
    if (!bytes) return std::unexpected(bytes.error());
    auto note = PendingNote::write(folder, *bytes);
    if (!note) return std::unexpected(write_error(note.error()));
    // If "stem.md" is taken and "stem-2.md" is free, the note is filed as "stem-2.md".
    for (unsigned n = 1; n <= NOTE_NAME_ATTEMPTS; ++n) {
        std::filesystem::path candidate = note_candidate(folder, stem, n);
        auto claimed = note->claim(candidate);
        if (claimed) return candidate;
        // Only a taken name moves on to the next one; any other error ends the filing.
        if (claimed.error() != std::errc::file_exists) return std::unexpected(write_error(claimed.error()));
    }
    // Every name tried was taken.
    return std::unexpected(write_error(std::make_error_code(std::errc::file_exists)));
}

std::size_t remove_stale_note_temporaries(const std::filesystem::path& folder) {
    return remove_stale_files(folder, [](std::string_view name) {
        // Only names of the temporary-file form (prefix, random part, suffix) are considered for
        // removal.
        return is_random_name(name, TEMPORARY_PREFIX, TEMPORARY_SUFFIX);
    });
}

}  // namespace tallowen
