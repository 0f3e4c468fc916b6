/*
 * Answers whether the vault already holds a note for a video or for a caption file, and resolves
 * the paths used to open or reveal one. find_video_note and find_caption_file_note each pass
 * newest_matching a test on the front-matter block. newest_matching reads the beginning of every
 * note on several threads and keeps the notes that carry the tool line, pass the test and read
 * whole. Of those it picks the one modified last. find_filed_note loads the configuration and
 * sends a "file:" link or a video link to one of the two finders; filed_note and
 * filed_note_to_open build on it, while note_to_reveal works from a stored path alone.
 */
#include "notes/filed_notes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "captions/video_id.h"
#include "core/config.h"
#include "core/file_heads.h"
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
// one the folder lists first. Every note's front matter is read, on several
// threads, and only a note that matches is looked at for its time and read
// whole: almost every note costs one read of its beginning.
std::optional<std::filesystem::path> newest_matching(std::string_view vault, const Matches& matches) {
    // If the vault folder does not check out, the answer is no note; the scan never creates
    // anything.
    auto folder = check_vault_dir(vault);
    if (!folder) return std::nullopt;
    const VaultFolder open_folder(*folder);
    const std::vector<std::string> names = open_folder.note_names();
    // There is one slot per name, and only the call for that index writes it; an empty slot means
    // no match.
    std::vector<std::optional<std::int64_t>> matched(names.size());
    visit_in_order(
        names.size(), FILED_NOTE_READ_CHUNK, FILED_NOTE_READS_PER_THREAD,
        [&] {
            // Each thread reads the beginnings of a batch of notes at once.
            return [&, heads = std::make_unique<FileHeads>(open_folder.fd(), NOTE_HEAD_READ),
                    batch_start = names.size(), batch_end = names.size()](std::size_t i) mutable {
                // The index is outside the loaded batch, so the read runs from i to the least of
                // the list's end, the end of i's chunk and i + BATCH; with 100 names and i = 40
                // the chunk bound is (40/32+1)*32 = 64.
                if (i < batch_start || i >= batch_end) {
                    // As far as the hand-out this note is part of goes.
                    batch_start = i;
                    batch_end = std::min({names.size(), (i / FILED_NOTE_READ_CHUNK + 1) * FILED_NOTE_READ_CHUNK,
                                          i + FileHeads::BATCH});
                    heads->read(std::span(names).subspan(i, batch_end - i));
                }
                // A head may be missing; NoteReader is then built from the folder and the name
                // alone.
                const auto head = heads->head(i - batch_start);
                NoteReader note = head ? NoteReader(open_folder, names[i], *head) : NoteReader(open_folder, names[i]);
                auto block = note.front_matter();
                // The cheap tests come first: the front matter, the tool line, then the caller's
                // test; only a note that passes all three is read whole.
                if (!block || !has_trimmed_line(*block, TOOL_LINE) || !matches(*block)) return;
                // A note that is not UTF-8 throughout is no note of ours.
                if (note.whole()) matched[i] = note.modified_ns();
            };
        },
        [](std::size_t) { return true; });
    std::optional<std::size_t> newest;
    // The comparison is strict, so on equal times the earlier index stays, and ties go to the note
    // listed first.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (matched[i] && (!newest || *matched[i] > *matched[*newest])) newest = i;
    if (!newest) return std::nullopt;
    return *folder / names[*newest];
}

bool names_video(std::string_view block, std::string_view id) {
    // Any "source:" line whose trimmed value parses to `id` counts, so a full watch link matches
    // the bare id it carries.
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
    // A captions note carries CAPTIONS_LINE, so `captions` chooses between captions notes and
    // distilled ones for the same video.
    return newest_matching(vault, [&](std::string_view block) {
        return has_trimmed_line(block, CAPTIONS_LINE) == captions && names_video(block, id);
    });
}

std::optional<std::filesystem::path> find_caption_file_note(std::string_view vault, std::string_view name) {
    // A line counts only if it equals this text once its trailing space is trimmed, so the name
    // must quote exactly as it was filed.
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
    // "file:talk.srt" looks for the line source_file: followed by the quoted "talk.srt".
    if (url.starts_with(FILE_PREFIX)) return find_caption_file_note(config->vault_dir, url.substr(FILE_PREFIX.size()));
    auto id = parse_video_id(url);
    // A link with no video id finds nothing, which is not an error.
    if (!id) return std::nullopt;
    return find_video_note(config->vault_dir, *id, captions);
}

std::optional<std::string> filed_note(std::string_view url, bool captions) {
    auto found = find_filed_note(url, captions);
    // A configuration error and a missing note both give nothing.
    if (!found || !*found) return std::nullopt;
    const std::filesystem::path name = (*found)->filename();
    if (name.empty()) return std::nullopt;
    // The file name's bytes need not be UTF-8; repair_utf8 makes them fit to show as text.
    return repair_utf8(name.native());
}

std::expected<std::filesystem::path, std::string> filed_note_to_open(std::string_view url, bool captions) {
    auto found = find_filed_note(url, captions);
    if (!found) return std::unexpected(found.error().to_string());
    if (!*found) return std::unexpected(KeyedText("err.lib.row_has_no_note").to_string());
    // The note may have gone between the scan and this check; the error is then the system's own
    // text from stat.
    if (auto error = lookup_error(**found); !error.empty()) return std::unexpected(error);
    return **found;
}

std::expected<std::filesystem::path, std::string> note_to_reveal(const std::optional<std::string>& note_path) {
    if (!note_path) return std::unexpected(KeyedText("err.lib.row_has_no_note").to_string());
    const std::filesystem::path path(*note_path);
    struct stat info {};
    // lstat makes a dangling symlink count as present; canonical then fails on it and gives the
    // system's text instead.
    if (::lstat(path.c_str(), &info) != 0)
        return std::unexpected(KeyedText("err.lib.note_gone").with_arg("path", *note_path).to_string());
    std::error_code error;
    std::filesystem::path full = std::filesystem::canonical(path, error);
    if (error) return std::unexpected(error.message());
    return full;
}

}  // namespace tallowen
