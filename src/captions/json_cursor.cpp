/*
 * Implements the JsonCursor declared alongside: one position, `pos_`, moves forward through the
 * borrowed text as reads, container walks and skips consume it. Each public read first checks the
 * kind of the next value through peek or expect. A private scanner (scan_number, scan_string_into
 * or scan_literal) then consumes the value, and any failure comes back as a message placed by
 * error_at. Open containers are tracked in `started_`: open pushes an entry, and next_key or
 * next_element pops it when it consumes the closing bracket, so callers must drive every container
 * to its end. Numbers are checked but never converted, except by read_u64.
 */
#include "captions/json_cursor.h"

#include <algorithm>
#include <charconv>
#include <cstring>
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

// Whether a JSON number lies beyond the largest double, where reading it
// would give infinity.
bool overflows_double(std::string_view number) {
    double value = 0;
    // std::from_chars reports result_out_of_range for values too small, such as 1e-400, as well as
    // for values too large, so this result alone does not settle overflow; any other result is not
    // an overflow.
    if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc::result_out_of_range)
        return false;
    // Out of range on the large side or on the small one: the power of ten
    // of the first significant digit, the exponent applied, tells which.
    if (number.starts_with('-')) number.remove_prefix(1);
    const auto exponent_at = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, exponent_at);
    std::int64_t exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view digits = number.substr(exponent_at + 1);
        const bool negative = digits.starts_with('-');
        if (negative || digits.starts_with('+')) digits.remove_prefix(1);
        // Far past any double's range the exponent only needs to stay large.
        constexpr std::int64_t FAR = 1'000'000'000;
        // The exponent is accumulated saturating at FAR, so an exponent written with hundreds of
        // digits cannot overflow the int64.
        for (const char c : digits) exponent = std::min(exponent * 10 + (c - '0'), FAR);
        if (negative) exponent = -exponent;
    }
    // `whole` is the count of characters before the point, or the mantissa's full length when it
    // has no point.
    const std::size_t whole = std::min(mantissa.find('.'), mantissa.size());
    const auto first = mantissa.find_first_not_of("0.");
    // A mantissa of zeros only, as in 0.000e999, is zero whatever the exponent, so it never
    // overflows.
    if (first == std::string_view::npos) return false;
    // `power` is the decimal exponent of the first significant digit. For 25e308, whole is 2 and
    // first is 0, so power is 1 and 1 + 308 > 0 means overflow. For 0.0012e-400, whole is 1 and
    // first is 4, so power is -3 and -403 means underflow.
    const auto power = first < whole ? std::int64_t(whole - first) - 1 : -std::int64_t(first - whole);
    return power + exponent > 0;
}

// Where the run of ASCII from `pos` ends that a string holds as it stands:
// no quote, backslash or control character. Eight bytes at a time.
std::size_t skip_plain_ascii(std::string_view text, std::size_t pos) {
    // Multiplying ONES by a byte value repeats that value in all eight bytes, so one subtraction
    // tests every byte of a block at once.
    constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
    // A high bit in each byte below `n` (at most 0x80), and in no other.
    const auto below = [](std::uint64_t block, std::uint64_t n) { return (block - ONES * n) & ~block & HIGHS; };
    // `pos` must not exceed text.size(), or this unsigned difference wraps.
    for (; text.size() - pos >= 8; pos += 8) {
        std::uint64_t block;
        std::memcpy(&block, text.data() + pos, 8);
        // A block is left as soon as any byte in it may be below 0x20, may equal a quote or
        // backslash (the XOR turns a match into zero, which is below 1), or has its high bit set.
        // The byte-wise loop below then finds exactly where the run stops.
        if ((below(block, 0x20) | below(block ^ (ONES * '"'), 1) | below(block ^ (ONES * '\\'), 1) | (block & HIGHS)) != 0)
            break;
    }
    for (; pos < text.size(); ++pos) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) break;
    }
    return pos;
}

}  // namespace

JsonCursor::JsonCursor(std::string_view text, int max_depth, Numbers numbers)
    : text_(text), max_depth_(max_depth), numbers_(numbers) {}

// Counts from the start of the text on every call, so the cost grows with the offset. Only \n
// starts a new line, and each call of next_code_point adds one column. An offset past the end is
// clamped to the end.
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

// Only the first byte decides the kind, so "tru" peeks as a boolean and fails later in
// scan_literal.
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

// An error from peek, such as end of input or no value at all, is returned in place of a type
// error.
JsonCursor::Result<void> JsonCursor::expect(Kind kind, std::string_view expected) {
    auto found = peek();
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found != kind) return std::unexpected(type_error(expected));
    return {};
}

// Follows the JSON number grammar: an optional minus, then a single 0 or a run of digits, then an
// optional fraction and an optional exponent. A leading 0 ends the integer part, so "012" scans as
// 0 and leaves the 1 for the caller to refuse. On failure pos_ stays at the bad character.
JsonCursor::Result<JsonCursor::Number> JsonCursor::scan_number() {
    Number number;
    number.begin = pos_;
    // Consumes a run of digits and returns its length, so 0 means no digit was there.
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
        // A fraction or an exponent marks the number as not an integer, so 1e2 counts as
        // floating-point even though its value is whole.
        number.integer = false;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (digits() == 0) return std::unexpected(error_at(pos_, "invalid number"));
    }
    number.end = pos_;
    return number;
}

JsonCursor::Result<JsonCursor::Number> JsonCursor::scan_checked_number() {
    auto number = scan_number();
    if (!number || numbers_ == Numbers::any) return number;
    // An integer of a few digits always fits.
    constexpr std::size_t SHORT = 20;
    const std::string_view written = text_.substr(number->begin, number->end - number->begin);
    // Only fractions, exponents and integers longer than 20 characters reach the costlier check,
    // because 20 characters stay below 1e20, far inside a double's range. For example, "-1" skips
    // the check and "1e400" is refused.
    if ((!number->integer || written.size() > SHORT) && overflows_double(written))
        return std::unexpected(error_at(number->begin, "a number too large to read"));
    return number;
}

JsonCursor::Result<std::string> JsonCursor::scan_string() {
    std::string out;
    if (auto scanned = scan_string_into(out); !scanned) return std::unexpected(std::move(scanned.error()));
    return out;
}

// Called with pos_ on the opening quote. Unescaped text is appended in runs and each escape is
// decoded on its own. `out` is appended to and never cleared, which append_string relies on.
JsonCursor::Result<void> JsonCursor::scan_string_into(std::string& out) {
    ++pos_;  // the opening quote
    while (true) {
        // Plain text up to a quote, a backslash, a control character or a
        // byte that starts no valid character, in one append.
        const std::size_t run = pos_;
        while (pos_ < text_.size()) {
            // At a byte of 0x80 or more, valid_utf8_length gives the length of the multibyte
            // character there. A length of 0 ends the run, and the byte is then reported below as
            // invalid UTF-8.
            pos_ = skip_plain_ascii(text_, pos_);
            if (pos_ == text_.size() || static_cast<unsigned char>(text_[pos_]) < 0x80) break;
            const std::size_t length = valid_utf8_length(text_, pos_);
            if (length == 0) break;
            pos_ += length;
        }
        // The run is appended before the checks below, so after an error `out` may hold part of
        // the string.
        out.append(text_.substr(run, pos_ - run));
        if (pos_ >= text_.size()) return std::unexpected(error_at(pos_, "EOF while parsing a string"));
        const auto byte = static_cast<unsigned char>(text_[pos_]);
        if (byte == '"') {
            ++pos_;
            return {};
        }
        if (byte < 0x20)
            return std::unexpected(error_at(pos_, "control character (\\u0000-\\u001F) found while parsing a string"));
        if (byte >= 0x80) return std::unexpected(error_at(pos_, "invalid UTF-8 in a string"));
        // Errors about an escape point at its backslash rather than at the place where reading
        // stopped.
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
                // Needs four bytes left; pos_ moves only when all four are hex digits.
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
            // JSON writes characters beyond U+FFFF as a surrogate pair, so a trailing half with no
            // leading half before it is refused.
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

// substr clamps at the end of the text, so input ending in "tr" fails rather than reading past the
// end. Letters after the word are not checked, so "nulls" consumes "null" and leaves the "s" for
// the next step to refuse.
JsonCursor::Result<void> JsonCursor::scan_literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return std::unexpected(error_at(pos_, "expected value"));
    pos_ += word.size();
    return {};
}

// Names the next value for type errors by its first byte, as peek does. A number is scanned only
// to tell integers from floats, and pos_ is then restored, so nothing but white space is consumed.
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
    // Taken after skipping space, so the message points at the value itself.
    const std::size_t at = pos_;
    return error_at(at, "invalid type: " + found() + ", expected " + std::string(expected));
}

// Any fraction or exponent, and any digits too long for 64 bits, is reported as a floating-point
// number. A negative integer that fits in int64 is reported as an invalid value, and -0 reads as
// 0. For example, "-5" gives invalid value `-5`, while 18446744073709551616 counts as
// floating-point.
JsonCursor::Result<std::uint64_t> JsonCursor::read_u64() {
    if (auto kind = expect(Kind::number, "u64"); !kind) return std::unexpected(std::move(kind.error()));
    auto number = scan_checked_number();
    if (!number) return std::unexpected(number.error());
    // The digits without their minus sign, so the magnitude is read as unsigned.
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
        // Negative magnitudes up to 2^63 fit in int64. One beyond that, such as
        // -9223372036854775809, is treated as floating-point, like digits too long for 64 bits.
        if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1) return floating();
        return std::unexpected(error_at(number->begin, "invalid value: integer `-" + std::string(digits) +
                                                            "`, expected u64"));
    }
    return value;
}

JsonCursor::Result<std::string> JsonCursor::read_string() {
    if (auto kind = expect(Kind::string, "a string"); !kind) return std::unexpected(std::move(kind.error()));
    return scan_string();
}

JsonCursor::Result<void> JsonCursor::append_string(std::string& out) {
    if (auto kind = expect(Kind::string, "a string"); !kind) return std::unexpected(std::move(kind.error()));
    return scan_string_into(out);
}

// The view points into the cursor's text and lives only as long as that text.
JsonCursor::Result<std::string_view> JsonCursor::read_number() {
    if (auto kind = expect(Kind::number, "a number"); !kind) return std::unexpected(std::move(kind.error()));
    auto number = scan_checked_number();
    if (!number) return std::unexpected(number.error());
    return text_.substr(number->begin, number->end - number->begin);
}

JsonCursor::Result<bool> JsonCursor::read_bool() {
    if (auto kind = expect(Kind::boolean, "a boolean"); !kind) return std::unexpected(std::move(kind.error()));
    // expect has confirmed a 't' or an 'f' at pos_, so this byte picks the literal to match.
    const bool value = text_[pos_] == 't';
    if (auto read = scan_literal(value ? "true" : "false"); !read) return std::unexpected(read.error());
    return value;
}

// Called with pos_ on the opening bracket. Every container counts toward max_depth_, including
// those opened by skip_value, which bounds skip_value's recursion.
JsonCursor::Result<void> JsonCursor::open() {
    if (started_.size() >= static_cast<std::size_t>(max_depth_))
        return std::unexpected(error_at(pos_, "recursion limit exceeded"));
    ++pos_;
    // false means no member or element has been read yet, so the first next_key or next_element
    // expects no comma.
    started_.push_back(false);
    return {};
}

JsonCursor::Result<void> JsonCursor::begin_object(std::string_view expected) {
    if (auto kind = expect(Kind::object, expected); !kind) return kind;
    return open();
}

JsonCursor::Result<void> JsonCursor::begin_array(std::string_view expected) {
    if (auto kind = expect(Kind::array, expected); !kind) return kind;
    return open();
}

// Before the first member, "}" closes an empty object. After it, a comma is required, and a "}"
// right after that comma is refused as a trailing comma. Each exit through "}" pops the entry that
// open pushed. The caller must read or skip the member's value before calling again.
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
    // The key's opening quote, kept so that duplicate-field errors can point at it.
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

// "]" is accepted whether or not elements were read, so both "[]" and "[1]" close here. After a
// comma an element must follow.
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

// Strings are fully decoded and numbers checked even though both are discarded, so a skipped
// member can still make the read fail.
JsonCursor::Result<void> JsonCursor::skip_value() {
    auto kind = peek();
    if (!kind) return std::unexpected(kind.error());
    switch (*kind) {
    case Kind::null: return scan_literal("null");
    case Kind::boolean: return scan_literal(text_[pos_] == 't' ? "true" : "false");
    case Kind::number: {
        auto number = scan_checked_number();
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

// Call after the top-level value; only white space may remain.
JsonCursor::Result<void> JsonCursor::finish() {
    skip_space();
    if (pos_ != text_.size()) return std::unexpected(error_at(pos_, "trailing characters"));
    return {};
}

}  // namespace tallowen
