#include "notes/vault_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/text.h"
#include "notes/note_format.h"

namespace tallowen {
namespace {

constexpr std::size_t FIRST_READ = 8192;

// "x.md" has the extension md; ".md" is a hidden file without one.
bool has_md_extension(std::string_view name) { return name.size() > 3 && name.ends_with(".md"); }

enum class Block { found, none, need_more };

// The front matter of a note of which `text` is the beginning (the whole
// note when `at_end`), as front_matter() would find it in the whole note.
Block front_matter_of_prefix(std::string_view text, bool at_end, std::string_view& block) {
    constexpr std::string_view OPEN = "---";
    if (text.size() < OPEN.size())
        return at_end || !OPEN.starts_with(text) ? Block::none : Block::need_more;
    if (!text.starts_with(OPEN)) return Block::none;
    std::size_t i = OPEN.size();
    while (i < text.size() && text[i] == '\r') ++i;
    if (i == text.size()) return at_end ? Block::none : Block::need_more;
    if (text[i] != '\n') return Block::none;
    std::string_view rest = text.substr(i + 1);
    auto close = rest.find("\n---");
    if (close == std::string_view::npos) return at_end ? Block::none : Block::need_more;
    block = rest.substr(0, close);
    return Block::found;
}

}  // namespace

VaultFolder::VaultFolder(const std::filesystem::path& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

VaultFolder::~VaultFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<NoteEntry> VaultFolder::notes() const {
    std::vector<NoteEntry> entries;
    if (fd_ < 0) return entries;
    // The listing owns a descriptor of its own.
    const int listing_fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return entries;
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
        ::close(listing_fd);
        return entries;
    }
    // readdir ends at the end, or where the listing cannot go on.
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (!has_md_extension(name)) continue;
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        struct stat info {};
        if (::fstatat(fd_, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode)) continue;
        entries.push_back({std::string(name), static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                                  info.st_mtim.tv_nsec});
    }
    ::closedir(listing);
    return entries;
}

std::vector<NoteEntry> list_note_entries(const std::filesystem::path& folder) { return VaultFolder(folder).notes(); }

std::vector<NoteEntry> newest_first(std::vector<NoteEntry> entries) {
    std::ranges::stable_sort(entries, [](const NoteEntry& a, const NoteEntry& b) { return a.modified_ns > b.modified_ns; });
    return entries;
}

NoteReader::NoteReader(const VaultFolder& folder, const std::string& name) { open_at(folder.fd(), name.c_str()); }

NoteReader::NoteReader(const std::filesystem::path& folder, const std::string& name) {
    open_at(AT_FDCWD, (folder / name).c_str());
}

void NoteReader::open_at(int folder_fd, const char* name) {
    // O_NOFOLLOW: the entry was a regular file when listed and must still be one.
    fd_ = ::openat(folder_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > NOTE_SIZE_LIMIT) {
        failed_ = true;
        return;
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
}

NoteReader::~NoteReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool NoteReader::read_more(std::size_t at_least) {
    if (failed_ || at_end_) return false;
    const std::size_t start = text_.size();
    std::size_t want = std::max<std::size_t>(at_least, start == 0 ? FIRST_READ : start);
    want = std::min<std::uint64_t>(want, NOTE_SIZE_LIMIT + 1 - start);
    text_.resize(start + want);
    std::size_t filled = start;
    while (filled < text_.size()) {
        ssize_t n = ::read(fd_, text_.data() + filled, text_.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            break;
        }
        if (n == 0) {
            at_end_ = true;
            break;
        }
        filled += static_cast<std::size_t>(n);
        // The size fstat gave is the end (a file still being written is
        // read as it was then), which spares a last read of nothing.
        if (filled == size_ && filled > start) {
            at_end_ = true;
            break;
        }
    }
    text_.resize(filled);
    // A file that grew past the limit while being read is not read at all.
    if (text_.size() > NOTE_SIZE_LIMIT) failed_ = true;
    if (failed_) text_.clear();
    return !failed_ && filled > start;
}

std::optional<std::string_view> NoteReader::front_matter() {
    while (looked_ == Looked::not_yet) {
        std::string_view block;
        switch (failed_ ? Block::none : front_matter_of_prefix(text_, at_end_, block)) {
        case Block::found: {
            block_start_ = static_cast<std::size_t>(block.data() - text_.data());
            block_size_ = block.size();
            // Everything up to the closing "\n---" must be text; whole() checks the rest.
            const std::size_t end = block_start_ + block_size_ + 4;
            if (is_valid_utf8(std::string_view(text_).substr(0, end))) {
                looked_ = Looked::found;
                checked_ = end;
            } else {
                looked_ = Looked::none;
                not_text_ = true;
            }
            break;
        }
        case Block::none:
            looked_ = Looked::none;
            break;
        case Block::need_more:
            read_more(0);
            break;
        }
    }
    if (looked_ == Looked::none || failed_) return std::nullopt;
    return std::string_view(text_).substr(block_start_, block_size_);
}

std::optional<std::string_view> NoteReader::whole() {
    while (!failed_ && !at_end_) read_more(static_cast<std::size_t>(std::max<std::uint64_t>(size_, FIRST_READ)));
    if (failed_ || not_text_) return std::nullopt;
    if (!is_valid_utf8(std::string_view(text_).substr(checked_))) {
        not_text_ = true;
        return std::nullopt;
    }
    checked_ = text_.size();
    return text_;
}

bool has_trimmed_line(std::string_view block, std::string_view line) {
    for (std::string_view each : front_matter_lines(block))
        if (trim(each) == line) return true;
    return false;
}

}  // namespace tallowen
