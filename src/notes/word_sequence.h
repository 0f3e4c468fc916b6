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

// Whether `word` (already normalised) is one of the text's words. The same
// answer as looking through word_sequence(text), found by looking only at
// the places where an ASCII word could begin.
[[nodiscard]] bool holds_word(std::string_view text, std::string_view word);

}  // namespace tallowen
