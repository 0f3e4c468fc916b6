#include "core/opened.h"

#include "core/file_text.h"
#include "core/files.h"
#include "core/text.h"

namespace tallowen {

OrderedJson to_json(const OpenedFile& file) {
    return OrderedJson{{"name", file.name}, {"text", file.text}, {"readable", file.readable}};
}

void Opened::add(std::span<const std::filesystem::path> paths) {
    std::lock_guard lock(lock_);
    paths_.insert(paths_.end(), paths.begin(), paths.end());
}

std::vector<std::filesystem::path> Opened::take() {
    std::lock_guard lock(lock_);
    return std::exchange(paths_, {});
}

bool is_caption_file(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    // No extension: no dot, only a leading dot (".srt"), or "..".
    if (dot == std::string::npos || dot == 0 || name == "..") return false;
    std::string extension = ascii_lower(std::string_view(name).substr(dot + 1));
    return extension == "srt" || extension == "txt" || extension == "vtt";
}

std::vector<std::filesystem::path> opened_files_from_args(std::span<const std::string> arguments) {
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (is_caption_file(arguments[i])) paths.emplace_back(arguments[i]);
    return paths;
}

OpenedFile read_opened_file(const std::filesystem::path& path) {
    OpenedFile file;
    std::string name = path.filename().string();
    bool has_name = !name.empty() && name != "." && name != "..";
    file.name = repair_utf8(has_name ? name : path.string());
    // Only a regular file is read, and never past the limit: a FIFO or a link
    // to a device is unreadable at once instead of a hang.
    if (auto bytes = read_regular_file(path, OPENED_FILE_LIMIT)) {
        file.text = decode_file_text(*bytes);
        file.readable = true;
    }
    return file;
}

std::vector<OpenedFile> take_opened_files(Opened& opened) {
    std::vector<OpenedFile> files;
    for (const auto& path : opened.take()) files.push_back(read_opened_file(path));
    return files;
}

}  // namespace tallowen
