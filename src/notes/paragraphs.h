#pragma once
// Caption segments joined into the time-stamped paragraphs of a captions
// note, and grouped under the video's chapters.

#include <cstdint>
#include <string>
#include <vector>

#include "captions/transcript.h"

namespace tallowen {

struct Paragraph {
    std::uint64_t start_ms = 0;  // of its first segment
    std::string text;            // its segments' texts as note_paragraph gives them, joined by one blank

    bool operator==(const Paragraph&) const = default;
};

// A segment joins the paragraph unless it starts 60 s or more after the
// paragraph's start, or 30 s or more after it when the paragraph ends a
// sentence. Blank segments are skipped.
[[nodiscard]] std::vector<Paragraph> paragraphs_from_segments(const std::vector<Segment>& segments);

// The segments that fall under one chapter.
struct ChapterBucket {
    const Chapter* chapter = nullptr;  // into the chapter list; none before the first chapter
    std::vector<Segment> segments;
};

// One bucket before the chapters, then one per chapter in list order; each
// segment goes to the last chapter that starts at or before it.
[[nodiscard]] std::vector<ChapterBucket> group_by_chapter(const std::vector<Segment>& segments,
                                                          const std::vector<Chapter>& chapters);

}  // namespace tallowen
