#pragma once
// Caption files that reach the program from outside the window: named on the
// command line or handed over by a second start. They wait here until the
// page takes them.

#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/json.h"

namespace tallowen {

// A file larger than this is not read.
inline constexpr std::uint64_t OPENED_FILE_LIMIT = 20971520;

struct OpenedFile {
    std::string name;  // the file name, or the whole path when it has none
    std::string text;  // UTF-8, invalid bytes replaced; "" when unreadable
    bool readable = false;
};

[[nodiscard]] OrderedJson to_json(const OpenedFile& file);

// The paths waiting for the page, in arrival order.
class Opened {
public:
    void add(std::span<const std::filesystem::path> paths);
    // Moves every waiting path out, leaving none.
    [[nodiscard]] std::vector<std::filesystem::path> take();

private:
    std::mutex lock_;
    std::vector<std::filesystem::path> paths_;
};

// .srt, .txt or .vtt, in any letter case. The file need not exist.
[[nodiscard]] bool is_caption_file(const std::filesystem::path& path);
// The caption files among the arguments after the program's own path.
[[nodiscard]] std::vector<std::filesystem::path> opened_files_from_args(std::span<const std::string> arguments);
[[nodiscard]] OpenedFile read_opened_file(const std::filesystem::path& path);

// Body of the command take_opened_files.
[[nodiscard]] std::vector<OpenedFile> take_opened_files(Opened& opened);

}  // namespace tallowen
