#include "notes/filed_notes.h"

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "captions/video_id.h"
#include "core/config.h"
#include "core/parallel.h"
#include "core/text.h"
#include "notes/note_format.h"
#include "notes/vault_path.h"
#include "notes/vault_scan.h"

namespace tallowen {
namespace {

constexpr std::string_view FILE_PREFIX = "file:";
constexpr std::string_view SOURCE_KEY = "source:";

using Matches = std::function<bool(std::string_view block)>;

// The newest note of this tool whose front matter `matches`; ties go to the
// one the folder lists first. The notes are visited newest first, on several
// threads, and only their front matter is read; the first match in that
// order wins, and the notes after it are no longer handed out.
std::optional<std::filesystem::path> newest_matching(std::string_view vault, const Matches& matches) {
    auto folder = check_vault_dir(vault);
    if (!folder) return std::nullopt;
    const VaultFolder open_folder(*folder);
    const std::vector<NoteEntry> entries = newest_first(open_folder.notes());
    std::vector<unsigned char> matched(entries.size(), 0);
    std::optional<std::size_t> first;
    visit_in_order(
        entries.size(), FILED_NOTE_READ_CHUNK, FILED_NOTE_READS_PER_THREAD,
        [&] {
            return [&](std::size_t i) {
                NoteReader note(open_folder, entries[i], NoteReader::FirstRead::front_matter);
                auto block = note.front_matter();
                if (!block || !has_trimmed_line(*block, TOOL_LINE) || !matches(*block)) return;
                // A note that is not UTF-8 throughout is no note of ours.
                matched[i] = note.whole().has_value();
            };
        },
        [&](std::size_t i) {
            if (matched[i]) first = i;
            return !first;
        });
    if (!first) return std::nullopt;
    return *folder / entries[*first].name;
}

bool names_video(std::string_view block, std::string_view id) {
    for (std::string_view line : front_matter_lines(block)) {
        if (!line.starts_with(SOURCE_KEY)) continue;
        if (parse_video_id(trim(line.substr(SOURCE_KEY.size()))) == id) return true;
    }
    return false;
}

// The system's description of a failed lookup.
std::string lookup_error(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return {};
    return std::error_code(errno, std::system_category()).message();
}

}  // namespace

std::optional<std::filesystem::path> find_video_note(std::string_view vault, std::string_view id, bool captions) {
    return newest_matching(vault, [&](std::string_view block) {
        return has_trimmed_line(block, CAPTIONS_LINE) == captions && names_video(block, id);
    });
}

std::optional<std::filesystem::path> find_caption_file_note(std::string_view vault, std::string_view name) {
    const std::string wanted = "source_file: " + quote_value(name);
    return newest_matching(vault, [&](std::string_view block) {
        for (std::string_view line : front_matter_lines(block))
            if (trim_end(line) == wanted) return true;
        return false;
    });
}

std::expected<std::optional<std::filesystem::path>, KeyedText> find_filed_note(std::string_view url, bool captions) {
    auto config = load_config_keeping_key();
    if (!config) return std::unexpected(config.error());
    if (url.starts_with(FILE_PREFIX)) return find_caption_file_note(config->vault_dir, url.substr(FILE_PREFIX.size()));
    auto id = parse_video_id(url);
    if (!id) return std::nullopt;
    return find_video_note(config->vault_dir, *id, captions);
}

std::optional<std::string> filed_note(std::string_view url, bool captions) {
    auto found = find_filed_note(url, captions);
    if (!found || !*found) return std::nullopt;
    const std::filesystem::path name = (*found)->filename();
    if (name.empty()) return std::nullopt;
    return repair_utf8(name.native());
}

std::expected<std::filesystem::path, std::string> filed_note_to_open(std::string_view url, bool captions) {
    auto found = find_filed_note(url, captions);
    if (!found) return std::unexpected(found.error().to_string());
    if (!*found) return std::unexpected(KeyedText("err.lib.row_has_no_note").to_string());
    if (auto error = lookup_error(**found); !error.empty()) return std::unexpected(error);
    return **found;
}

std::expected<std::filesystem::path, std::string> note_to_reveal(const std::optional<std::string>& note_path) {
    if (!note_path) return std::unexpected(KeyedText("err.lib.row_has_no_note").to_string());
    const std::filesystem::path path(*note_path);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::unexpected(KeyedText("err.lib.note_gone").with_arg("path", *note_path).to_string());
    std::error_code error;
    std::filesystem::path full = std::filesystem::canonical(path, error);
    if (error) return std::unexpected(error.message());
    return full;
}

}  // namespace tallowen
