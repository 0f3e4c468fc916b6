/*
 * Groups caption segments for a note: paragraphs_from_segments joins the cleaned segment texts
 * into timed paragraphs, and group_by_chapter puts each segment under the chapter it starts in.
 */
#include "notes/paragraphs.h"

#include "notes/note_format.h"

namespace tallowen {
namespace {

constexpr std::uint64_t ALWAYS_NEW_AFTER_MS = 60000;
constexpr std::uint64_t NEW_AT_SENTENCE_END_AFTER_MS = 30000;

bool ends_sentence(const std::string& text) {
    return text.ends_with('.') || text.ends_with('!') || text.ends_with('?');
}

}  // namespace

std::vector<Paragraph> paragraphs_from_segments(const std::vector<Segment>& segments) {
    std::vector<Paragraph> paragraphs;
    for (const Segment& segment : segments) {
        std::string text = note_paragraph(segment.text);
        if (text.empty()) continue;
        if (paragraphs.empty()) {
            paragraphs.push_back({segment.start_ms, std::move(text)});
            continue;
        }
        Paragraph& last = paragraphs.back();
        // Measured from the paragraph's start, and a segment starting earlier counts as no gap.
        // Example: a paragraph from 0 ending in "." gets a new one at 30000 ms; otherwise segments
        // join it until 60000.
        const std::uint64_t gap = segment.start_ms > last.start_ms ? segment.start_ms - last.start_ms : 0;
        if (gap >= ALWAYS_NEW_AFTER_MS || (gap >= NEW_AT_SENTENCE_END_AFTER_MS && ends_sentence(last.text))) {
            paragraphs.push_back({segment.start_ms, std::move(text)});
        } else {
            last.text += ' ';
            last.text += text;
        }
    }
    return paragraphs;
}

std::vector<ChapterBucket> group_by_chapter(const std::vector<Segment>& segments, const std::vector<Chapter>& chapters) {
    // Bucket 0, given no chapter here, takes segments before the first chapter. The others point
    // into chapters, which must outlive them.
    std::vector<ChapterBucket> buckets(chapters.size() + 1);
    for (std::size_t i = 0; i < chapters.size(); ++i) buckets[i + 1].chapter = &chapters[i];
    for (const Segment& segment : segments) {
        std::size_t bucket = 0;
        // The last chapter in list order that starts at or before the segment wins: with chapters
        // at 0 and 60000, a segment at 70000 goes in bucket 2.
        for (std::size_t i = chapters.size(); i > 0; --i) {
            if (chapters[i - 1].start_ms <= segment.start_ms) {
                bucket = i;
                break;
            }
        }
        buckets[bucket].segments.push_back(segment);
    }
    return buckets;
}

}  // namespace tallowen
