#include "captions/timed_text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "captions/caption_text.h"
#include "core/json_member.h"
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

// The named entities of XML besides "&amp;", which is decoded on a pass of
// its own before them.
constexpr std::array<std::pair<std::string_view, char>, 4> NAMED_ENTITIES = {{
    {"lt;", '<'},
    {"gt;", '>'},
    {"quot;", '"'},
    {"apos;", '\''},
}};

constexpr char32_t LAST_CODE_POINT = 0x10FFFF;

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

// A "<" opens a tag only where one can follow it; a ">" outside a tag is text.
std::string drop_markup(std::string_view inner) {
    std::string out;
    out.reserve(inner.size());
    for (std::size_t pos = 0; pos < inner.size();) {
        const auto open = inner.find('<', pos);
        out.append(inner.substr(pos, open - pos));
        if (open == std::string_view::npos) break;
        pos = open + 1;
        if (tag_start(inner.substr(pos)) == TagStart::none) {
            out += '<';
            continue;
        }
        const auto close = inner.find('>', pos);
        if (close == std::string_view::npos) break;
        pos = close + 1;
    }
    return out;
}

// The character a numeric reference names ("#38;", "#x26;", the "&" already
// read), and how long the reference is; nothing when it names no character
// XML allows (zero, other control characters, surrogates, beyond U+10FFFF).
std::optional<std::pair<char32_t, std::size_t>> numeric_reference(std::string_view text) {
    if (!text.starts_with('#')) return std::nullopt;
    const bool hex = text.size() > 1 && (text[1] == 'x' || text[1] == 'X');
    std::size_t i = hex ? 2 : 1;
    const std::size_t digits_begin = i;
    char32_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = unsigned(c - '0');
        else if (hex && c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
        else break;
        // Past the last code point the value only needs to stay too large.
        value = std::min<char32_t>(value * (hex ? 16 : 10) + digit, LAST_CODE_POINT + 1);
    }
    if (i == digits_begin || i >= text.size() || text[i] != ';') return std::nullopt;
    const bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                         (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= LAST_CODE_POINT);
    if (!allowed) return std::nullopt;
    return std::pair{value, i + 1};
}

// "&amp;" first, then the other named entities and every numeric reference
// in one pass over the result, so a doubly escaped "&amp;#39;" (as the site
// writes apostrophes) ends as its character. What reads as no entity stays
// as written.
void decode_entities(std::string& text) {
    replace_all(text, "&amp;", "&");
    if (text.find('&') == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto amp = text.find('&', pos);
        out.append(text, pos, amp == std::string::npos ? amp : amp - pos);
        if (amp == std::string::npos) break;
        pos = amp + 1;
        const std::string_view rest = std::string_view(text).substr(pos);
        if (const auto reference = numeric_reference(rest)) {
            append_utf8(out, reference->first);
            pos += reference->second;
        } else if (const auto named = std::ranges::find_if(
                       NAMED_ENTITIES, [&](const auto& entity) { return rest.starts_with(entity.first); });
                   named != NAMED_ENTITIES.end()) {
            out += named->second;
            pos += named->first.size();
        } else {
            out += '&';
        }
    }
    text = std::move(out);
}

std::string clean_xml_text(std::string_view inner) {
    std::string text = drop_markup(inner);
    if (text.find('&') != std::string::npos) {
        decode_entities(text);
        // Escaped markup ("&lt;i&gt;") shows once decoded; it goes too.
        if (text.find('<') != std::string::npos) text = drop_markup(text);
    }
    return clean_caption_line(text);
}

}  // namespace

std::string clean_caption_line(std::string_view text) {
    std::string folded = fold_whitespace(text);
    return is_valid_utf8(folded) ? folded : repair_utf8(folded);
}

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

}  // namespace tallowen
