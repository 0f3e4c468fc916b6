#pragma once
// One video's captions, chapters and details, as they travel from where they
// were obtained (the video site, a caption file, the browser extension) to
// the note writers and the distiller. A plain value: built once, then moved
// or copied whole, never changed.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tallowen {

class JsonCursor;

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

// The JSON form the browser extension sends: an object with exactly these
// field names (unknown members skipped at every level, a repeated one
// refused, only `chapters` optional, no nulls, integers only), or an array of
// the values in field order. The error names the first fault and its line and
// column. Reads one value at the cursor and leaves the cursor after it.
[[nodiscard]] std::expected<Transcript, std::string> read_transcript(JsonCursor& in);
// The whole text must be that one value.
[[nodiscard]] std::expected<Transcript, std::string> read_transcript_json(std::string_view text);

}  // namespace tallowen
