#pragma once
// Files that must not be lost, and files read from outside.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tallowen {

// Writes `bytes` to a new temporary file beside `path`, fsyncs it, renames it
// over `path` and fsyncs the folder: a reader sees the old file or the new
// one, whole, even if the process dies half way.
[[nodiscard]] std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                                     std::string_view bytes, mode_t mode);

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
