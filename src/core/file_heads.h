#pragma once
// The beginnings of many files of one folder, read a batch at a time. Each
// file costs an open, a read and a close, and on a virtual machine the
// system calls themselves are most of that: where the kernel offers
// io_uring with descriptors it keeps for itself, a whole batch goes in one
// call; elsewhere the files are read one after another. Either way the
// answers are those of opening each file with O_NOFOLLOW and reading once.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowen {

class FileHeads {
public:
    // Files read per batch, at most.
    static constexpr std::size_t BATCH = 32;

    enum class Way { batched_where_offered, one_by_one };

    // Heads of files named relative to `folder_fd`, at most `head_size`
    // bytes each. The folder descriptor stays the caller's.
    FileHeads(int folder_fd, std::size_t head_size, Way way = Way::batched_where_offered);
    FileHeads(const FileHeads&) = delete;
    FileHeads& operator=(const FileHeads&) = delete;
    ~FileHeads();

    // Reads the beginning of each named file (at most BATCH of them): one
    // read from its start, which may stop short of head_size before the
    // file's end. The names must last until the call returns.
    void read(std::span<const std::string> names);
    // What the last read() gave for its i-th name, or nothing when the file
    // could not be opened or read (a link, a folder, gone, refused).
    [[nodiscard]] std::optional<std::string_view> head(std::size_t i) const;
    // Whether the batches go through io_uring.
    [[nodiscard]] bool batched() const { return ring_ != nullptr; }

private:
    struct Ring;
    void read_one_by_one(std::span<const std::string> names);
    void read_plainly(std::size_t i, const std::string& name, char* into);

    int folder_fd_;
    std::size_t head_size_;
    std::vector<long> got_;     // bytes read per head, or -1
    std::unique_ptr<Ring> ring_;
    std::vector<char> plain_;   // heads read one by one, head_size_ apart
    char* heads_ = nullptr;  // where the last read put its heads
};

}  // namespace tallowen
