#pragma once
// One video's captions, chapters and details, as they travel from where they
// were obtained (the video site, a caption file, the browser extension) to
// the note writers and the distiller. A plain value: built once, then moved
// or copied whole, never changed.

#include <cstdint>
#include <string>
#include <vector>

namespace tallowen {

// One caption line. The program's own producers keep `text` trimmed, free of
// line feeds and never empty.
struct Segment {
    std::uint64_t start_ms = 0;
    std::string text;

    bool operator==(const Segment&) const = default;
};

struct Chapter {
    std::uint64_t start_ms = 0;
    std::string title;

    bool operator==(const Chapter&) const = default;
};

struct Transcript {
    std::string video_id;  // empty for a caption file or pasted text
    std::string title;
    std::string channel;
    std::uint64_t length_seconds = 0;
    std::string language = "?";  // "?" (or empty) when the producer has none
    bool auto_generated = false;
    std::vector<Segment> segments;
    std::vector<Chapter> chapters;  // earliest first

    bool operator==(const Transcript&) const = default;
};

// A position in the video as people read it: m:ss below one hour, h:mm:ss
// from one hour on.
[[nodiscard]] std::string time_label(std::uint64_t ms);

}  // namespace tallowen
