/*
 * Rewrites a provider's reply line by line. Up to the first "## " heading every line is plain;
 * after it, a line starting with "- " or "* " is a point. A point's text, and its quote after
 * "||", have their time marks stripped. The quote is cut at ellipses into parts, and each part is
 * looked up through the PhraseLocator over the caption words. A found point gets a time link to
 * its first word and a quote line made of caption tokens; any other point gets the translated
 * not-found mark. Digits in a point that the captions never say, in digits or in words, are listed
 * after it, and the text comes back with the total and found counts and the missed points.
 */
#include "notes/link_source_words.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/keyed_text.h"
#include "core/text.h"
#include "i18n/catalogs.h"
#include "notes/note_format.h"
#include "notes/time_marks.h"
#include "notes/word_sequence.h"

namespace tallowen {
namespace {

// One table row: a word as the captions may say it and the digits it is compared as.
struct NumberWord {
    std::string_view word;
    std::string_view digits;
};

// The number words captions may say instead of digits; nothing compound.
constexpr std::array<NumberWord, 18> NUMBER_WORDS = {{
    {"zero", "0"},    {"one", "1"},    {"two", "2"},     {"three", "3"},   {"four", "4"},  {"five", "5"},
    {"six", "6"},     {"seven", "7"},  {"eight", "8"},   {"nine", "9"},    {"ten", "10"},  {"twelve", "12"},
    {"twenty", "20"}, {"thirty", "30"}, {"forty", "40"}, {"fifty", "50"},  {"hundred", "100"},
    {"thousand", "1000"},
}};

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // U+2026
constexpr std::string_view QUOTE_PREFIX = "QUOTE:";
constexpr std::size_t SHORTEST_PART = 3;

// Drops every comma, so "1,200" becomes "1200" and is compared as one whole number.
std::string without_commas(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ',') out += c;
    return out;
}

// Maximal runs of ASCII digits, in order.
template <class F>
void for_each_digit_run(std::string_view text, F&& run) {
    // "v2 at 10:30" gives the runs "2", "10" and "30".
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        run(text.substr(i, end - i));
        i = end;
    }
}

// Every number the captions say, in digits or in words.
std::unordered_set<std::string> caption_numbers(const std::vector<Segment>& segments) {
    std::unordered_set<std::string> numbers;
    for (const Segment& segment : segments) {
        // Commas are dropped before both the digit runs and the words are read, so "1,000" is
        // recorded as "1000".
        const std::string text = without_commas(segment.text);
        for_each_digit_run(text, [&](std::string_view run) { numbers.emplace(run); });
        // Each word the reader gives is compared with every table row.
        WordReader reader(text);
        while (auto word = reader.next())
            for (const NumberWord& row : NUMBER_WORDS)
                if (row.word == *word) numbers.emplace(row.digits);
    }
    return numbers;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    // Both sides are lowered, so "quote:" and "Quote:" both count as the prefix.
    return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == ascii_lower(prefix);
}

// Strips double quotes, "<", ">", U+201C and U+201D from both ends.
std::string_view trim_quote_marks(std::string_view text) {
    constexpr std::array<std::string_view, 5> MARKS = {"\"", "<", ">", "\xE2\x80\x9C", "\xE2\x80\x9D"};
    // The loop repeats until a full pass removes nothing, so stacked marks such as a quote inside
    // curly quotes all go.
    bool trimmed = true;
    while (trimmed) {
        trimmed = false;
        for (std::string_view mark : MARKS) {
            if (text.starts_with(mark)) text.remove_prefix(mark.size()), trimmed = true;
            if (text.ends_with(mark)) text.remove_suffix(mark.size()), trimmed = true;
        }
    }
    return text;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        // Copies the text between matches and puts `to` in place of each match; replaced text is
        // not searched again.
        const std::size_t at = text.find(from, pos);
        if (at == std::string_view::npos) break;
        out.append(text.substr(pos, at - pos));
        out.append(to);
        pos = at + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

// The quote's parts of at least three words, split at "...", "[...]" and "…".
std::vector<std::vector<std::string>> quote_parts(std::string_view quote) {
    // "[...]" is replaced first, since replacing "..." first would leave "[…]" behind; "a b c ...
    // d e f" then gives two parts.
    const std::string joined = replace_all(replace_all(quote, "[...]", ELLIPSIS), "...", ELLIPSIS);
    std::vector<std::vector<std::string>> parts;
    std::size_t pos = 0;
    while (true) {
        const std::size_t at = joined.find(ELLIPSIS, pos);
        auto words = word_sequence(std::string_view(joined).substr(pos, at == std::string::npos ? std::string::npos : at - pos));
        // Parts of fewer than three words are dropped without notice: "so ... we agreed to split"
        // keeps only "we agreed to split".
        if (words.size() >= SHORTEST_PART) parts.push_back(std::move(words));
        if (at == std::string::npos) break;
        pos = at + ELLIPSIS.size();
    }
    return parts;
}

// Leading white space: the indent, kept as written.
std::size_t indent_length(std::string_view line) { return line.size() - trim_start(line).size(); }

class Linker {
public:
    Linker(const Transcript& transcript, std::string_view language, std::span<const CaptionWord> words,
           const PhraseLocator& locator)
        : transcript_(transcript),
          language_(language),
          words_(words),
          locator_(locator),
          numbers_(caption_numbers(transcript.segments)),
          not_found_(translate(language, KeyedText("note.source.not_found").to_string())) {}

    LinkedNote run(std::string_view markdown) {
        // The output is reserved at twice the input because links and quote lines add text.
        out_.reserve(markdown.size() * 2);
        bool heading_seen = false;
        std::size_t pos = 0;
        while (pos < markdown.size()) {
            const std::size_t end = markdown.find('\n', pos);
            // A last line without a newline is taken whole; its "\r" is dropped only when a
            // newline follows it.
            std::string_view line = markdown.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
            pos = end == std::string_view::npos ? markdown.size() : end + 1;
            if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

            const std::size_t indent = indent_length(line);
            const std::string_view rest = line.substr(indent);
            // heading_seen never goes back to false, so every bullet after the first "## " is
            // treated as a point.
            if (rest.starts_with("## ")) heading_seen = true;
            // rest.substr(1) keeps the text after the mark; bullet trims the space away.
            if (heading_seen && rest.size() >= 2 && (rest[0] == '-' || rest[0] == '*') && rest[1] == ' ')
                bullet(line.substr(0, indent), rest[0], rest.substr(1));
            else
                plain(line);
        }
        return {std::move(out_), std::move(counts_)};
    }

private:
    void plain(std::string_view line) {
        // Time marks in a plain line become links, bounded by the video's length.
        link_time_marks(line, transcript_.video_id, transcript_.length_seconds, out_);
        out_ += '\n';
    }

    void bullet(std::string_view indent, char mark, std::string_view after_mark) {
        const std::string_view body = trim(after_mark);
        std::string_view point_text = body;
        std::optional<std::string> quote;
        // Only the first "||" splits the line; the quote may begin with "QUOTE:" in any letter
        // case.
        if (const auto bars = body.find("||"); bars != std::string_view::npos) {
            point_text = trim(body.substr(0, bars));
            std::string_view raw = trim(body.substr(bars + 2));
            if (starts_with_ignoring_ascii_case(raw, QUOTE_PREFIX)) raw.remove_prefix(QUOTE_PREFIX.size());
            const std::string stripped = strip_time_marks(raw);
            quote = std::string(trim(trim_quote_marks(trim(stripped))));
        }
        const std::string point = strip_time_marks(point_text);
        if (point.empty()) return;  // nothing left to say: the line goes, uncounted

        ++counts_.total;
        // Numbers are checked on the point with its time marks removed, so a mark's digits are
        // never flagged.
        const std::string marks = number_marks(point);
        // A point without a quote is counted as missed.
        const auto located = quote ? locate(*quote) : std::nullopt;

        out_ += indent;
        out_ += mark;
        out_ += ' ';
        out_ += point;
        out_ += marks;
        out_ += ' ';
        if (!located) {
            out_ += not_found_;
            out_ += '\n';
            counts_.missed.push_back(point);
            return;
        }
        ++counts_.found;
        // The link goes to the start time of the first word of the first located part.
        out_ += markdown_time_link(transcript_.video_id, words_[located->front().start].start_ms);
        out_ += '\n';
        out_ += indent;
        out_ += "  > \"";
        for (std::size_t p = 0; p < located->size(); ++p) {
            // Located parts are joined with " … ", in the order the quote gave them.
            if (p > 0) out_ += " \xE2\x80\xA6 ";
            out_ += caption_text((*located)[p]);
        }
        out_ += "\"\n";
    }

    // Every part located, or nothing.
    std::optional<std::vector<WordSpan>> locate(std::string_view quote) const {
        const auto parts = quote_parts(quote);
        // A quote that is a single part of exactly three words counts as not found, e.g. "we did
        // it".
        if (parts.empty() || (parts.size() == 1 && parts[0].size() == SHORTEST_PART)) return std::nullopt;
        std::vector<WordSpan> spans;
        for (const auto& part : parts) {
            auto span = locator_.locate(part);
            // If any part cannot be located, the whole quote counts as not found.
            if (!span) return std::nullopt;
            spans.push_back(*span);
        }
        return spans;
    }

    // The captions' own words of a located part, as they were written.
    std::string caption_text(const WordSpan& span) const {
        std::string text;
        for (std::size_t i = span.start; i < span.start + span.length; ++i) {
            // Empty tokens are skipped, so no double spaces appear.
            if (words_[i].token.empty()) continue;
            if (!text.empty()) text += ' ';
            text += words_[i].token;
        }
        return text;
    }

    std::string number_marks(std::string_view point) const {
        std::vector<std::string> missing;
        for_each_digit_run(without_commas(point), [&](std::string_view run) {
            // Each missing number is listed once, in the order it first appears; with captions
            // saying "forty", "grew 40 to 1,200" flags only "1200".
            if (!numbers_.contains(std::string(run)) && std::ranges::find(missing, run) == missing.end())
                missing.emplace_back(run);
        });
        if (missing.empty()) return {};
        std::string list;
        for (const auto& number : missing) list += (list.empty() ? "" : ", ") + number;
        return " " + translate(language_, KeyedText("note.source.number_missing").with_arg("numbers", list).to_string());
    }

    const Transcript& transcript_;
    std::string language_;
    std::span<const CaptionWord> words_;
    const PhraseLocator& locator_;
    std::unordered_set<std::string> numbers_;
    std::string not_found_;
    std::string out_;
    SourceWords counts_;
};

}  // namespace

LinkedNote link_source_words(std::string_view markdown, const Transcript& transcript, std::string_view language,
                             std::span<const CaptionWord> words, const PhraseLocator& locator) {
    // Each Linker runs once: run moves its output and counts out.
    return Linker(transcript, language, words, locator).run(markdown);
}

LinkedNote link_source_words(std::string_view markdown, const Transcript& transcript, std::string_view language) {
    // The index is built over `words` and both live in this scope until the link is done.
    const auto words = caption_words(transcript.segments);
    const PhraseIndex index(words);
    return link_source_words(markdown, transcript, language, words, index);
}

}  // namespace tallowen
