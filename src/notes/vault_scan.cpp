#include "notes/vault_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/parallel.h"
#include "core/text.h"
#include "notes/note_format.h"

namespace tallowen {
namespace {

// Entries looked at per hand-out, and at least per thread.
constexpr std::size_t STAT_CHUNK = 64;
constexpr std::size_t STAT_PER_THREAD = 256;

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

// Calls each(name, type) for the folder's entries named *.md, in the order
// the folder lists them; readdir ends at the end, or where the listing
// cannot go on. The listing owns a descriptor of its own.
template <class Each>
void for_each_md_entry(int folder_fd, Each&& each) {
    if (folder_fd < 0) return;
    const int listing_fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return;
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
        ::close(listing_fd);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (has_md_extension(name)) each(name, entry->d_type);
    }
    ::closedir(listing);
}

}  // namespace

VaultFolder::VaultFolder(const std::filesystem::path& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

VaultFolder::~VaultFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<NoteEntry> VaultFolder::notes() const {
    std::vector<NoteEntry> entries;
    for_each_md_entry(fd_, [&](std::string_view name, unsigned char type) {
        if (type == DT_REG || type == DT_UNKNOWN) entries.push_back({std::string(name)});
    });

    // Looking at each entry is most of a listing's time, and it is spent in
    // the kernel: the entries are looked at on several threads.
    std::vector<unsigned char> kept(entries.size(), 0);
    visit_in_order(
        entries.size(), STAT_CHUNK, STAT_PER_THREAD,
        [&] {
            return [&](std::size_t i) {
                struct stat info {};
                if (::fstatat(fd_, entries[i].name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
                if (!S_ISREG(info.st_mode)) return;
                entries[i].modified_ns =
                    static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
                entries[i].size = static_cast<std::uint64_t>(info.st_size);
                kept[i] = 1;
            };
        },
        [](std::size_t) { return true; });
    std::size_t at = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!kept[i]) continue;
        if (at != i) entries[at] = std::move(entries[i]);
        ++at;
    }
    entries.resize(at);
    return entries;
}

std::vector<std::string> VaultFolder::note_names() const {
    std::vector<std::string> names;
    for_each_md_entry(fd_, [&](std::string_view name, unsigned char type) {
        struct stat info {};
        if (type == DT_UNKNOWN &&
            (::fstatat(fd_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)))
            return;
        if (type == DT_REG || type == DT_UNKNOWN) names.emplace_back(name);
    });
    return names;
}

std::vector<NoteEntry> list_note_entries(const std::filesystem::path& folder) { return VaultFolder(folder).notes(); }

std::vector<NoteEntry> newest_first(std::vector<NoteEntry> entries) {
    std::ranges::stable_sort(entries, [](const NoteEntry& a, const NoteEntry& b) { return a.modified_ns > b.modified_ns; });
    return entries;
}

NoteReader::NoteReader(const VaultFolder& folder, const NoteEntry& entry, FirstRead first)
    : listed_size_(entry.size), modified_ns_(entry.modified_ns) {
    if (entry.size > NOTE_SIZE_LIMIT || !open(folder, entry.name)) {
        failed_ = true;
        return;
    }
    // One byte past the listed size, so that a file that has not changed
    // is read whole, end included, by one read.
    const std::size_t whole = static_cast<std::size_t>(entry.size) + 1;
    read_more(first == FirstRead::whole ? whole : std::min(whole, NOTE_HEAD_READ));
}

NoteReader::NoteReader(const VaultFolder& folder, const std::string& name) {
    if (!open(folder, name)) {
        failed_ = true;
        return;
    }
    read_more(NOTE_HEAD_READ);
}

NoteReader::NoteReader(const VaultFolder& folder, const std::string& name, std::string_view head)
    : folder_(&folder), name_(&name), text_(head) {}

bool NoteReader::opened() {
    if (!name_) return !failed_;
    const std::string& name = *name_;
    name_ = nullptr;
    // What was given is read again, so that every byte comes from the file
    // now opened, and the front matter is looked for afresh in it.
    text_.clear();
    looked_ = Looked::not_yet;
    if (!open(*folder_, name)) failed_ = true;
    return !failed_;
}

bool NoteReader::open(const VaultFolder& folder, const std::string& name) {
    // O_NOFOLLOW: the entry was a regular file when listed and must still be
    // one; anything else put in its place since fails to open or to read.
    fd_ = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    return fd_ >= 0;
}

bool NoteReader::look() {
    if (!opened() || listed_size_) return !failed_;
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > NOTE_SIZE_LIMIT) {
        failed_ = true;
        text_.clear();
        return false;
    }
    listed_size_ = static_cast<std::uint64_t>(info.st_size);
    modified_ns_ = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

std::optional<std::int64_t> NoteReader::modified_ns() {
    if (!look()) return std::nullopt;
    return modified_ns_;
}

NoteReader::~NoteReader() {
    if (fd_ >= 0) ::close(fd_);
}

void NoteReader::read_more(std::size_t want) {
    if (!opened() || at_end_) return;
    const std::size_t start = text_.size();
    want = std::min<std::uint64_t>(std::max<std::size_t>(want, 1), NOTE_SIZE_LIMIT + 1 - start);
    text_.resize(start + want);
    std::size_t filled = start;
    while (filled < text_.size()) {
        const std::size_t asked = text_.size() - filled;
        const ssize_t n = ::read(fd_, text_.data() + filled, asked);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            break;
        }
        filled += static_cast<std::size_t>(n);
        // A read that stops short at or past the listed size has met the
        // end (a file still being written is read as it was then); short of
        // it, the file shrank or the file system reads in pieces: read on.
        // A file not yet looked at has no listed size: a short read is most
        // likely its end, and what it gave is looked into before reading on.
        if (n == 0 || (static_cast<std::size_t>(n) < asked && listed_size_ && filled >= *listed_size_)) {
            at_end_ = true;
            break;
        }
        if (static_cast<std::size_t>(n) < asked && !listed_size_) break;
    }
    text_.resize(filled);
    // A file that grew past the limit while being read is not read at all.
    if (text_.size() > NOTE_SIZE_LIMIT) failed_ = true;
    if (failed_) text_.clear();
}

std::optional<std::string_view> NoteReader::front_matter() {
    while (looked_ == Looked::not_yet) {
        std::string_view block;
        switch (failed_ ? Block::none : front_matter_of_prefix(text_, at_end_, block)) {
        case Block::found:
            block_start_ = static_cast<std::size_t>(block.data() - text_.data());
            block_size_ = block.size();
            looked_ = Looked::found;
            break;
        case Block::none:
            looked_ = Looked::none;
            break;
        case Block::need_more:
            read_more(text_.size());
            break;
        }
    }
    if (looked_ == Looked::none || failed_) return std::nullopt;
    return std::string_view(text_).substr(block_start_, block_size_);
}

std::optional<std::string_view> NoteReader::bytes() {
    // The rest as listed and one byte more, to meet the end; a file that
    // has grown past its listed size is read on in doubling steps.
    if (!look()) return std::nullopt;
    while (!failed_ && !at_end_) {
        const std::size_t listed = static_cast<std::size_t>(*listed_size_);
        read_more(text_.size() <= listed ? listed - text_.size() + 1 : text_.size());
    }
    if (failed_) return std::nullopt;
    return text_;
}

std::optional<std::string_view> NoteReader::whole() {
    if (!bytes()) return std::nullopt;
    if (checked_ == Checked::not_yet) checked_ = is_valid_utf8(text_) ? Checked::text : Checked::not_text;
    if (checked_ == Checked::not_text) return std::nullopt;
    return text_;
}

bool has_trimmed_line(std::string_view block, std::string_view line) {
    for (std::string_view each : front_matter_lines(block))
        if (trim(each) == line) return true;
    return false;
}

}  // namespace tallowen
