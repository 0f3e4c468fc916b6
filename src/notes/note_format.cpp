/*
 * Makes the small text pieces of a note and reads them back. quote_value escapes a front-matter
 * value, and read_quoted, with read_hex, undoes exactly those escapes; unquote_value falls back to
 * trimming quotes for values of any other form. note_slug builds file-name stems, and
 * drop_control_characters and note_paragraph clean text from outside. front_matter and
 * front_matter_lines find and split the header block, and every link builds on watch_prefix.
 */
#include "notes/note_format.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "captions/youtube_fetch.h"
#include "core/text.h"

namespace tallowen {
namespace {

// Counted in bytes, but by then the slug holds only ASCII, so the cut splits no character.
constexpr std::size_t SLUG_LIMIT = 60;
constexpr std::size_t LANGUAGE_CODE_LIMIT = 64;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Answers a view into the caller's text, so that text must outlive it.
std::string_view trim_dashes(std::string_view text) {
    while (text.starts_with('-')) text.remove_prefix(1);
    while (text.ends_with('-')) text.remove_suffix(1);
    return text;
}

void append_hex_escape(std::string& out, char32_t c) {
    char escaped[12];
    if (c < 0x100)
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
    else
        std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
    out += escaped;
}

// `count` hexadecimal digits at `pos`, read and passed.
std::optional<char32_t> read_hex(std::string_view text, std::size_t& pos, std::size_t count) {
    // pos must not pass the size, or the unsigned difference wraps. On any failure pos is left
    // where it was.
    if (text.size() - pos < count) return std::nullopt;
    char32_t value = 0;
    for (const char c : text.substr(pos, count)) {
        int digit = -1;
        if (is_ascii_digit(c)) digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    pos += count;
    return value;
}

// The text of a value in quote_value's form, escapes undone; nothing when
// the value is not wholly of that form.
std::optional<std::string> read_quoted(std::string_view value) {
    if (!value.starts_with('"')) return std::nullopt;
    std::string out;
    for (std::size_t pos = 1; pos < value.size();) {
        const char c = value[pos++];
        // The closing quote must end the value: "a"b is refused, and unquote_value then trims
        // quotes instead.
        if (c == '"') return pos == value.size() ? std::optional(std::move(out)) : std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos == value.size()) return std::nullopt;
        switch (const char escape = value[pos++]) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x':
        case 'u': {
            const auto code = read_hex(value, pos, escape == 'x' ? 2 : 4);
            // Surrogate halves are refused because UTF-8 cannot encode them on their own. Reading
            // at most four digits keeps the value within 0xFFFF.
            if (!code || (*code >= 0xD800 && *code <= 0xDFFF)) return std::nullopt;
            append_utf8(out, *code);
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool is_control_byte(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F; }

}  // namespace

// Example: "Hello, World_2!" gives hello-world-2, and "a - b" gives a-b, because a dash is added
// only when the slug does not already end in one.
std::string note_slug(std::string_view title) {
    std::string slug;
    for (char c : title) {
        if (is_ascii_letter(c))
            slug += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        else if (is_ascii_digit(c))
            slug += c;
        else if ((c == ' ' || c == '-' || c == '_') && !slug.ends_with('-'))
            slug += '-';
        // Bytes of non-ASCII characters fall through: they are dropped whole.
    }
    // The slug is trimmed before the cut so that leading dashes do not use up the 60 bytes. It is
    // trimmed again after the cut, because the cut can end on a dash.
    std::string cut(trim_dashes(slug).substr(0, SLUG_LIMIT));
    if (cut.empty()) return "untitled";
    return std::string(trim_dashes(cut));
}

std::string quote_value(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t pos = 0; pos < text.size();) {
        // Invalid UTF-8 becomes U+FFFD, so reading the value back gives the repaired text, not the
        // original bytes.
        const char32_t c = next_code_point(text, pos).value_or(REPLACEMENT_CHARACTER);
        switch (c) {
        case U'\\': out += "\\\\"; break;
        case U'"': out += "\\\""; break;
        case U'\n': out += "\\n"; break;
        case U'\r': out += "\\r"; break;
        case U'\t': out += "\\t"; break;
        default:
            // C0, DEL, C1 and the two Unicode line and paragraph separators.
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)
                append_hex_escape(out, c);
            else
                append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

std::string unquote_value(std::string_view value) {
    // For hand-edited values, every quote at either end goes, so the value "a"b" gives a"b.
    if (auto text = read_quoted(value)) return std::move(*text);
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    return std::string(value);
}

bool drop_control_characters(std::string& text) {
    // Read by bytes: below 0x80 a byte is a character of its own, and C1's
    // characters are exactly the two-byte sequences C2 80 to C2 9F.
    std::size_t kept = 0;
    // Compacts in place: kept never passes pos, so each kept byte moves to a slot that has already
    // been read.
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (is_control_byte(c)) continue;
        // C2 followed by a byte from 80 to 9F is one C1 character, so both bytes are skipped.
        if (c == 0xC2 && pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[pos + 1]) >= 0x80) {
            ++pos;
            continue;
        }
        text[kept++] = text[pos];
    }
    const bool dropped = kept != text.size();
    text.resize(kept);
    return dropped;
}

std::string note_paragraph(std::string_view text) {
    std::string folded = fold_whitespace(text);
    // A control character dropped from between two blanks leaves them side by side.
    if (drop_control_characters(folded)) folded = fold_whitespace(folded);
    return folded;
}

// The search for the closing line starts after the opening newline. So an opening line followed
// directly by the closing one finds no block, and any later line that merely starts with ---
// closes it.
std::optional<std::string_view> front_matter(std::string_view note) {
    if (!note.starts_with("---")) return std::nullopt;
    std::size_t i = 3;
    while (i < note.size() && note[i] == '\r') ++i;
    if (i >= note.size() || note[i] != '\n') return std::nullopt;
    std::string_view rest = note.substr(i + 1);
    auto close = rest.find("\n---");
    if (close == std::string_view::npos) return std::nullopt;
    return rest.substr(0, close);
}

// An empty block gives one empty line, and a block ending in a newline gives a final empty one.
std::vector<std::string_view> front_matter_lines(std::string_view block) {
    std::vector<std::string_view> lines;
    while (true) {
        auto end = block.find('\n');
        std::string_view line = block.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        block.remove_prefix(end + 1);
    }
    return lines;
}

const std::string& watch_prefix() {
    static const std::string prefix = "https://" + std::string(VIDEO_SITE_HOST) + "/watch?v=";
    return prefix;
}

std::string watch_link(std::string_view video_id) { return watch_prefix() + std::string(video_id); }

std::string time_link(std::string_view video_id, std::uint64_t ms) {
    // Truncated to whole seconds: 61999 ms gives &t=61s.
    return watch_link(video_id) + "&t=" + std::to_string(ms / 1000) + "s";
}

std::string markdown_time_link(std::string_view video_id, std::uint64_t ms) {
    return "[" + time_label(ms) + "](" + time_link(video_id, ms) + ")";
}

std::string note_date() {
    // localtime_r fills the caller-owned struct below, so concurrent callers share no state.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return date;
}

std::string safe_language_code(std::string_view code) {
    const bool fits = code.size() <= LANGUAGE_CODE_LIMIT && std::ranges::all_of(code, [](char c) {
        return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_';
    });
    // all_of holds for an empty code, so an empty code is kept. "?" needs its own check because
    // "?" is not an allowed character. Example: en-US is kept, and en US becomes ?.
    if (code == "?" || fits) return std::string(code);
    return "?";
}

}  // namespace tallowen
