#pragma once
// Files that must not be lost, and files read from outside.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace tallowen {

// Writes `bytes` to a new temporary file beside `path`, fsyncs it, renames it
// over `path` and fsyncs the folder: a reader sees the old file or the new
// one, whole, even if the process dies half way. When `path` is a symbolic
// link to a regular file, that file is replaced and the link stays. Only a
// regular file is replaced: anything else at `path` or at the end of its
// links gives EINVAL, and a link that leads nowhere ENOENT.
[[nodiscard]] std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                                     std::string_view bytes, mode_t mode);

// The file a write of `path` replaces: `path`, or the end of the symbolic
// links it starts (ELOOP after 40 of them). A link that leads nowhere gives
// the path where the file would be made.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> link_target(const std::filesystem::path& path);

// How old a temporary file must be before start-up takes it for the leftover
// of a write that a crash cut short.
inline constexpr std::chrono::seconds STALE_TEMPORARY_AGE{60};

// Whether `name` is `prefix`, 16 lower-case hexadecimal digits, then `suffix`.
[[nodiscard]] bool is_random_name(std::string_view name, std::string_view prefix, std::string_view suffix);

// Removes from `folder` (not below it) the regular files whose name `matches`
// and that were last written at least `min_age` ago; links, folders and
// everything else stay. Answers how many went.
std::size_t remove_stale_files(const std::filesystem::path& folder,
                               const std::function<bool(std::string_view)>& matches,
                               std::chrono::seconds min_age = STALE_TEMPORARY_AGE);

// Removes the temporary files that write_file_atomic left for `path` when the
// process died mid-write (beside the file a link leads to, where it wrote them).
std::size_t remove_stale_temporaries(const std::filesystem::path& path,
                                     std::chrono::seconds min_age = STALE_TEMPORARY_AGE);

// Writes all the bytes to the descriptor, going on after EINTR.
[[nodiscard]] std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// Creates the folder and its missing parents; folders it creates get `mode`.
[[nodiscard]] std::expected<void, std::error_code> create_folders(const std::filesystem::path& path, mode_t mode);

// Reads a whole regular file (following links). A file larger than
// `max_bytes` gives EFBIG and nothing is read past max_bytes + 1; anything
// that is not a regular file (a FIFO, a device) gives EINVAL without reading.
[[nodiscard]] std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                                            std::uint64_t max_bytes);

}  // namespace tallowen
