#include "core/file_heads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace tallowen {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t HEAD = 64;

// Every kind of entry a batch may name, and what one open with O_NOFOLLOW
// and one read of HEAD bytes gives for it.
struct Entry {
    std::string name;
    std::optional<std::string> head;
};

std::vector<Entry> make_entries(const fs::path& folder) {
    const std::string long_text = std::string(HEAD, 'a') + "past the head";
    std::vector<Entry> entries = {
        {"empty.md", ""},
        {"short.md", "---\nshort"},
        {"exact.md", std::string(HEAD, 'x')},
        {"one-more.md", std::string(HEAD, 'y')},
        {"long.md", std::string(HEAD, 'a')},
        {"unreadable.md", std::nullopt},
        {"link.md", std::nullopt},
        {"dangling.md", std::nullopt},
        {"folder.md", std::nullopt},
        {"missing.md", std::nullopt},
        {"utf8-cut.md", std::string(HEAD - 1, 'u') + "\xC3"},
        {"cold.md", std::string(HEAD, 'c')},
    };
    testing::write_file(folder / "empty.md", "");
    testing::write_file(folder / "short.md", "---\nshort");
    testing::write_file(folder / "exact.md", std::string(HEAD, 'x'));
    testing::write_file(folder / "one-more.md", std::string(HEAD, 'y') + "z");
    testing::write_file(folder / "long.md", long_text);
    testing::write_file(folder / "unreadable.md", "secret");
    ::chmod((folder / "unreadable.md").c_str(), 0);
    // Root reads a file without permissions all the same.
    if (::access((folder / "unreadable.md").c_str(), R_OK) == 0) entries[5].head = "secret";
    fs::create_symlink(folder / "long.md", folder / "link.md");
    fs::create_symlink(folder / "nowhere.md", folder / "dangling.md");
    fs::create_directory(folder / "folder.md");
    testing::write_file(folder / "utf8-cut.md", std::string(HEAD - 1, 'u') + "\xC3\xA9");
    testing::write_file(folder / "cold.md", std::string(3 * HEAD, 'c'));
    return entries;
}

// Drops the file's pages from memory, so that reading it has to wait for the disk.
void evict(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fdatasync(fd), 0);
    EXPECT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    ::close(fd);
}

std::vector<std::optional<std::string>> heads_of(FileHeads& heads, std::span<const std::string> names) {
    heads.read(names);
    std::vector<std::optional<std::string>> got;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto head = heads.head(i);
        got.push_back(head ? std::optional<std::string>(*head) : std::nullopt);
    }
    return got;
}

// Batched or one by one, each entry's head is that of one plain open and read.
TEST(FileHeads, EveryKindOfEntryGivesWhatOneOpenAndReadGive) {
    testing::TempDir dir;
    const std::vector<Entry> entries = make_entries(dir.path());
    std::vector<std::string> names;
    for (const Entry& entry : entries) names.push_back(entry.name);
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (auto way : {FileHeads::Way::batched_where_offered, FileHeads::Way::one_by_one}) {
        FileHeads heads(folder, HEAD, way);
        // The same reader twice over: the slots of the first batch are free again.
        for (int round = 0; round < 2; ++round) {
            evict(dir / "cold.md");
            const auto got = heads_of(heads, names);
            for (std::size_t i = 0; i < entries.size(); ++i)
                EXPECT_EQ(got[i], entries[i].head) << entries[i].name << " round " << round << " batched "
                                                   << heads.batched();
        }
    }
    ::close(folder);
}

// Batches of every size up to the most, each file read into its own place,
// and names past the most left unread.
TEST(FileHeads, BatchesOfAnySizeKeepEachFileInItsPlace) {
    testing::TempDir dir;
    std::vector<std::string> names;
    for (std::size_t n = 0; n < FileHeads::BATCH + 3; ++n) {
        names.push_back("n" + std::to_string(n) + ".md");
        if (n % 5 != 3) testing::write_file(dir / names.back(), "note " + std::to_string(n) + std::string(n, '.'));
    }
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    FileHeads batched(folder, HEAD);
    FileHeads plain(folder, HEAD, FileHeads::Way::one_by_one);
    for (std::size_t size : {std::size_t{1}, std::size_t{7}, FileHeads::BATCH, FileHeads::BATCH + 3}) {
        const std::span<const std::string> batch(names.data(), size);
        const auto got = heads_of(batched, batch);
        EXPECT_EQ(got, heads_of(plain, batch)) << size;
        for (std::size_t n = 0; n < std::min(size, FileHeads::BATCH); ++n) {
            if (n % 5 == 3)
                EXPECT_FALSE(got[n]) << n;
            else
                EXPECT_EQ(got[n], ("note " + std::to_string(n) + std::string(n, '.')).substr(0, HEAD)) << n;
        }
        for (std::size_t n = FileHeads::BATCH; n < size; ++n) EXPECT_FALSE(got[n]) << n;
    }
    ::close(folder);
}

}  // namespace
}  // namespace tallowen
