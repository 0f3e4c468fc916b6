#pragma once
// The normalised words of a text, as source-word linking and note search
// compare them: letters and numbers of every script, lower-cased without
// regard to the locale, with apostrophes dropped so that "don't" and "dont"
// are one word.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowen {

// Reads the words of a text one at a time into one reused buffer, for the
// scans that look at every word of a vault.
class WordReader {
public:
    explicit WordReader(std::string_view text) : text_(text) {}

    // The next word, valid until the next call; nothing at the end.
    [[nodiscard]] std::optional<std::string_view> next();

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::string word_;
};

// Appends the full lower-case mapping of one code point in the root locale.
// Seen alone, a code point has no context: a capital sigma always becomes
// a small sigma, never the final one.
void append_full_lower(std::string& out, char32_t c);

// A word character is Alphabetic or a number (Nd, Nl, No) and enters the word
// as its full lower-case mapping, code point by code point, with no context
// rules; U+0027 and U+2019 are dropped; anything else ends the word.
[[nodiscard]] std::vector<std::string> word_sequence(std::string_view text);

// Finds one normalised word among the words of texts, with the answer of
// looking through word_sequence(text), without reading every word: it looks
// only where one letter of the word, its anchor, is written in some case,
// compares the bytes on either side with the word's, and reads the word
// around the anchor only where those bytes could still spell it (the same
// letters, another case of them, or an apostrophe). The anchor is the
// least common of the word's letters that stand for themselves alone.
class WordFinder {
public:
    explicit WordFinder(std::string_view word);

    [[nodiscard]] bool in(std::string_view text) const;

private:
    struct Letter {
        std::string bytes;                 // the letter as the word has it
        std::vector<std::string> sources;  // other characters that lower-case to hold it
    };
    // Whether the anchor written at `at` (in `form_size` bytes) may be the
    // word's letter `index` of a word of the text that is this one.
    [[nodiscard]] bool may_spell(std::string_view text, std::size_t at, std::size_t form_size,
                                 std::size_t index) const;
    [[nodiscard]] bool reads_word_at(std::string_view text, std::size_t at) const;

    std::string word_;
    std::vector<Letter> letters_;
    // Without an anchor every word of the text is read.
    bool anchored_ = false;
    std::vector<std::string> anchor_forms_;  // the anchor and its other cases
    std::vector<std::size_t> anchor_at_;     // the anchor's places in the word
};

// Whether `word` (already normalised) is one of the text's words.
[[nodiscard]] bool holds_word(std::string_view text, std::string_view word);

}  // namespace tallowen
