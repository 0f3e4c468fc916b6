#include "captions/json_cursor.h"

#include <charconv>
#include <limits>

#include "core/text.h"

namespace tallowen {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<unsigned> hex_value(char c) {
    if (c >= '0' && c <= '9') return unsigned(c - '0');
    if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
    return std::nullopt;
}

}  // namespace

JsonCursor::JsonCursor(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

void JsonCursor::skip_space() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++pos_;
    }
}

std::string JsonCursor::error_at(std::size_t offset, std::string_view what) const {
    if (offset > text_.size()) offset = text_.size();
    std::size_t line = 1, column = 1;
    for (std::size_t pos = 0; pos < offset;) {
        if (text_[pos] == '\n') {
            ++line;
            column = 1;
            ++pos;
            continue;
        }
        (void)next_code_point(text_, pos);
        ++column;
    }
    return std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonCursor::Result<JsonCursor::Kind> JsonCursor::peek() {
    skip_space();
    if (pos_ >= text_.size()) return std::unexpected(error_at(pos_, "EOF while parsing a value"));
    const char c = text_[pos_];
    switch (c) {
    case '{': return Kind::object;
    case '[': return Kind::array;
    case '"': return Kind::string;
    case 't':
    case 'f': return Kind::boolean;
    case 'n': return Kind::null;
    default:
        if (c == '-' || is_digit(c)) return Kind::number;
        return std::unexpected(error_at(pos_, "expected value"));
    }
}

JsonCursor::Result<JsonCursor::Number> JsonCursor::scan_number() {
    Number number;
    number.begin = pos_;
    auto digits = [this] {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        return pos_ - start;
    };
    if (pos_ < text_.size() && text_[pos_] == '-') {
        number.negative = true;
        ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '0') {
        ++pos_;
    } else if (digits() == 0) {
        return std::unexpected(error_at(pos_, "invalid number"));
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        number.integer = false;
        if (digits() == 0) return std::unexpected(error_at(pos_, "invalid number"));
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        number.integer = false;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (digits() == 0) return std::unexpected(error_at(pos_, "invalid number"));
    }
    number.end = pos_;
    return number;
}

JsonCursor::Result<std::string> JsonCursor::scan_string() {
    ++pos_;  // the opening quote
    std::string out;
    while (true) {
        if (pos_ >= text_.size()) return std::unexpected(error_at(pos_, "EOF while parsing a string"));
        const auto byte = static_cast<unsigned char>(text_[pos_]);
        if (byte == '"') {
            ++pos_;
            return out;
        }
        if (byte < 0x20)
            return std::unexpected(error_at(pos_, "control character (\\u0000-\\u001F) found while parsing a string"));
        if (byte >= 0x80) {
            const std::size_t start = pos_;
            if (!next_code_point(text_, pos_)) return std::unexpected(error_at(start, "invalid UTF-8 in a string"));
            out.append(text_.substr(start, pos_ - start));
            continue;
        }
        if (byte != '\\') {
            // A run of plain ASCII in one append.
            const std::size_t start = pos_;
            while (pos_ < text_.size()) {
                const auto b = static_cast<unsigned char>(text_[pos_]);
                if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
                ++pos_;
            }
            out.append(text_.substr(start, pos_ - start));
            continue;
        }
        const std::size_t escape_at = pos_;
        ++pos_;
        if (pos_ >= text_.size()) return std::unexpected(error_at(pos_, "EOF while parsing a string"));
        const char e = text_[pos_++];
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            auto hex4 = [this]() -> std::optional<char32_t> {
                if (text_.size() - pos_ < 4) return std::nullopt;
                char32_t value = 0;
                for (int i = 0; i < 4; ++i) {
                    auto digit = hex_value(text_[pos_ + i]);
                    if (!digit) return std::nullopt;
                    value = value * 16 + *digit;
                }
                pos_ += 4;
                return value;
            };
            auto first = hex4();
            if (!first) return std::unexpected(error_at(pos_, "invalid escape"));
            char32_t code = *first;
            if (code >= 0xDC00 && code <= 0xDFFF)
                return std::unexpected(error_at(escape_at, "lone trailing surrogate in hex escape"));
            if (code >= 0xD800 && code <= 0xDBFF) {
                if (text_.substr(pos_, 2) != "\\u")
                    return std::unexpected(error_at(escape_at, "lone leading surrogate in hex escape"));
                pos_ += 2;
                auto second = hex4();
                if (!second || *second < 0xDC00 || *second > 0xDFFF)
                    return std::unexpected(error_at(escape_at, "lone leading surrogate in hex escape"));
                code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
            }
            append_utf8(out, code);
            break;
        }
        default: return std::unexpected(error_at(escape_at, "invalid escape"));
        }
    }
}

JsonCursor::Result<void> JsonCursor::scan_literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return std::unexpected(error_at(pos_, "expected value"));
    pos_ += word.size();
    return {};
}

std::string JsonCursor::found() {
    skip_space();
    if (pos_ >= text_.size()) return "the end of input";
    switch (text_[pos_]) {
    case '{': return "a map";
    case '[': return "a sequence";
    case '"': return "a string";
    case 't':
    case 'f': return "a boolean";
    case 'n': return "null";
    default: break;
    }
    const std::size_t at = pos_;
    auto number = scan_number();
    pos_ = at;
    if (!number) return "an invalid number";
    if (!number->integer) return "a floating-point number";
    return "an integer";
}

std::string JsonCursor::type_error(std::string_view expected) {
    skip_space();
    const std::size_t at = pos_;
    return error_at(at, "invalid type: " + found() + ", expected " + std::string(expected));
}

JsonCursor::Result<std::uint64_t> JsonCursor::read_u64() {
    auto kind = peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::number) return std::unexpected(type_error("u64"));
    auto number = scan_number();
    if (!number) return std::unexpected(number.error());
    const std::string_view digits =
        text_.substr(number->begin + (number->negative ? 1 : 0), number->end - number->begin - (number->negative ? 1 : 0));
    const auto floating = [&] {
        return std::unexpected(error_at(number->begin, "invalid type: a floating-point number, expected u64"));
    };
    if (!number->integer) return floating();
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits beyond 64 bits read as a floating-point number, like any reader of this form.
    if (error != std::errc() || end != digits.data() + digits.size()) return floating();
    if (number->negative && value != 0) {
        if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1) return floating();
        return std::unexpected(error_at(number->begin, "invalid value: integer `-" + std::string(digits) +
                                                            "`, expected u64"));
    }
    return value;
}

JsonCursor::Result<std::string> JsonCursor::read_string() {
    auto kind = peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::string) return std::unexpected(type_error("a string"));
    return scan_string();
}

JsonCursor::Result<bool> JsonCursor::read_bool() {
    auto kind = peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::boolean) return std::unexpected(type_error("a boolean"));
    const bool value = text_[pos_] == 't';
    if (auto read = scan_literal(value ? "true" : "false"); !read) return std::unexpected(read.error());
    return value;
}

JsonCursor::Result<void> JsonCursor::open() {
    if (started_.size() >= static_cast<std::size_t>(max_depth_))
        return std::unexpected(error_at(pos_, "recursion limit exceeded"));
    ++pos_;
    started_.push_back(false);
    return {};
}

JsonCursor::Result<void> JsonCursor::begin_object(std::string_view expected) {
    auto kind = peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::object) return std::unexpected(type_error(expected));
    return open();
}

JsonCursor::Result<void> JsonCursor::begin_array(std::string_view expected) {
    auto kind = peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::array) return std::unexpected(type_error(expected));
    return open();
}

JsonCursor::Result<std::optional<std::string>> JsonCursor::next_key() {
    skip_space();
    if (pos_ >= text_.size()) return std::unexpected(error_at(pos_, "EOF while parsing an object"));
    if (started_.back()) {
        if (text_[pos_] == '}') {
            ++pos_;
            started_.pop_back();
            return std::optional<std::string>();
        }
        if (text_[pos_] != ',') return std::unexpected(error_at(pos_, "expected `,` or `}`"));
        ++pos_;
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == '}') return std::unexpected(error_at(pos_, "trailing comma"));
    } else if (text_[pos_] == '}') {
        ++pos_;
        started_.pop_back();
        return std::optional<std::string>();
    }
    if (pos_ >= text_.size()) return std::unexpected(error_at(pos_, "EOF while parsing an object"));
    if (text_[pos_] != '"') return std::unexpected(error_at(pos_, "key must be a string"));
    key_offset_ = pos_;
    auto key = scan_string();
    if (!key) return std::unexpected(key.error());
    skip_space();
    if (pos_ >= text_.size()) return std::unexpected(error_at(pos_, "EOF while parsing an object"));
    if (text_[pos_] != ':') return std::unexpected(error_at(pos_, "expected `:`"));
    ++pos_;
    started_.back() = true;
    return std::optional<std::string>(std::move(*key));
}

JsonCursor::Result<bool> JsonCursor::next_element() {
    skip_space();
    if (pos_ >= text_.size()) return std::unexpected(error_at(pos_, "EOF while parsing a list"));
    if (text_[pos_] == ']') {
        ++pos_;
        started_.pop_back();
        return false;
    }
    if (started_.back()) {
        if (text_[pos_] != ',') return std::unexpected(error_at(pos_, "expected `,` or `]`"));
        ++pos_;
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == ']') return std::unexpected(error_at(pos_, "trailing comma"));
    }
    started_.back() = true;
    return true;
}

JsonCursor::Result<void> JsonCursor::skip_value() {
    auto kind = peek();
    if (!kind) return std::unexpected(kind.error());
    switch (*kind) {
    case Kind::null: return scan_literal("null");
    case Kind::boolean: return scan_literal(text_[pos_] == 't' ? "true" : "false");
    case Kind::number: {
        auto number = scan_number();
        if (!number) return std::unexpected(number.error());
        return {};
    }
    case Kind::string: {
        auto text = scan_string();
        if (!text) return std::unexpected(text.error());
        return {};
    }
    case Kind::array: {
        if (auto opened = open(); !opened) return opened;
        while (true) {
            auto more = next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) return {};
            if (auto skipped = skip_value(); !skipped) return skipped;
        }
    }
    case Kind::object: {
        if (auto opened = open(); !opened) return opened;
        while (true) {
            auto key = next_key();
            if (!key) return std::unexpected(key.error());
            if (!*key) return {};
            if (auto skipped = skip_value(); !skipped) return skipped;
        }
    }
    }
    return {};
}

JsonCursor::Result<void> JsonCursor::finish() {
    skip_space();
    if (pos_ != text_.size()) return std::unexpected(error_at(pos_, "trailing characters"));
    return {};
}

}  // namespace tallowen
