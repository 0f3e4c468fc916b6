#include "captions/timed_text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "captions/caption_text.h"
#include "captions/json_cursor.h"
#include "captions/unsigned_number.h"
#include "core/json.h"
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

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_name_character(char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == ':';
}
bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// What may stand in an attribute value written without quotes.
bool is_bare_value_character(char c) {
    return !is_tag_space(c) && c != '<' && c != '>' && c != '"' && c != '\'' && c != '=' && c != '`';
}

// The length of the whole tag at the start of `text` (which begins with
// "<"): a name, attributes each written name=value, and the closing ">";
// 0 when what follows the "<" is no such tag, as in "x<y" or "a <b and b > c".
// The scan never passes another "<", so scanning every "<" of a text stays
// linear in its length.
std::size_t whole_tag_length(std::string_view text) {
    if (tag_start(text.substr(1)) == TagStart::time_stamp) return text.find('>') + 1;
    std::size_t pos = 1;
    const bool closing = pos < text.size() && text[pos] == '/';
    if (closing) ++pos;
    const auto skip = [&](auto is) {
        const std::size_t begin = pos;
        while (pos < text.size() && is(text[pos])) ++pos;
        return pos > begin;
    };
    if (pos == text.size() || !is_ascii_letter(text[pos])) return 0;
    skip(is_name_character);
    while (true) {
        const bool spaced = skip(is_tag_space);
        if (pos == text.size()) return 0;
        if (text[pos] == '>') return pos + 1;
        if (text.substr(pos).starts_with("/>") && !closing) return pos + 2;
        if (!spaced || closing || !is_ascii_letter(text[pos])) return 0;
        skip(is_name_character);
        skip(is_tag_space);
        if (pos == text.size() || text[pos] != '=') return 0;
        ++pos;
        skip(is_tag_space);
        if (pos == text.size()) return 0;
        if (const char quote = text[pos]; quote == '"' || quote == '\'') {
            const auto end = text.find_first_of(quote == '"' ? "\"<" : "'<", pos + 1);
            if (end == std::string_view::npos || text[end] == '<') return 0;
            pos = end + 1;
        } else if (!skip(is_bare_value_character)) {
            return 0;
        }
    }
}

// `inner` without its markup, in `out`. A "<" is markup only where it opens
// a whole tag; any other "<", and a ">" outside a tag, is text.
void drop_markup(std::string_view inner, std::string& out) {
    out.clear();
    for (std::size_t pos = 0; pos < inner.size();) {
        const auto open = inner.find('<', pos);
        out.append(inner.substr(pos, open - pos));
        if (open == std::string_view::npos) break;
        const std::size_t tag = whole_tag_length(inner.substr(open));
        if (tag == 0) out += '<';
        pos = open + std::max<std::size_t>(tag, 1);
    }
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
// `spare` is working room.
void decode_entities(std::string& text, std::string& spare) {
    if (text.find("&amp;") != std::string::npos) {
        spare.clear();
        append_replaced(spare, text, "&amp;", "&");
        std::swap(text, spare);
    }
    if (text.find('&') == std::string::npos) return;
    std::string& out = spare;
    out.clear();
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
    std::swap(text, out);
}

// Cleans the texts of elements one after another in two buffers it keeps,
// so that an element costs no allocation besides its segment's text.
class ElementText {
public:
    std::string clean(std::string_view inner) {
        drop_markup(inner, text_);
        if (text_.find('&') != std::string::npos) {
            decode_entities(text_, spare_);
            // Escaped markup ("&lt;i&gt;") shows once decoded; it goes too.
            if (text_.find('<') != std::string::npos) {
                drop_markup(text_, spare_);
                std::swap(text_, spare_);
            }
        }
        return clean_caption_line(text_);
    }

private:
    std::string text_, spare_;
};

// The JSON events are read as they stream past, one event at a time, by the
// rules of a value tree: a repeated member counts with its last value only,
// and a member of another shape than the one sought counts as absent.
using Read = JsonCursor::Result<void>;
using Kind = JsonCursor::Kind;

// Calls `each(kind)` for every element of the array at the cursor; `each`
// reads or skips the element.
template <class Each>
Read for_each_element(JsonCursor& in, Each each) {
    if (auto opened = in.begin_array("an array"); !opened) return opened;
    while (true) {
        auto more = in.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        auto kind = in.peek();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (auto read = each(*kind); !read) return read;
    }
}

// Calls `each(name, kind)` for every member of the object at the cursor;
// `each` reads or skips the value.
template <class Each>
Read for_each_member(JsonCursor& in, Each each) {
    if (auto opened = in.begin_object("an object"); !opened) return opened;
    while (true) {
        auto key = in.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) return {};
        auto kind = in.peek();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (auto read = each(std::string_view(**key), *kind); !read) return read;
    }
}

// Appends the "utf8" strings of an event's pieces to `joined`; pieces of any
// other shape add nothing.
Read read_pieces(JsonCursor& in, std::string& joined) {
    return for_each_element(in, [&](Kind kind) -> Read {
        if (kind != Kind::object) return in.skip_value();
        const std::size_t piece = joined.size();
        return for_each_member(in, [&](std::string_view name, Kind value) -> Read {
            if (name != "utf8") return in.skip_value();
            joined.resize(piece);
            return value == Kind::string ? in.append_string(joined) : in.skip_value();
        });
    });
}

// One event: a segment when its "segs" is an array whose text is not empty
// once cleaned. `joined` holds the event's text, reused from event to event.
Read read_event(JsonCursor& in, std::vector<Segment>& segments, std::string& joined) {
    std::uint64_t start = 0;
    bool has_pieces = false;
    auto read = for_each_member(in, [&](std::string_view name, Kind kind) -> Read {
        if (name == "tStartMs") {
            // A JSON integer from 0 to 2^64 - 1, else 0.
            start = 0;
            if (kind != Kind::number) return in.skip_value();
            auto number = in.read_number();
            if (!number) return std::unexpected(std::move(number.error()));
            start = parse_unsigned(*number).value_or(0);
            return {};
        }
        if (name != "segs") return in.skip_value();
        joined.clear();
        has_pieces = kind == Kind::array;
        return has_pieces ? read_pieces(in, joined) : in.skip_value();
    });
    if (!read || !has_pieces) return read;
    if (std::string text = clean_caption_line(joined); !text.empty()) segments.push_back({start, std::move(text)});
    return {};
}

// The segments of the top-level member "events", when the value is an object.
Read read_track(JsonCursor& in, std::vector<Segment>& segments) {
    auto kind = in.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != Kind::object) return in.skip_value();
    std::string joined;
    return for_each_member(in, [&](std::string_view name, Kind value) -> Read {
        if (name != "events") return in.skip_value();
        segments.clear();
        if (value != Kind::array) return in.skip_value();
        return for_each_element(in, [&](Kind event) {
            return event == Kind::object ? read_event(in, segments, joined) : in.skip_value();
        });
    });
}

// What is wrong with a body that does not read, in the words of the
// program's JSON reader (the cursor's own words should that reader, against
// expectation, take the body).
std::string describe_fault(std::string_view text, std::string cursor_error) {
    JsonReadOptions options;
    options.reject_duplicate_keys = false;
    auto value = read_json(text, options);
    return value ? std::move(cursor_error) : std::move(value.error());
}

}  // namespace

std::string clean_caption_line(std::string_view text) {
    std::string folded = fold_whitespace(text);
    return is_valid_utf8(folded) ? folded : repair_utf8(folded);
}

std::vector<Segment> parse_timedtext_xml(std::string_view body) {
    std::vector<Segment> segments;
    ElementText element;
    for (const auto& kind : ELEMENT_KINDS) {
        reserve_per_mark(segments, body, kind.opening);
        std::size_t rest = 0;
        while (true) {
            const auto open = body.find(kind.opening, rest);
            if (open == std::string_view::npos) break;
            const auto tag_end = body.find('>', open);
            if (tag_end == std::string_view::npos) break;
            const auto content = tag_end + 1;
            const auto close = body.find(kind.closing, content);
            if (close == std::string_view::npos) break;
            std::string text = element.clean(body.substr(content, close - content));
            if (!text.empty()) segments.push_back({start_of(body.substr(open, tag_end - open)), std::move(text)});
            rest = close + kind.closing.size();
        }
        if (!segments.empty()) break;
    }
    release_spare_room(segments);
    return segments;
}

std::expected<std::vector<Segment>, KeyedText> parse_caption_events_json(std::string_view body) {
    const std::string_view text = skip_byte_order_marks(body);
    std::vector<Segment> segments;
    // Each event that gives a segment names its pieces; the "g" is seldom
    // anywhere else.
    reserve_per_mark(segments, text, "\"segs\"", 3);
    JsonCursor in(text, JsonReadOptions().max_depth, JsonCursor::Numbers::finite);
    auto read = read_track(in, segments);
    if (read) read = in.finish();
    if (!read)
        return std::unexpected(
            KeyedText("err.transcript.unparsable").with_arg("error", describe_fault(text, std::move(read.error()))));
    release_spare_room(segments);
    return segments;
}

}  // namespace tallowen
