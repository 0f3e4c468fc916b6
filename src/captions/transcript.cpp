/*
 * Reads a Transcript from the extension's JSON through field tables: each entry names a member and
 * reads one value at the cursor into its struct. read_record walks one table, and the two list
 * fields recurse into read_segment and read_chapter. The array form takes its values in table
 * order, so moving an entry changes what that form means.
 */
#include "captions/transcript.h"

#include "captions/json_record.h"

namespace tallowen {
namespace {

using namespace json_record;

constexpr Field<Segment> SEGMENT_FIELDS[] = {
    {"start_ms", [](JsonCursor& in, Segment& s) { return assign(in.read_u64(), s.start_ms); }},
    {"text", [](JsonCursor& in, Segment& s) { return assign(in.read_string(), s.text); }},
};

constexpr Field<Chapter> CHAPTER_FIELDS[] = {
    {"start_ms", [](JsonCursor& in, Chapter& c) { return assign(in.read_u64(), c.start_ms); }},
    {"title", [](JsonCursor& in, Chapter& c) { return assign(in.read_string(), c.title); }},
};

// The 2 covers both entries of SEGMENT_FIELDS, so a segment needs both its start and its text.
std::expected<Segment, std::string> read_segment(JsonCursor& in) {
    return read_record<Segment>(in, "Segment", SEGMENT_FIELDS, 2);
}

// The 2 covers both entries of CHAPTER_FIELDS, so a chapter needs both its start and its title.
std::expected<Chapter, std::string> read_chapter(JsonCursor& in) {
    return read_record<Chapter>(in, "Chapter", CHAPTER_FIELDS, 2);
}

// In field order; every field but the last (chapters) is required.
constexpr Field<Transcript> TRANSCRIPT_FIELDS[] = {
    {"video_id", [](JsonCursor& in, Transcript& t) { return assign(in.read_string(), t.video_id); }},
    {"title", [](JsonCursor& in, Transcript& t) { return assign(in.read_string(), t.title); }},
    {"channel", [](JsonCursor& in, Transcript& t) { return assign(in.read_string(), t.channel); }},
    {"length_seconds", [](JsonCursor& in, Transcript& t) { return assign(in.read_u64(), t.length_seconds); }},
    {"language", [](JsonCursor& in, Transcript& t) { return assign(in.read_string(), t.language); }},
    {"auto_generated", [](JsonCursor& in, Transcript& t) { return assign(in.read_bool(), t.auto_generated); }},
    {"segments", [](JsonCursor& in, Transcript& t) { return read_list(in, t.segments, &read_segment); }},
    {"chapters", [](JsonCursor& in, Transcript& t) { return read_list(in, t.chapters, &read_chapter); }},
};

}  // namespace

// The 7 counts the leading required entries of TRANSCRIPT_FIELDS and leaves only chapters
// optional. A field added before chapters must raise it.
std::expected<Transcript, std::string> read_transcript(JsonCursor& in) {
    return read_record<Transcript>(in, "Transcript", TRANSCRIPT_FIELDS, 7);
}

std::expected<Transcript, std::string> read_transcript_json(std::string_view text) {
    return read_whole<Transcript>(text, &read_transcript);
}

}  // namespace tallowen
