// Whatever stands under the name of config.json, queue.json or rating.json
// that is not a regular file of ours is never written through: what a link
// leads to, a FIFO, a device node keep their inode and their bytes, and a
// fresh file is made in the per-user folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "core/config.h"
#include "core/rating.h"
#include "queue/queue.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

namespace fs = std::filesystem;

// An entry as the test finds it again: its inode and what it holds.
struct Entry {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t type = 0;
    std::string content;  // a regular file's bytes, a link's text

    bool operator==(const Entry&) const = default;
};

std::optional<Entry> entry_at(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    Entry entry{info.st_dev, info.st_ino, info.st_mode & S_IFMT, {}};
    if (S_ISREG(info.st_mode)) entry.content = testing::read_file(path);
    if (S_ISLNK(info.st_mode)) entry.content = fs::read_symlink(path).string();
    if (S_ISCHR(info.st_mode)) entry.content = std::to_string(info.st_rdev);
    return entry;
}

// The entry with that inode in any of the folders, wherever it was moved to.
std::optional<Entry> find_again(const Entry& before, const std::vector<fs::path>& folders) {
    for (const auto& folder : folders)
        for (const auto& item : fs::directory_iterator(folder))
            if (auto entry = entry_at(item.path()); entry && entry->device == before.device && entry->inode == before.inode)
                return entry;
    return std::nullopt;
}

struct OddFile {
    const char* what;
    // Puts the odd thing under `state`; answers the entry that must stay as
    // it is, or nothing when this machine does not allow making it.
    std::function<std::optional<fs::path>(const fs::path& state, const fs::path& outside)> make;
    // A path the program must not create.
    std::function<fs::path(const fs::path& outside)> never_made = {};
};

const std::vector<OddFile> ODD_FILES = {
    {"a link to a regular file that is not ours",
     [](const fs::path& state, const fs::path& outside) -> std::optional<fs::path> {
         testing::write_file(outside / "notes.txt", "my own notes, not JSON\n");
         fs::create_symlink(outside / "notes.txt", state);
         return outside / "notes.txt";
     }},
    {"a FIFO",
     [](const fs::path& state, const fs::path&) -> std::optional<fs::path> {
         if (::mkfifo(state.c_str(), 0600) != 0) return std::nullopt;
         return state;
     }},
    {"a device node",
     [](const fs::path& state, const fs::path&) -> std::optional<fs::path> {
         // The null device's numbers, made in the test's own folder; only root may.
         if (::mknod(state.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) return std::nullopt;
         return state;
     }},
    {"a link that leads nowhere",
     [](const fs::path& state, const fs::path& outside) -> std::optional<fs::path> {
         fs::create_symlink(outside / "later.json", state);
         return state;
     },
     [](const fs::path& outside) { return outside / "later.json"; }},
    {"a link loop",
     [](const fs::path& state, const fs::path& outside) -> std::optional<fs::path> {
         fs::create_symlink(outside / "round", state);
         fs::create_symlink(state, outside / "round");
         return outside / "round";
     }},
};

struct StateFile {
    const char* name;
    // Reads the file as the program does and saves a change; answers what
    // the caller would have been told.
    std::function<std::expected<void, std::string>()> use;
    // Whether the file now under the name holds that change.
    std::function<bool()> holds_change;
};

const std::vector<StateFile> STATE_FILES = {
    {"config.json",
     [] {
         auto saved = rewrite_config([](AppConfig& config) -> std::expected<void, KeyedText> {
             config.tour_seen = true;
             return {};
         });
         if (!saved) return std::expected<void, std::string>(std::unexpected(saved.error().to_string()));
         return std::expected<void, std::string>();
     },
     [] {
         auto config = peek_config();
         return config && config->tour_seen;
     }},
    {"queue.json",
     [] {
         Queue queue(Queue::load_rows());
         auto pushed = queue.push(new_queue_item("a", "dQw4w9WgXcQ", std::nullopt, std::nullopt, 5));
         if (!pushed) return std::expected<void, std::string>(std::unexpected(pushed.error().to_string()));
         return std::expected<void, std::string>();
     },
     [] {
         auto rows = Queue::load_rows();
         return rows.size() == 1 && rows[0].id == "a";
     }},
    {"rating.json",
     [] {
         record_filed_note(5000);
         return std::expected<void, std::string>();
     },
     [] { return load_rating_log().filed == std::vector<std::int64_t>{5}; }},
};

TEST(StateFiles, WhatIsNotARegularFileOfOursIsNeverWrittenThrough) {
    for (const StateFile& file : STATE_FILES) {
        for (const OddFile& odd : ODD_FILES) {
            SCOPED_TRACE(std::string(file.name) + " as " + odd.what);
            testing::TempDir home, outside;
            testing::ScopedEnv env{"TALLOWEN_HOME", home.path().string()};
            const fs::path state = home / file.name;
            auto kept_path = odd.make(state, outside.path());
            if (!kept_path) {
                std::printf("skipped: %s cannot be made here (%s)\n", odd.what, std::strerror(errno));
                continue;
            }
            const Entry before = entry_at(*kept_path).value();

            ::testing::internal::CaptureStderr();
            auto used = file.use();
            const std::string said = ::testing::internal::GetCapturedStderr();

            // What the odd entry was, or led to, is there as it was.
            auto after = find_again(before, {home.path(), outside.path()});
            ASSERT_TRUE(after.has_value());
            EXPECT_EQ(*after, before);
            if (odd.never_made) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(odd.never_made(outside.path()))));
            }

            const bool not_json = std::string_view(odd.what).starts_with("a link to a regular file");
            if (file.name == std::string("config.json") && not_json) {
                // Settings the user may mend by hand are never replaced: every
                // load says what is wrong until then.
                ASSERT_FALSE(used);
                EXPECT_EQ(parse_keyed(used.error()).value_or(KeyedText("")).key(), "err.config.not_json");
                EXPECT_TRUE(fs::is_symlink(state));
                continue;
            }
            // Set aside under a name that says so, and begun afresh in the folder.
            ASSERT_TRUE(used) << used.error();
            EXPECT_NE(said.find(std::string("tallowen: ") + file.name + " could not be read and was kept as " +
                                file.name + ".unreadable-"),
                      std::string::npos)
                << said;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state)));
            EXPECT_TRUE(file.holds_change());
        }
    }
}

TEST(StateFiles, ALinkToOneOfOurFilesIsStillFollowed) {
    for (const StateFile& file : STATE_FILES) {
        SCOPED_TRACE(file.name);
        testing::TempDir home, outside;
        testing::ScopedEnv env{"TALLOWEN_HOME", home.path().string()};
        // The file made in the folder, then moved elsewhere and linked, as a
        // user who keeps settings in a synced folder does.
        ASSERT_TRUE(file.use());
        fs::rename(home / file.name, outside / file.name);
        fs::create_symlink(outside / file.name, home / file.name);
        ASSERT_TRUE(file.use());
        EXPECT_TRUE(fs::is_symlink(home / file.name));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(outside / file.name)));
        EXPECT_EQ(testing::names_in(home.path()), std::set<std::string>{file.name});
    }
}

}  // namespace
}  // namespace tallowen
