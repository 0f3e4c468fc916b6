#include "captions/timed_text.h"

#include <array>
#include <utility>

#include "captions/json_member.h"
#include "core/text.h"

namespace tallowen {
namespace {

struct ElementKind {
    std::string_view opening;
    std::string_view closing;
};

constexpr std::array<ElementKind, 2> ELEMENT_KINDS = {{
    {"<p ", "</p>"},
    {"<text ", "</text>"},
}};

// Start attributes, each searched with its leading space so that the "t"
// ending "start" never counts as a `t` attribute.
struct StartAttribute {
    std::string_view searched;
    double to_ms;
};

constexpr std::array<StartAttribute, 2> START_ATTRIBUTES = {{
    {" t=\"", 1.0},
    {" start=\"", 1000.0},
}};

// Decoded in this order, each pass over the result of the one before.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> XML_ENTITIES = {{
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&#39;", "'"},
    {"&quot;", "\""},
}};

std::uint64_t start_of(std::string_view tag) {
    for (const auto& attribute : START_ATTRIBUTES) {
        const auto at = tag.find(attribute.searched);
        if (at == std::string_view::npos) continue;
        const auto begin = at + attribute.searched.size();
        const auto end = tag.find('"', begin);
        if (end == std::string_view::npos) continue;
        if (auto value = parse_decimal(tag.substr(begin, end - begin))) return saturating_u64(*value * attribute.to_ms);
    }
    return 0;
}

std::string drop_markup(std::string_view inner) {
    std::string out;
    out.reserve(inner.size());
    bool in_tag = false;
    for (char c : inner) {
        if (c == '<') {
            in_tag = true;
        } else if (c == '>') {
            in_tag = false;
        } else if (!in_tag) {
            out += c;
        }
    }
    return out;
}

// Line feeds become blanks, the ends are trimmed; the result is valid UTF-8.
std::string finish_line(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    if (!is_valid_utf8(text)) text = repair_utf8(text);
    return std::string(trim(text));
}

std::string clean_xml_text(std::string_view inner) {
    std::string text = drop_markup(inner);
    if (text.find('&') != std::string::npos)
        for (const auto& [from, to] : XML_ENTITIES) replace_all(text, from, to);
    return finish_line(std::move(text));
}

}  // namespace

std::vector<Segment> parse_timedtext_xml(std::string_view body) {
    std::vector<Segment> segments;
    for (const auto& kind : ELEMENT_KINDS) {
        std::size_t rest = 0;
        while (true) {
            const auto open = body.find(kind.opening, rest);
            if (open == std::string_view::npos) break;
            const auto tag_end = body.find('>', open);
            if (tag_end == std::string_view::npos) break;
            const auto content = tag_end + 1;
            const auto close = body.find(kind.closing, content);
            if (close == std::string_view::npos) break;
            std::string text = clean_xml_text(body.substr(content, close - content));
            if (!text.empty()) segments.push_back({start_of(body.substr(open, tag_end - open)), std::move(text)});
            rest = close + kind.closing.size();
        }
        if (!segments.empty()) return segments;
    }
    return segments;
}

std::string join_utf8_fields(const Json& pieces) {
    std::string joined;
    if (!pieces.is_array()) return joined;
    for (const auto& piece : pieces) {
        if (!piece.is_object()) continue;
        const auto utf8 = piece.find("utf8");
        if (utf8 != piece.end() && utf8->is_string()) joined += utf8->get_ref<const std::string&>();
    }
    return joined;
}

std::expected<std::vector<Segment>, KeyedText> parse_caption_events_json(std::string_view body) {
    JsonReadOptions options;
    options.reject_duplicate_keys = false;
    auto value = read_json(body, options);
    if (!value) return std::unexpected(KeyedText("err.transcript.unparsable").with_arg("error", value.error()));

    std::vector<Segment> segments;
    if (!value->is_object()) return segments;
    const auto events = value->find("events");
    if (events == value->end() || !events->is_array()) return segments;
    for (const auto& event : *events) {
        if (!event.is_object()) continue;
        const auto segs = event.find("segs");
        if (segs == event.end() || !segs->is_array()) continue;
        std::string text = finish_line(join_utf8_fields(*segs));
        if (text.empty()) continue;
        segments.push_back({unsigned_value(member(event, "tStartMs")).value_or(0), std::move(text)});
    }
    return segments;
}

}  // namespace tallowen
