#pragma once
// A vault of notes for the scan tests: notes of this tool and of others,
// with set modification times, and the awkward entries a real vault holds.

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "notes/note_format.h"
#include "notes/vault_scan.h"
#include "support/fixtures.h"

namespace tallowen::testing {

inline std::filesystem::file_time_type note_time(int second) {
    return std::filesystem::file_time_type(std::chrono::seconds(1700000000 + second));
}

// Writes a note and sets its modification time to `second` seconds past a fixed moment.
inline void put_note(const std::filesystem::path& folder, const std::string& name, const std::string& text,
                     int second) {
    write_file(folder / name, text);
    std::filesystem::last_write_time(folder / name, note_time(second));
}

// That moment as the listing gives it, in nanoseconds since the epoch.
inline std::int64_t note_time_ns(int second) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::file_clock::to_sys(note_time(second)).time_since_epoch())
        .count();
}

inline std::string captions_head(const std::string& id, const std::string& extra = "") {
    return "---\ntitle: \"Captions of " + id + "\"\nsource: " + watch_link(id) + "\n" + extra +
           "tool: Tallowen\nmode: captions\n---\n";
}

inline std::string distilled_head(const std::string& id, const std::string& extra = "") {
    return "---\ntitle: \"Distilled " + id + "\"\nsource: " + watch_link(id) + "\n" + extra + "tool: Tallowen\n---\n";
}

// A note as a scan that reads one file after another sees it: the text is
// missing when the file cannot be read whole or is too large.
struct StoredNote {
    std::string name;
    std::int64_t modified_ns = 0;
    std::optional<std::string> text;
};

// The *.md regular files of a folder, in the order readdir lists them, each
// read whole: the plain scan that the vault scans must answer like.
inline std::vector<StoredNote> read_serially(const std::filesystem::path& folder) {
    std::vector<StoredNote> notes;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return notes;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        struct stat info {};
        if (name.size() <= 3 || !name.ends_with(".md")) continue;
        if (::lstat((folder / name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        StoredNote note{name, std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, std::nullopt};
        if (auto text = read_regular_file(folder / name, NOTE_SIZE_LIMIT)) note.text = std::move(*text);
        notes.push_back(std::move(note));
    }
    ::closedir(listing);
    return notes;
}

// Newest first; equal times keep the given order.
inline std::vector<StoredNote> in_visiting_order(std::vector<StoredNote> notes) {
    std::ranges::stable_sort(notes,
                             [](const StoredNote& a, const StoredNote& b) { return a.modified_ns > b.modified_ns; });
    return notes;
}

inline const std::vector<std::string>& generated_video_ids() {
    static const std::vector<std::string> ids = {"aaaaaaaaaaa", "bbbbbbbbbbb", "ccccccccccc", "ddddddddddd"};
    return ids;
}

// One generated note: the writers' notes of a few videos, in both modes and
// from caption files, among the things a vault also holds (other tools'
// notes, broken and half-written front matter, one far longer than a page,
// bytes that are not UTF-8 above and below it, Windows line ends), with
// passages of mixed-case English, Arabic and Greek words.
inline std::string generated_note(std::mt19937& random) {
    static const char* const WORDS[] = {
        "rates", "Rates", "RATES", "fed", "Fed", "council", "don’t", "Don't", "dont", "the", "the", "and", "we",
        "zebra", "مرحبا", "بالعالم", "العالم", "ΟΔΥΣΣΕΑΣ", "οδυσσεασ", "Πηνελόπη", "Straße", "STRASSE",
        "\xE2\x84\xAA", "k", "İstanbul", "caf\xC3\xA9", "CAFÉ"};
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::string& id = generated_video_ids()[pick(generated_video_ids().size())];
    std::string extra;
    if (pick(6) == 0) extra = "source_file: \"" + std::string(pick(2) ? "talk.srt" : "say \\\"hi\\\".vtt") + "\"\n";
    std::string head;
    switch (pick(14)) {
    case 0: head = "---\ntitle: x\nsource: " + watch_link(id) + "\ntool: Other\n---\n"; break;
    case 1: head = "no front matter\n"; break;
    case 2: head = "---\nsource: " + watch_link(id) + "\ntool: Tallowen\nmode: capt"; return head;  // half-written
    case 3: head = "---\r\ntitle: \"crlf\"\r\nsource: " + watch_link(id) + "\r\ntool: Tallowen\r\n---\r\n"; break;
    case 4: head = captions_head(id, "description: \"" + std::string(5000 + pick(4000), 'y') + "\"\n"); break;
    case 5: head = distilled_head(id, "bad: \xFF\n"); break;
    case 6: head = "---\ntitle: \"ends in a quote\\\"\"\n" + extra + "tool: Tallowen\n---\n"; break;
    default: head = pick(2) ? captions_head(id, extra) : distilled_head(id, extra); break;
    }
    std::string body = "\n# Heading\n\n";
    const std::size_t passages = 1 + pick(6);
    for (std::size_t p = 0; p < passages; ++p) {
        body += pick(3) == 0 ? "- " : pick(4) == 0 ? "* " : "";
        const std::size_t words = 1 + pick(7);
        for (std::size_t w = 0; w < words; ++w) {
            if (w) body += pick(5) == 0 ? "\n  " : " ";
            if (pick(9) == 0)
                body += "[0:" + std::to_string(10 + w) + "](" + watch_link(id) + "&t=" + std::to_string(10 + w) + "s)";
            else
                body += WORDS[pick(std::size(WORDS))];
        }
        body += pick(8) == 0 ? "\n  > \"the fed said\"\n" : "\n";
        if (pick(2)) body += "\n";
    }
    if (pick(12) == 0) body += "tail \xC3\n";  // not UTF-8 below the front matter
    return head + body;
}

// Writes `notes` generated notes, with times that often tie, and a few
// entries that are no notes.
inline void generate_vault(const std::filesystem::path& folder, std::size_t notes, unsigned seed) {
    std::mt19937 random(seed);
    for (std::size_t n = 0; n < notes; ++n) {
        std::string name = (n % 17 == 3 ? "ملاحظة-" : n % 29 == 5 ? "bad-\xFF-" : "n") + std::to_string(n) + ".md";
        put_note(folder, name, generated_note(random), static_cast<int>(random() % (notes / 3 + 1)));
    }
    if (notes > 0) {
        put_note(folder, "Upper.MD", captions_head(generated_video_ids()[0]) + "rates the\n", 0);
        std::filesystem::create_directory(folder / "folder.md");
    }
}

// Replaces notes while a scan runs, each change whole (a new file renamed
// over the old, its time set beforehand, as editors and this program save),
// so that at any moment each note is in one of its two states.
class ChangingNotes {
public:
    struct Change {
        std::string name;
        std::optional<std::string> first, second;  // the two states; nothing: no such file
        int second_of_time;
    };

    ChangingNotes(std::filesystem::path folder, std::vector<Change> changes)
        : folder_(std::move(folder)), changes_(std::move(changes)) {
        for (const Change& change : changes_) set(change, change.first);
        state_.assign(changes_.size(), false);
        thread_ = std::thread([this] {
            std::mt19937 random(7);
            while (!stop_) {
                const std::size_t c = random() % changes_.size();
                state_[c] = !state_[c];
                set(changes_[c], state_[c] ? changes_[c].second : changes_[c].first);
                ++flips_;
            }
        });
    }
    ChangingNotes(const ChangingNotes&) = delete;
    ChangingNotes& operator=(const ChangingNotes&) = delete;
    ~ChangingNotes() {
        stop_ = true;
        thread_.join();
    }

    [[nodiscard]] std::size_t flips() const { return flips_; }

    // Every vault a scan could have met: each change in either state.
    [[nodiscard]] std::vector<std::vector<StoredNote>> every_state(const std::vector<StoredNote>& steady) const {
        std::vector<std::vector<StoredNote>> vaults;
        for (std::size_t mask = 0; mask < (std::size_t{1} << changes_.size()); ++mask) {
            std::vector<StoredNote> vault = steady;
            for (std::size_t c = 0; c < changes_.size(); ++c) {
                const auto& text = mask >> c & 1 ? changes_[c].second : changes_[c].first;
                if (text)
                    vault.push_back({changes_[c].name, note_time_ns(changes_[c].second_of_time), *text});
            }
            vaults.push_back(std::move(vault));
        }
        return vaults;
    }

private:
    void set(const Change& change, const std::optional<std::string>& text) {
        if (!text) {
            std::filesystem::remove(folder_ / change.name);
            return;
        }
        put_note(folder_, ".next", *text, change.second_of_time);
        std::filesystem::rename(folder_ / ".next", folder_ / change.name);
    }

    std::filesystem::path folder_;
    std::vector<Change> changes_;
    std::vector<bool> state_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> flips_{0};
    std::thread thread_;
};

}  // namespace tallowen::testing
