/*
 * Removes a model's sentences about itself being an AI from its reply, line by line. scrub_reply
 * cuts the reply at LF and hands each line to scrub_line. Only a line that is neither a quotation
 * nor quoted source words, and that holds a disclaimer, is split into sentences, filtered and
 * joined again. Kept lines are joined with LF, with runs of blank lines folded to one.
 */
#include "distill/scrub.h"

#include <array>

#include "core/text.h"
#include "core/unicode_lower.h"

namespace tallowen {
namespace {

// Lower-case, tested in this order; the first hit decides.
constexpr std::array<std::string_view, 11> AI_DISCLAIMER_PHRASES = {
    "i am a large language model", "i'm a large language model", "i am a language model",
    "i'm a language model",        "i am an ai",                 "i'm an ai",
    "as an ai language model",     "as a large language model",  "as a language model",
    "as an ai model",              "as an ai assistant",
};

// The code points after which split_sentences may end a sentence, searched one by one by
// is_end_mark.
constexpr std::array<char32_t, 8> SENTENCE_END_MARKS = {
    U'.', U'!', U'?', U'\u2026', U'\u3002', U'\uFF01', U'\uFF1F', U'\u061F',
};

// The filer reads what follows this on a bullet as words copied from the
// captions: they are the video's words, not the model's.
constexpr std::string_view QUOTE_MARKER = "||";

bool is_end_mark(char32_t c) {
    for (char32_t mark : SENTENCE_END_MARKS)
        if (mark == c) return true;
    return false;
}

std::optional<char32_t> code_point_at(std::string_view text, std::size_t pos) {
    // At or past the end there is nothing to join, so a phrase that ends the text counts.
    if (pos >= text.size()) return std::nullopt;
    return next_code_point(text, pos);
}

// The code point that ends just before `end`.
std::optional<char32_t> previous_code_point(std::string_view text, std::size_t end) {
    if (end == 0) return std::nullopt;
    std::size_t start = 0;
    return code_point_before(text, end, start);
}

// A phrase that runs on into a longer word ("an aid", "bias an ai") is not the phrase.
bool joins_word(std::optional<char32_t> c) {
    return c && (is_word_character(*c) || *c == U'-' || *c == U'\'' || *c == U'\u2019');
}

bool holds_whole_phrase(std::string_view lowered, std::string_view phrase) {
    // The search resumes one byte after each hit, so in "as an aid or as an ai" the first hit
    // fails and the second passes.
    for (auto at = lowered.find(phrase); at != std::string_view::npos; at = lowered.find(phrase, at + 1)) {
        if (!joins_word(previous_code_point(lowered, at)) && !joins_word(code_point_at(lowered, at + phrase.size())))
            return true;
    }
    return false;
}

bool is_blank(std::string_view line) { return trim(line).empty(); }

bool is_quotation(std::string_view line) { return trim(line).starts_with('>'); }

// What stays of one line; nothing when the whole line goes.
std::optional<std::string> scrub_line(std::string_view line) {
    // A line without a disclaimer comes back before any splitting, with its spacing untouched.
    if (is_quotation(line) || line.find(QUOTE_MARKER) != std::string_view::npos || !is_ai_disclaimer(line))
        return std::string(line);
    const std::string kept = drop_disclaimer_sentences(split_sentences(line));
    // When the last sentence goes, the white space kept by the sentence before it is trimmed,
    // while the leading indent stays.
    const std::string_view rest = trim_end(kept);
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

}  // namespace

bool is_ai_disclaimer(std::string_view text) {
    const std::string lowered = unicode_lower(text);
    for (std::string_view phrase : AI_DISCLAIMER_PHRASES)
        if (holds_whole_phrase(lowered, phrase)) return true;
    return false;
}

std::vector<std::string_view> split_sentences(std::string_view line) {
    std::vector<std::string_view> sentences;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < line.size();) {
        const auto c = next_code_point(line, pos);
        if (!c || !is_end_mark(*c)) continue;
        if (pos == line.size()) break;
        std::size_t after = pos;
        const auto next = next_code_point(line, after);
        // pos stays before the peeked character, so that character is read again; "3.5" does not
        // split.
        if (!next || !is_white_space(*next)) continue;
        sentences.push_back(line.substr(start, after - start));
        start = pos = after;
    }
    if (start < line.size()) sentences.push_back(line.substr(start));
    return sentences;
}

std::string drop_disclaimer_sentences(const std::vector<std::string_view>& sentences) {
    std::string kept;
    for (std::string_view sentence : sentences)
        if (!is_ai_disclaimer(sentence)) kept += sentence;
    return kept;
}

std::string scrub_reply(std::string_view reply) {
    std::vector<std::string> kept;
    bool last_blank = false;
    const auto take = [&](std::string line) {
        const bool blank = is_blank(line);
        // A dropped line leaves last_blank as it was, so a blank line, a disclaimer line and
        // another blank line leave one blank line.
        if (blank && last_blank && !kept.empty()) return;
        last_blank = blank;
        kept.push_back(std::move(line));
    };
    std::size_t start = 0;
    while (start < reply.size()) {
        const auto end = reply.find('\n', start);
        std::string_view line = end == std::string_view::npos ? reply.substr(start) : reply.substr(start, end - start);
        // A CR goes only before an LF; a last line without an LF keeps its CR.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (auto rest = scrub_line(line)) take(std::move(*rest));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '\n';
        out += kept[i];
    }
    // LF goes only between kept lines; a reply that ended in one gets its final LF back.
    if (reply.ends_with('\n')) out += '\n';
    return out;
}

}  // namespace tallowen
