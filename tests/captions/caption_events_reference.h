#pragma once
// The plain way to read JSON caption events, kept as the measure of the
// streaming reader: the whole body read into a value tree, then walked. The
// reader tests and the events fuzz target hold the streaming reader to the
// same segments and the same error for every body.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "captions/caption_text.h"
#include "captions/timed_text.h"
#include "core/json.h"
#include "core/json_member.h"

namespace tallowen::reference {

inline std::string join_utf8_fields(const Json& pieces) {
    std::string joined;
    if (!pieces.is_array()) return joined;
    for (const auto& piece : pieces) {
        if (!piece.is_object()) continue;
        const auto utf8 = piece.find("utf8");
        if (utf8 != piece.end() && utf8->is_string()) joined += utf8->get_ref<const std::string&>();
    }
    return joined;
}

inline std::expected<std::vector<Segment>, KeyedText> parse_caption_events_json(std::string_view body) {
    JsonReadOptions options;
    options.reject_duplicate_keys = false;
    auto value = read_json(skip_byte_order_marks(body), options);
    if (!value) return std::unexpected(KeyedText("err.transcript.unparsable").with_arg("error", value.error()));

    std::vector<Segment> segments;
    if (!value->is_object()) return segments;
    const auto events = value->find("events");
    if (events == value->end() || !events->is_array()) return segments;
    for (const auto& event : *events) {
        if (!event.is_object()) continue;
        const auto segs = event.find("segs");
        if (segs == event.end() || !segs->is_array()) continue;
        std::string text = clean_caption_line(join_utf8_fields(*segs));
        if (text.empty()) continue;
        segments.push_back({unsigned_value(member(event, "tStartMs")).value_or(0), std::move(text)});
    }
    return segments;
}

}  // namespace tallowen::reference
