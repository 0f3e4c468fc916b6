#include "captions/caption_file.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "captions/caption_text.h"
#include "core/unicode_lower.h"
#include "captions/unsigned_number.h"
#include "core/text.h"

namespace tallowen {
namespace {

constexpr std::string_view TIME_ARROW = "-->";
constexpr std::array<std::string_view, 2> TIMED_EXTENSIONS = {".vtt", ".srt"};
constexpr std::uint64_t MAX_CUE_NUMBER = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t FRACTION_DIGITS = 3;
constexpr std::size_t ROLL_UP_ROWS = 8;

// Decoded in this order, each pass over the result of the one before.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> CUE_ENTITIES = {{
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&nbsp;", " "},
}};

// Walks the lines of a text; "\n", "\r\n" and a lone "\r" each end a
// line, so the lines are those of the text with its line ends normalised,
// and a final line end makes no extra empty line.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text), has_cr_(text.find('\r') != std::string_view::npos) {}
    std::optional<std::string_view> next() {
        if (pos_ >= text_.size()) return std::nullopt;
        // With a "\r" anywhere, the line ends at the first "\r" or "\n",
        // found in one pass; "\r\n" ends it as one line end.
        const auto end = has_cr_ ? find_either(text_, pos_, '\r', '\n') : text_.find('\n', pos_);
        std::size_t next = end == std::string_view::npos ? text_.size() : end + 1;
        if (next < text_.size() && text_[end] == '\r' && text_[next] == '\n') ++next;
        const std::string_view line = text_.substr(pos_, end == std::string_view::npos ? end : end - pos_);
        pos_ = next;
        return line;
    }

private:
    std::string_view text_;
    bool has_cr_;
    std::size_t pos_ = 0;
};

std::optional<std::string_view> next_non_blank(Lines& lines) {
    while (auto line = lines.next())
        if (!trim(*line).empty()) return trim(*line);
    return std::nullopt;
}

// The cleaned lines of one cue, back to back in one buffer that is reused
// from cue to cue.
class CueLines {
public:
    // The line folded; nothing when that leaves it empty.
    void add_folded(std::string_view line) {
        const std::size_t begin = text_.size();
        append_folded(text_, line);
        if (text_.size() > begin) ends_.push_back(text_.size());
    }
    [[nodiscard]] std::size_t size() const { return ends_.size(); }
    [[nodiscard]] std::size_t bytes() const { return text_.size(); }
    [[nodiscard]] std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }
    void clear() {
        text_.clear();
        ends_.clear();
    }

private:
    std::string text_;
    std::vector<std::size_t> ends_;
};

struct Cue {
    std::uint64_t start_ms = 0;
    std::string_view until;  // what follows "-->": the end time, then any settings
    bool roll_up = false;
    bool scrolled = false;  // began with lines of the cue before and added some below them
    CueLines lines;
};

// How many lines at the start of `cue` the previous cue showed last: in
// roll-up captions each cue repeats the lines still on screen and adds the
// new one below them. A display has only a few rows, so no more are sought.
std::size_t carried_lines(const CueLines& previous, const CueLines& cue) {
    for (std::size_t count = std::min({previous.size(), cue.size(), ROLL_UP_ROWS}); count > 0; --count) {
        bool same = true;
        for (std::size_t i = 0; same && i < count; ++i) same = previous[previous.size() - count + i] == cue[i];
        if (same) return count;
    }
    return 0;
}

// The settings common tools give cues of roll-up captions.
bool has_roll_up_settings(std::string_view settings) {
    const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    bool align_start = false, position_zero = false;
    for (std::size_t pos = 0; pos < settings.size();) {
        if (is_blank(settings[pos])) {
            ++pos;
            continue;
        }
        const std::size_t begin = pos;
        while (pos < settings.size() && !is_blank(settings[pos])) ++pos;
        const std::string_view setting = settings.substr(begin, pos - begin);
        align_start = align_start || setting == "align:start";
        position_zero = position_zero || setting == "position:0%";
    }
    return align_start && position_zero;
}

// The text of a cue line with its tags and {overrides} dropped and its
// entities decoded, in `kept`; white space is left to fold. Whether the line
// held a karaoke time stamp. A "<" with no ">" after it on the line opens no
// tag ("x<y"): it and the rest of the line are text.
bool strip_line(std::string_view line, std::string& kept) {
    bool time_stamped = false;
    kept.clear();
    bool in_tag = false, in_brace = false;
    // Sought at the first "<": most lines hold none.
    std::optional<std::size_t> last_close;
    const auto closes_later = [&](std::size_t i) {
        if (!last_close) last_close = line.rfind('>');
        return *last_close != std::string_view::npos && *last_close > i;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (!in_tag && !in_brace) {
            // Plain text up to the next "<" or "{" is kept as it stands.
            const std::size_t run = i;
            i = std::min(find_either(line, i, '<', '{'), line.size());
            kept.append(line, run, i - run);
            if (i == line.size()) break;
        }
        const char c = line[i];
        const TagStart opens = c == '<' && closes_later(i) ? tag_start(line.substr(i + 1)) : TagStart::none;
        if (opens != TagStart::none) {
            in_tag = true;
            time_stamped = time_stamped || opens == TagStart::time_stamp;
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
    return time_stamped;
}

// Reads cues line by line. Pop-on cues give their lines at their own time;
// in roll-up cues the lines carried over from the cue before are dropped, so
// each spoken line appears once, at the time it was first shown. A cue rolls
// up when it has roll-up settings or timed words, when it follows one that
// has, or when it holds two lines or more and begins with the last line(s)
// of the cue before (a file that scrolls without saying so), or when it
// begins while a cue that scrolled so is still shown. A single line equal to
// the one before, in a cue that does not say it rolls up, was said twice and
// is kept.
class CueReader {
public:
    // Every cue of `text` has a time line.
    explicit CueReader(std::string_view text) { reserve_per_mark(segments_, text, TIME_ARROW); }

    // A time line: the part before "-->" and the part after it.
    void time_line(std::string_view start, std::string_view rest) {
        close();
        const auto start_ms = parse_cue_start(start);
        if (!start_ms) return;  // the lines up to the next time line have no time and are dropped
        open_ = true;
        holds_text_ = false;
        cue_.start_ms = *start_ms;
        cue_.until = rest;
        cue_.roll_up = has_roll_up_settings(rest);
    }

    // A line that is empty once trimmed. It ends a cue that holds text; right
    // after the time line, where roll-up files put a line of one blank, it
    // ends nothing.
    void blank_line(bool empty) {
        if (empty || holds_text_) close();
    }

    void text_line(std::string_view line) {
        if (!open_) return;  // headers, NOTE and STYLE blocks, cue identifiers and numbers
        holds_text_ = true;
        const bool time_stamped = strip_line(line, kept_);
        cue_.roll_up = cue_.roll_up || time_stamped;
        cue_.lines.add_folded(kept_);
    }

    void close() {
        if (!open_) return;
        open_ = false;
        const bool rolls = cue_.roll_up || previous_.roll_up || cue_.lines.size() > 1 || scrolls_on();
        const std::size_t carried = rolls ? carried_lines(previous_.lines, cue_.lines) : 0;
        cue_.scrolled = carried > 0 && carried < cue_.lines.size();
        std::string text;
        text.reserve(cue_.lines.bytes() + cue_.lines.size());
        for (std::size_t i = carried; i < cue_.lines.size(); ++i) {
            if (!text.empty()) text += ' ';
            text += cue_.lines[i];
        }
        if (!text.empty()) segments_.push_back({cue_.start_ms, std::move(text)});
        std::swap(previous_, cue_);
        cue_.lines.clear();
    }

    [[nodiscard]] std::vector<Segment> finish() {
        close();
        release_spare_room(segments_);
        return std::move(segments_);
    }

private:
    // Whether the open cue begins while a cue that scrolled is still shown:
    // that display scrolling on, as converters write roll-up captions to
    // SubRip (each line alone again, for an instant, before the next).
    [[nodiscard]] bool scrolls_on() const {
        if (!previous_.scrolled) return false;
        const std::string_view until = trim(previous_.until);
        const auto end = parse_cue_start(until.substr(0, std::min(until.find_first_of(" \t"), until.size())));
        return end && cue_.start_ms <= *end;
    }

    bool open_ = false;
    bool holds_text_ = false;  // a line of text has been read into the open cue
    Cue cue_, previous_;
    std::string kept_;  // working room for strip_line
    std::vector<Segment> segments_;
};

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

// Calls `each` with every piece of `text` between ":"s, trimmed and read as
// an unsigned number; false when a piece is none (an empty one included).
template <class Each>
bool read_clock_parts(std::string_view text, Each each) {
    for (std::size_t start = 0;;) {
        const auto colon = text.find(':', start);
        const auto value =
            parse_unsigned(trim(text.substr(start, colon == std::string_view::npos ? colon : colon - start)));
        if (!value) return false;
        each(*value);
        if (colon == std::string_view::npos) return true;
        start = colon + 1;
    }
}

// A time as tools write it, "01:02:03,500" or "02:03.500" (blanks after it
// allowed), read at once; nothing for any other shape, which the general
// reading then takes, to the same value where both read it.
std::optional<std::uint64_t> common_cue_start(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // Two digits and what follows them, each field; then the milliseconds.
    constexpr std::size_t FIELD = 3;
    const std::size_t fields = text.size() == 3 * FIELD + FRACTION_DIGITS   ? 3
                               : text.size() == 2 * FIELD + FRACTION_DIGITS ? 2
                                                                            : 0;
    if (fields == 0) return std::nullopt;
    const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1; };
    std::uint64_t seconds = 0;
    for (std::size_t field = 0; field < fields; ++field) {
        const std::size_t at = field * FIELD;
        const int tens = digit(at), ones = digit(at + 1);
        const char after = text[at + 2];
        const bool ends_clock = field + 1 == fields;
        if (tens < 0 || ones < 0 || (ends_clock ? after != '.' && after != ',' : after != ':')) return std::nullopt;
        seconds = seconds * 60 + std::uint64_t(tens * 10 + ones);
    }
    std::uint64_t milliseconds = 0;
    for (std::size_t i = fields * FIELD; i < text.size(); ++i) {
        if (digit(i) < 0) return std::nullopt;
        milliseconds = milliseconds * 10 + std::uint64_t(digit(i));
    }
    return seconds * 1000 + milliseconds;
}

// The last component of `name` without its extension; `name` itself when it has none.
std::string_view file_stem(std::string_view name) {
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
    if (component.empty() || component == "..") return name;
    const auto dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return component;
    return component.substr(0, dot);
}

}  // namespace

std::string normalise_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0;;) {
        const auto cr = text.find('\r', pos);
        out.append(text.substr(pos, cr == std::string_view::npos ? cr : cr - pos));
        if (cr == std::string_view::npos) return out;
        out += '\n';
        pos = cr + 1;
        if (pos < text.size() && text[pos] == '\n') ++pos;
    }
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
    if (!read_clock_parts(text, [&](std::uint64_t part) { parts.push_back(part); })) return std::nullopt;
    return parts;
}

std::optional<std::uint64_t> parse_cue_start(std::string_view text) {
    if (const auto ms = common_cue_start(text)) return ms;
    std::string time(trim(text));
    for (char& c : time)
        if (c == ',') c = '.';
    const auto point = time.find('.');
    const std::string_view clock = std::string_view(time).substr(0, point);
    const std::string_view fraction =
        point == std::string::npos ? std::string_view() : std::string_view(time).substr(point + 1);

    // Hours, minutes and seconds, none range-checked; every step checked for overflow.
    std::size_t parts = 0;
    std::optional<std::uint64_t> seconds = 0;
    const bool read = read_clock_parts(clock, [&](std::uint64_t part) {
        ++parts;
        if (seconds) seconds = multiply_add(*seconds, 60, part);
    });
    if (!read || parts < 2 || parts > 3 || !seconds) return std::nullopt;
    const auto milliseconds = fraction_ms(fraction);
    if (!milliseconds) return std::nullopt;
    return multiply_add(*seconds, 1000, *milliseconds);
}

std::string clean_cue_line(std::string_view line) {
    std::string kept;
    (void)strip_line(line, kept);
    return fold_whitespace(kept);
}

std::vector<Segment> timed_caption_segments(std::string_view text) {
    // A byte order mark is no part of the first line: a file that opens with
    // a time line keeps its first cue.
    text = skip_byte_order_marks(text);
    CueReader reader(text);
    Lines lines(text);
    while (auto raw = lines.next()) {
        const std::string_view line = trim(*raw);
        if (const auto arrow = line.find(TIME_ARROW); arrow != std::string_view::npos)
            reader.time_line(line.substr(0, arrow), line.substr(arrow + TIME_ARROW.size()));
        else if (line.empty())
            reader.blank_line(raw->empty());
        else
            reader.text_line(line);
    }
    return reader.finish();
}

std::optional<std::string> PlainParagraphs::next() {
    while (!done_) {
        const auto end = text_.find("\n\n", pos_);
        const std::string_view piece = text_.substr(pos_, end == std::string_view::npos ? end : end - pos_);
        if (end == std::string_view::npos) done_ = true;
        else pos_ = end + 2;
        if (std::string paragraph = fold_whitespace(piece); !paragraph.empty()) return paragraph;
    }
    return std::nullopt;
}

std::vector<Segment> plain_text_segments(std::string_view text) {
    std::vector<Segment> segments;
    PlainParagraphs paragraphs(text);
    while (auto paragraph = paragraphs.next()) segments.push_back({0, std::move(*paragraph)});
    return segments;
}

std::string caption_file_title(std::string_view name) {
    // A title is one line: a name with line breaks must not add lines to a note.
    const std::string one_line = fold_to_one_line(name);
    const std::string_view stem = trim(file_stem(one_line));
    return std::string(stem.empty() ? std::string_view(one_line) : stem);
}

std::expected<CaptionFile, KeyedText> read_caption_file(std::string_view name, std::string_view text) {
    // Timed text is read where it lies, whatever its line ends; plain text
    // is split at "\n\n" and so has its line ends normalised first, unless
    // they all are "\n" already, as in most files.
    CaptionFile file;
    file.timed = is_timed_caption(name, text);
    Transcript& transcript = file.transcript;
    // Notes keep no control characters: a text of nothing else has nothing to file.
    const auto readable = [](std::string_view caption) { return !fold_to_one_line(caption).empty(); };
    if (file.timed) {
        transcript.segments = timed_caption_segments(text);
        if (!std::ranges::any_of(transcript.segments, readable, &Segment::text)) transcript.segments.clear();
    } else {
        const bool has_cr = text.find('\r') != std::string_view::npos;
        std::string storage = has_cr ? normalise_line_ends(text) : std::string();
        const std::string_view normalised = has_cr ? std::string_view(storage) : text;
        // A byte order mark is no word of the first paragraph.
        const std::string_view plain = skip_byte_order_marks(normalised);
        PlainParagraphs paragraphs(plain);
        auto paragraph = paragraphs.next();
        while (paragraph && !readable(*paragraph)) paragraph = paragraphs.next();
        if (paragraph) {
            if (!has_cr) file.plain_text = std::string(plain);
            else file.plain_text = std::move(storage.erase(0, normalised.size() - plain.size()));
        }
    }
    if (transcript.segments.empty() && file.plain_text.empty())
        return std::unexpected(KeyedText("err.capfile.empty").with_arg("name", std::string(name)));
    transcript.title = caption_file_title(name);
    transcript.length_seconds = file.timed ? transcript.segments.back().start_ms / 1000 : 0;
    transcript.language = "?";
    return file;
}

std::expected<CaptionFile, KeyedText> parse_caption_file(std::string_view name, std::string_view text) {
    auto file = read_caption_file(name, text);
    if (file && !file->timed) file->transcript.segments = plain_text_segments(std::exchange(file->plain_text, {}));
    return file;
}

}  // namespace tallowen
