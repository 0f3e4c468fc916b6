#include "captions/transcript.h"

#include <array>
#include <span>

#include "captions/json_cursor.h"

namespace tallowen {
namespace {

using Read = JsonCursor::Result<void>;

template <class T>
Read assign(std::expected<T, std::string> value, T& out) {
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return {};
}

template <class Record>
struct Field {
    std::string_view name;
    Read (*read)(JsonCursor&, Record&);
};

// A record as an object (members in any order) or as an array of its values
// in field order; the fields from `required` on may be left out.
template <class Record>
std::expected<Record, std::string> read_record(JsonCursor& in, std::string_view name,
                                               std::span<const Field<Record>> fields, std::size_t required) {
    const std::string expected = "struct " + std::string(name);
    auto kind = in.peek();
    if (!kind) return std::unexpected(kind.error());
    Record record{};
    if (*kind == JsonCursor::Kind::array) {
        if (auto opened = in.begin_array(expected); !opened) return std::unexpected(opened.error());
        std::size_t count = 0;
        while (true) {
            auto more = in.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (count == fields.size()) return std::unexpected(in.error_at(in.offset(), "trailing characters"));
            if (auto read = fields[count].read(in, record); !read) return std::unexpected(read.error());
            ++count;
        }
        if (count < required)
            return std::unexpected(in.error_at(in.offset(), "invalid length " + std::to_string(count) + ", expected " +
                                                                expected + " with " + std::to_string(fields.size()) +
                                                                " elements"));
        return record;
    }
    if (auto opened = in.begin_object(expected); !opened) return std::unexpected(opened.error());
    std::array<bool, 8> seen{};
    while (true) {
        auto key = in.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        std::size_t i = 0;
        while (i < fields.size() && fields[i].name != **key) ++i;
        if (i == fields.size()) {
            if (auto skipped = in.skip_value(); !skipped) return std::unexpected(skipped.error());
            continue;
        }
        if (seen[i]) return std::unexpected(in.error_at(in.key_offset(), "duplicate field `" + **key + "`"));
        seen[i] = true;
        if (auto read = fields[i].read(in, record); !read) return std::unexpected(read.error());
    }
    for (std::size_t i = 0; i < required; ++i)
        if (!seen[i])
            return std::unexpected(in.error_at(in.offset(), "missing field `" + std::string(fields[i].name) + "`"));
    return record;
}

template <class Item>
Read read_list(JsonCursor& in, std::vector<Item>& out, std::expected<Item, std::string> (*read_item)(JsonCursor&)) {
    if (auto opened = in.begin_array("a sequence"); !opened) return opened;
    while (true) {
        auto more = in.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        auto item = read_item(in);
        if (!item) return std::unexpected(item.error());
        out.push_back(std::move(*item));
    }
}

constexpr Field<Segment> SEGMENT_FIELDS[] = {
    {"start_ms", [](JsonCursor& in, Segment& s) { return assign(in.read_u64(), s.start_ms); }},
    {"text", [](JsonCursor& in, Segment& s) { return assign(in.read_string(), s.text); }},
};

constexpr Field<Chapter> CHAPTER_FIELDS[] = {
    {"start_ms", [](JsonCursor& in, Chapter& c) { return assign(in.read_u64(), c.start_ms); }},
    {"title", [](JsonCursor& in, Chapter& c) { return assign(in.read_string(), c.title); }},
};

std::expected<Segment, std::string> read_segment(JsonCursor& in) {
    return read_record<Segment>(in, "Segment", SEGMENT_FIELDS, 2);
}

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

std::expected<Transcript, std::string> read_transcript(JsonCursor& in) {
    return read_record<Transcript>(in, "Transcript", TRANSCRIPT_FIELDS, 7);
}

std::expected<Transcript, std::string> read_transcript_json(std::string_view text) {
    JsonCursor in(text);
    auto transcript = read_transcript(in);
    if (!transcript) return transcript;
    if (auto end = in.finish(); !end) return std::unexpected(end.error());
    return transcript;
}

}  // namespace tallowen
