#pragma once
// The program's own files in the per-user folder: config.json, queue.json
// and rating.json. One of them is read and written only as a regular file,
// standing in the folder or at the end of its links. Anything else found
// under its name (a FIFO, a device, a folder, a link that leads nowhere or
// round in a loop) is set aside under a new name, never opened for reading
// and never written through, and a fresh file is made in the folder.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tallowen {

// true: a regular file stands under the name, or at the end of its links;
// false: nothing does, not even a link. Otherwise why what stands there is
// none of ours, in English. Looks, never opens.
[[nodiscard]] std::expected<bool, std::string> state_file_present(const std::filesystem::path& path);

// Renames the entry itself (a link, not what it leads to) to
// "<name>.unreadable-<milliseconds>" beside it, and says so on standard
// error with `reason`, so that the user finds what was there. Answers
// whether it went.
bool set_aside(const std::filesystem::path& path, std::string_view reason);

// write_file_atomic with mode 0600, after setting aside whatever stands
// under the name that is not a regular file.
[[nodiscard]] std::expected<void, std::error_code> write_state_file(const std::filesystem::path& path,
                                                                    std::string_view bytes);

}  // namespace tallowen
