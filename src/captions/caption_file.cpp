#include "captions/caption_file.h"

#include <array>
#include <limits>
#include <utility>

#include "captions/unicode_lower.h"
#include "captions/unsigned_number.h"
#include "core/text.h"

namespace tallowen {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";  // U+FEFF
constexpr std::string_view TIME_ARROW = "-->";
constexpr std::array<std::string_view, 2> TIMED_EXTENSIONS = {".vtt", ".srt"};
constexpr std::uint64_t MAX_CUE_NUMBER = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t FRACTION_DIGITS = 3;

// Decoded in this order, each pass over the result of the one before.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> CUE_ENTITIES = {{
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&nbsp;", " "},
}};

// Walks the lines of a text with "\n" line ends; a final "\n" makes no
// extra empty line.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    std::optional<std::string_view> next() {
        if (pos_ >= text_.size()) return std::nullopt;
        const auto end = text_.find('\n', pos_);
        const std::string_view line = text_.substr(pos_, end == std::string_view::npos ? end : end - pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
        return line;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::string_view skip_byte_order_marks(std::string_view text) {
    while (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    return text;
}

std::optional<std::string_view> next_non_blank(Lines& lines) {
    while (auto line = lines.next())
        if (!trim(*line).empty()) return trim(*line);
    return std::nullopt;
}

// The cue being read: its start and its cleaned lines.
struct Cue {
    std::uint64_t start_ms = 0;
    std::vector<std::string> lines;
};

void flush_cue(std::optional<Cue>& open, std::vector<Segment>& segments) {
    if (!open) return;
    std::string text;
    for (const auto& line : open->lines) {
        if (!text.empty()) text += ' ';
        text += line;
    }
    if (!text.empty()) segments.push_back({open->start_ms, std::move(text)});
    open.reset();
}

// a * b + c, or nothing when it does not fit.
std::optional<std::uint64_t> multiply_add(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    std::uint64_t product = 0, sum = 0;
    if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum)) return std::nullopt;
    return sum;
}

// The milliseconds of a fraction: its first three characters padded with
// "0" on the right, so "5" is 500 and "1234" is 123 (cut, not rounded).
std::optional<std::uint64_t> fraction_ms(std::string_view fraction) {
    if (fraction.empty()) return 0;
    std::size_t pos = 0, count = 0;
    for (; count < FRACTION_DIGITS && pos < fraction.size(); ++count) (void)next_code_point(fraction, pos);
    std::string digits(fraction.substr(0, pos));
    digits.append(FRACTION_DIGITS - count, '0');
    return parse_unsigned(digits);
}

}  // namespace

std::string normalise_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
    }
    return out;
}

bool is_timed_caption(std::string_view name, std::string_view text) {
    const std::string lower_name = unicode_lower(name);
    const auto has_extension = [&](std::string_view extension) { return lower_name.ends_with(extension); };
    if (has_extension(TIMED_EXTENSIONS[0])) return true;
    const std::string_view body = skip_byte_order_marks(text);
    if (body.starts_with("WEBVTT")) return true;
    if (has_extension(TIMED_EXTENSIONS[1])) return true;
    Lines lines(body);
    const auto first = next_non_blank(lines);
    if (!first || !parse_unsigned(*first, MAX_CUE_NUMBER)) return false;
    const auto second = next_non_blank(lines);
    return second && second->find(TIME_ARROW) != std::string_view::npos;
}

std::optional<std::vector<std::uint64_t>> parse_clock_parts(std::string_view text) {
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    while (true) {
        const auto colon = text.find(':', start);
        const auto piece = trim(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
        const auto value = parse_unsigned(piece);
        if (!value) return std::nullopt;
        parts.push_back(*value);
        if (colon == std::string_view::npos) return parts;
        start = colon + 1;
    }
}

std::optional<std::uint64_t> parse_cue_start(std::string_view text) {
    std::string time(trim(text));
    for (char& c : time)
        if (c == ',') c = '.';
    const auto point = time.find('.');
    const std::string_view clock = std::string_view(time).substr(0, point);
    const std::string_view fraction =
        point == std::string::npos ? std::string_view() : std::string_view(time).substr(point + 1);

    const auto parts = parse_clock_parts(clock);
    if (!parts || parts->size() < 2 || parts->size() > 3) return std::nullopt;
    // Hours, minutes and seconds, none range-checked; every step checked for overflow.
    std::optional<std::uint64_t> seconds = 0;
    for (const std::uint64_t part : *parts) {
        seconds = multiply_add(*seconds, 60, part);
        if (!seconds) return std::nullopt;
    }
    const auto milliseconds = fraction_ms(fraction);
    if (!milliseconds) return std::nullopt;
    return multiply_add(*seconds, 1000, *milliseconds);
}

std::string clean_cue_line(std::string_view line) {
    std::string kept;
    kept.reserve(line.size());
    bool in_tag = false, in_brace = false;
    for (const char c : line) {
        if (c == '<') {
            in_tag = true;
        } else if (c == '>' && in_tag) {
            in_tag = false;
        } else if (c == '{') {
            in_brace = true;
        } else if (c == '}' && in_brace) {
            in_brace = false;
        } else if (!in_tag && !in_brace) {
            kept += c;
        }
    }
    if (kept.find('&') != std::string::npos)
        for (const auto& [from, to] : CUE_ENTITIES) replace_all(kept, from, to);
    return fold_whitespace(kept);
}

std::vector<Segment> timed_caption_segments(std::string_view text) {
    std::vector<Segment> segments;
    std::optional<Cue> open;
    std::string last_kept;
    Lines lines(text);
    while (auto raw = lines.next()) {
        const std::string_view line = trim(*raw);
        if (const auto arrow = line.find(TIME_ARROW); arrow != std::string_view::npos) {
            flush_cue(open, segments);
            if (const auto start = parse_cue_start(line.substr(0, arrow))) open = Cue{*start, {}};
        } else if (line.empty()) {
            flush_cue(open, segments);
        } else if (open) {
            std::string cleaned = clean_cue_line(line);
            // Roll-up captions repeat the line before; each line is kept once.
            if (cleaned.empty() || cleaned == last_kept) continue;
            last_kept = cleaned;
            open->lines.push_back(std::move(cleaned));
        }
    }
    flush_cue(open, segments);
    return segments;
}

std::vector<Segment> plain_text_segments(std::string_view text) {
    std::vector<Segment> segments;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find("\n\n", start);
        const std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (std::string paragraph = fold_whitespace(piece); !paragraph.empty())
            segments.push_back({0, std::move(paragraph)});
        if (end == std::string_view::npos) break;
        start = end + 2;
    }
    return segments;
}

std::string caption_file_title(std::string_view name) {
    // The last component, ignoring empty and "." components as path parsers do.
    std::string_view component;
    std::size_t end = name.size();
    while (end > 0) {
        const auto separator = name.find_last_of("/\\", end - 1);
        const std::size_t begin = separator == std::string_view::npos ? 0 : separator + 1;
        const std::string_view candidate = name.substr(begin, end - begin);
        if (!candidate.empty() && candidate != ".") {
            component = candidate;
            break;
        }
        if (separator == std::string_view::npos) break;
        end = separator;
    }
    if (component.empty() || component == "..") return std::string(name);
    const auto dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(component);
    return std::string(component.substr(0, dot));
}

std::expected<CaptionFile, KeyedText> parse_caption_file(std::string_view name, std::string_view text) {
    const std::string normalised = normalise_line_ends(text);
    CaptionFile file;
    file.timed = is_timed_caption(name, normalised);
    Transcript& transcript = file.transcript;
    transcript.segments = file.timed ? timed_caption_segments(normalised) : plain_text_segments(normalised);
    if (transcript.segments.empty()) return std::unexpected(KeyedText("err.capfile.empty").with_arg("name", std::string(name)));
    transcript.title = caption_file_title(name);
    transcript.length_seconds = transcript.segments.back().start_ms / 1000;
    transcript.language = "?";
    return file;
}

}  // namespace tallowen
