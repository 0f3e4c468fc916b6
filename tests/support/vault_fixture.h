#pragma once
// A vault of notes for the scan tests: notes of this tool and of others,
// with set modification times, and the awkward entries a real vault holds.

#include <chrono>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "notes/note_format.h"
#include "notes/vault_scan.h"
#include "support/fixtures.h"

namespace tallowen::testing {

// Writes a note and sets its modification time to `second` seconds past a fixed moment.
inline void put_note(const std::filesystem::path& folder, const std::string& name, const std::string& text,
                     int second) {
    write_file(folder / name, text);
    std::filesystem::last_write_time(
        folder / name, std::filesystem::file_time_type(std::chrono::seconds(1700000000 + second)));
}

inline std::string captions_head(const std::string& id, const std::string& extra = "") {
    return "---\ntitle: \"Captions of " + id + "\"\nsource: " + watch_link(id) + "\n" + extra +
           "tool: Tallowen\nmode: captions\n---\n";
}

inline std::string distilled_head(const std::string& id, const std::string& extra = "") {
    return "---\ntitle: \"Distilled " + id + "\"\nsource: " + watch_link(id) + "\n" + extra + "tool: Tallowen\n---\n";
}

}  // namespace tallowen::testing
