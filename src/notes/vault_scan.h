#pragma once
// Reading the vault for the scans (filed notes, search): one level of the
// folder, only regular files named *.md, and of each file its front matter
// first and the rest only when the scan asks for it. Nothing here writes or
// creates anything, and no file is read past NOTE_SIZE_LIMIT, the limit the
// writer keeps to.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/note_file.h"

namespace tallowen {

// Room for the front matter of almost every note, read first; a longer one
// is read on in doubling steps.
inline constexpr std::size_t NOTE_HEAD_READ = 2048;

struct NoteEntry {
    std::string name;             // the file name as the folder lists it
    std::int64_t modified_ns = 0;  // last write, nanoseconds since the epoch
    std::uint64_t size = 0;        // its size when listed
};

// The vault folder held open, so that its notes are listed and opened
// relative to it rather than by walking their whole path each time.
class VaultFolder {
public:
    explicit VaultFolder(const std::filesystem::path& folder);
    VaultFolder(const VaultFolder&) = delete;
    VaultFolder& operator=(const VaultFolder&) = delete;
    ~VaultFolder();

    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    [[nodiscard]] int fd() const { return fd_; }

    // The entries that are regular files (not links, not folders) with the
    // extension exactly "md", in the order the folder lists them; none when
    // the folder cannot be listed. Entries that vanish or cannot be looked
    // at are skipped. The entries are looked at on several threads.
    [[nodiscard]] std::vector<NoteEntry> notes() const;
    // The names of the same entries as the listing gives them, without a
    // look at each: only an entry whose type the listing does not say is
    // looked at. A note read by name is looked at when it is read whole.
    [[nodiscard]] std::vector<std::string> note_names() const;

private:
    int fd_ = -1;
};

[[nodiscard]] std::vector<NoteEntry> list_note_entries(const std::filesystem::path& folder);

// The same entries, newest first; equal times keep the listing's order.
[[nodiscard]] std::vector<NoteEntry> newest_first(std::vector<NoteEntry> entries);

// One note file of a listing, read as far as a scan needs it. Its answers
// are those of a whole-file read: a file that is not valid UTF-8 throughout,
// larger than the limit, or no regular file, is no text. The size the
// listing saw stands in for a second look at the file: it is the end unless
// the file has grown. A note read by name alone is looked at only when more
// than its front matter is asked for.
class NoteReader {
public:
    // What the first read asks for: the whole file, or room enough for
    // the front matter of almost every note.
    enum class FirstRead { whole, front_matter };

    NoteReader(const VaultFolder& folder, const NoteEntry& entry, FirstRead first);
    // Its front matter first, the file not yet looked at.
    NoteReader(const VaultFolder& folder, const std::string& name);
    // Its beginning already read, as one read by name would give it: the
    // file is opened only when more is asked for, and read again from its
    // start. The folder and the name must outlive the reader.
    NoteReader(const VaultFolder& folder, const std::string& name, std::string_view head);
    NoteReader(const NoteReader&) = delete;
    NoteReader& operator=(const NoteReader&) = delete;
    ~NoteReader();

    // The front-matter block, when the file opens with one; read only as
    // far as its end and not yet known to be text: whole() tells. The view
    // lasts until bytes() or whole() reads more.
    [[nodiscard]] std::optional<std::string_view> front_matter();
    // The whole file, not yet known to be text: a scan looks into it before
    // it pays for the check, and takes nothing from it unless whole() agrees.
    [[nodiscard]] std::optional<std::string_view> bytes();
    // The whole text, when it is valid UTF-8.
    [[nodiscard]] std::optional<std::string_view> whole();
    // Bytes read from the disk so far.
    [[nodiscard]] std::size_t bytes_read() const { return text_.size(); }
    // The file's last write, nanoseconds since the epoch, as the file says
    // it now: the listing's for a listed note, else looked at once.
    [[nodiscard]] std::optional<std::int64_t> modified_ns();

private:
    bool open(const VaultFolder& folder, const std::string& name);
    bool opened();
    bool look();
    void read_more(std::size_t at_least);

    int fd_ = -1;
    // Set while a reader given its beginning has not opened the file.
    const VaultFolder* folder_ = nullptr;
    const std::string* name_ = nullptr;
    std::optional<std::uint64_t> listed_size_;
    std::int64_t modified_ns_ = 0;
    bool at_end_ = false;
    bool failed_ = false;
    enum class Checked { not_yet, text, not_text };
    Checked checked_ = Checked::not_yet;
    std::string text_;
    enum class Looked { not_yet, none, found };
    Looked looked_ = Looked::not_yet;
    std::size_t block_start_ = 0;
    std::size_t block_size_ = 0;
};

// True when one of the block's lines, trimmed, equals `line`.
[[nodiscard]] bool has_trimmed_line(std::string_view block, std::string_view line);

}  // namespace tallowen
