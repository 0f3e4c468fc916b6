#include "core/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "core/text.h"

namespace tallowen {
namespace {

// nlohmann's parse errors read "[json.exception.parse_error.101] parse error
// at line 1, column 5: syntax error while parsing value - <fault>; last read:
// '<token>'; expected <kind>". The token is the input: it is cut out exactly
// (the parser hands it over beside the message), so that no part of the file
// is ever repeated; the position and the kind of fault stay.
std::string describe_parse_error(const std::string& what, const std::string& token) {
    std::string message = what;
    if (auto bracket = message.find("] "); message.starts_with("[json.exception") && bracket != std::string::npos)
        message.erase(0, bracket + 2);
    const std::string quoted = "; last read: '" + token + "'";
    // The text before the token is the parser's own, so the first marker is the real one.
    if (auto start = message.find("; last read: '"); start != std::string::npos) {
        if (message.compare(start, quoted.size(), quoted) == 0)
            message.erase(start, quoted.size());
        else
            message.erase(start);
    }
    return message;
}

// Builds the value from the parser's events and refuses, as they come, a
// repeated key or a value nested too deep. Each event does a constant amount
// of work besides the key look-up, so reading grows with the input's length.
class CheckedBuilder {
public:
    explicit CheckedBuilder(const JsonReadOptions& options) : options_(options) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
    bool string(Json::string_t& value) { return put(std::move(value)); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& name) {
        Level& level = open_.back();
        if (options_.reject_duplicate_keys && !level.keys.insert(name).second)
            return refuse("duplicate key `" + name + "`");
        // A repeated key, where allowed, gives its last value.
        level.slot = &(*level.value)[std::move(name)];
        return true;
    }

    bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& error) {
        // 406: a number too large for a double; nlohmann's text quotes it.
        constexpr int NUMBER_OVERFLOW = 406;
        error_ = error.id == NUMBER_OVERFLOW ? std::string("a number too large to read")
                                             : describe_parse_error(error.what(), token);
        return false;
    }

    [[nodiscard]] Json take() { return std::move(root_); }
    [[nodiscard]] std::string error() { return std::move(error_); }

private:
    struct Level {
        Json* value = nullptr;
        Json* slot = nullptr;  // the member the next value goes to, in an object
        std::set<std::string> keys;
    };

    // Places a value where the parser is: the root, the end of the open
    // array, or the member just named. Answers where it went.
    template <class V>
    Json* place(V&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<V>(value));
            return &root_;
        }
        Level& level = open_.back();
        if (level.value->is_array()) {
            auto& items = level.value->get_ref<Json::array_t&>();
            items.emplace_back(std::forward<V>(value));
            return &items.back();
        }
        *level.slot = Json(std::forward<V>(value));
        return level.slot;
    }

    template <class V>
    bool put(V&& value) {
        place(std::forward<V>(value));
        return true;
    }

    bool open(Json container) {
        // The depth is the number of values around this one.
        if (static_cast<int>(open_.size()) >= options_.max_depth)
            return refuse("nesting deeper than " + std::to_string(options_.max_depth) + " levels");
        Json* opened = place(std::move(container));
        open_.emplace_back().value = opened;
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    bool refuse(std::string description) {
        error_ = std::move(description);
        return false;
    }

    const JsonReadOptions& options_;
    Json root_;
    std::vector<Level> open_;
    std::string error_;
};

// Whether none of the eight bytes at `at` needs a look of its own: all are
// printable ASCII other than the quote and the backslash (and, for an ASCII
// text, other than DEL, which it escapes too).
bool plain_word(const char* at, bool ascii) {
    constexpr std::uint64_t ONES = 0x0101010101010101, HIGHS = 0x8080808080808080;
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    const auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
    const std::uint64_t below_space = (word - 0x20 * ONES) & ~word & HIGHS;
    const std::uint64_t del = ascii ? has_zero(word ^ (0x7F * ONES)) : 0;
    return ((word & HIGHS) | below_space | del | has_zero(word ^ ('"' * ONES)) | has_zero(word ^ ('\\' * ONES))) == 0;
}

constexpr char HEX[] = "0123456789abcdef";

void append_unit_escape(char16_t unit, std::string& out) {
    const char escape[] = {'\\', 'u', HEX[unit >> 12], HEX[(unit >> 8) & 0xF], HEX[(unit >> 4) & 0xF], HEX[unit & 0xF]};
    out.append(escape, sizeof escape);
}

// A character beyond ASCII as JSON's escape: one UTF-16 unit, or the two of
// a surrogate pair.
void append_unicode_escape(char32_t code, std::string& out) {
    if (code < 0x10000) {
        append_unit_escape(char16_t(code), out);
        return;
    }
    code -= 0x10000;
    append_unit_escape(char16_t(0xD800 + (code >> 10)), out);
    append_unit_escape(char16_t(0xDC00 + (code & 0x3FF)), out);
}

// The escape of an ASCII byte that the text cannot hold as it is, or nothing.
std::string_view escape_of(unsigned char c, bool ascii, std::array<char, 6>& buffer) {
    switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
    }
    if (c >= 0x20 && !(ascii && c == 0x7F)) return {};
    buffer = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
    return {buffer.data(), buffer.size()};
}

template <class J>
std::string dump(const J& value, int indent, bool ascii = false) {
    return value.dump(indent, ' ', ascii, J::error_handler_t::replace);
}

}  // namespace

std::expected<Json, std::string> read_json(std::string_view bytes, const JsonReadOptions& options) {
    if (options.reject_byte_order_mark && bytes.starts_with("\xEF\xBB\xBF"))
        return std::unexpected("byte-order mark at line 1, column 1: expected a JSON value");

    CheckedBuilder builder(options);
    try {
        if (!Json::sax_parse(bytes.begin(), bytes.end(), &builder)) return std::unexpected(builder.error());
    } catch (const Json::exception&) {
        // The parser reports through the builder; this is only a guard.
        return std::unexpected(std::string("unreadable JSON"));
    }
    // The parser takes a NUL byte for the end of its input, so whatever
    // follows one after the value went unread. No JSON text holds a NUL.
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) {
        const std::string_view before = bytes.substr(0, nul);
        const auto line_start = before.rfind('\n');
        const std::size_t column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
        return std::unexpected("parse error at line " + std::to_string(std::ranges::count(before, '\n') + 1) +
                               ", column " + std::to_string(column) +
                               ": syntax error while parsing value - NUL byte; expected end of input");
    }
    return builder.take();
}

std::string dump_pretty(const Json& value) { return dump(value, 2); }
std::string dump_pretty(const OrderedJson& value) { return dump(value, 2); }
std::string dump_compact(const Json& value) { return dump(value, -1); }
std::string dump_compact(const OrderedJson& value) { return dump(value, -1); }
std::string dump_ascii(const Json& value) { return dump(value, -1, true); }
std::string dump_ascii(const OrderedJson& value) { return dump(value, -1, true); }

void JsonWriter::key(std::string_view name) {
    next_item();
    quoted(name);
    out_ += indent_ < 0 ? ":" : ": ";
    after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
    before_value();
    quoted(text);
}

void JsonWriter::quoted(std::string_view text) {
    const std::size_t start = out_.size();
    const bool ascii = characters_ == JsonCharacters::ascii;
    out_ += '"';
    std::size_t copied = 0, i = 0;
    std::array<char, 6> buffer;
    while (i < text.size()) {
        if (i + 8 <= text.size() && plain_word(text.data() + i, ascii)) {
            i += 8;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t lead = i;
            const auto code = next_code_point(text, i);
            if (!code) {
                // Invalid UTF-8 is rare: the whole text goes the general
                // way, which knows how each broken sequence is replaced.
                out_.resize(start);
                out_ += ascii ? dump_ascii(Json(std::string(text))) : dump_compact(Json(std::string(text)));
                return;
            }
            if (ascii) {
                out_.append(text.data() + copied, lead - copied);
                append_unicode_escape(*code, out_);
                copied = i;
            }
            continue;
        }
        if (std::string_view escape = escape_of(c, ascii, buffer); !escape.empty()) {
            out_.append(text.data() + copied, i - copied);
            out_ += escape;
            copied = i + 1;
        }
        ++i;
    }
    out_.append(text.data() + copied, text.size() - copied);
    out_ += '"';
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

void JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::number(std::int64_t value) {
    before_value();
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void JsonWriter::number(std::uint64_t value) {
    before_value();
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void JsonWriter::open(char bracket) {
    before_value();
    out_ += bracket;
    filled_.push_back(false);
}

void JsonWriter::close(char bracket) {
    const bool filled = filled_.back();
    filled_.pop_back();
    // An empty container stays on one line: [] and {}.
    if (filled) new_line(filled_.size());
    out_ += bracket;
}

void JsonWriter::next_item() {
    if (filled_.empty()) return;
    if (filled_.back()) out_ += ',';
    filled_.back() = true;
    new_line(filled_.size());
}

void JsonWriter::before_value() {
    // A member's value follows its key on the same line.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    next_item();
}

void JsonWriter::new_line(std::size_t depth) {
    if (indent_ < 0) return;
    out_ += '\n';
    out_.append(depth * std::size_t(indent_), ' ');
}

std::string_view json_kind(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value";
    }
}

}  // namespace tallowen
