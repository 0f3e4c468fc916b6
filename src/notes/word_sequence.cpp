#include "notes/word_sequence.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>

#include "core/text.h"

namespace tallowen {
namespace {

enum class AsciiKind : unsigned char { separator, apostrophe, word };

constexpr std::array<AsciiKind, 128> ASCII_KINDS = [] {
    std::array<AsciiKind, 128> kinds{};
    for (int c = '0'; c <= '9'; ++c) kinds[c] = AsciiKind::word;
    for (int c = 'a'; c <= 'z'; ++c) kinds[c] = AsciiKind::word;
    for (int c = 'A'; c <= 'Z'; ++c) kinds[c] = AsciiKind::word;
    kinds['\''] = AsciiKind::apostrophe;
    return kinds;
}();

constexpr char32_t RIGHT_SINGLE_QUOTATION_MARK = U'\u2019';

bool is_word_character(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
           (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

}  // namespace

void append_full_lower(std::string& out, char32_t c) {
    if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED)) {
        append_utf8(out, c);
        return;
    }
    UChar source[2];
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
    UChar lower[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToLower(lower, 8, source, source_length, "", &status);
    if (U_FAILURE(status) || length > 8) {
        append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
        return;
    }
    for (int32_t i = 0; i < length;) {
        UChar32 unit;
        U16_NEXT(lower, i, length, unit);
        append_utf8(out, static_cast<char32_t>(unit));
    }
}

namespace {

// The one character outside ASCII whose lower case is ASCII alone: KELVIN
// SIGN, "k". (U+0130 gives "i" with a combining dot, which is not ASCII.)
constexpr std::string_view KELVIN_SIGN = "\xE2\x84\xAA";

bool is_ascii_word(std::string_view word) {
    for (char c : word)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return !word.empty();
}

// No word character comes before `at`, apostrophes aside: a word starts there.
bool starts_word(std::string_view text, std::size_t at) {
    while (at > 0) {
        std::size_t start = 0;
        auto c = code_point_before(text, at, start);
        if (!c) return true;  // an invalid byte ends words
        if (*c == U'\'' || *c == RIGHT_SINGLE_QUOTATION_MARK) {
            at = start;
            continue;
        }
        return !is_word_character(*c);
    }
    return true;
}

}  // namespace

std::optional<std::string_view> WordReader::next() {
    word_.clear();
    while (pos_ < text_.size()) {
        const auto byte = static_cast<unsigned char>(text_[pos_]);
        if (byte < 0x80) {
            if (ASCII_KINDS[byte] == AsciiKind::word) {
                // A run of ASCII letters and digits at once.
                std::size_t end = pos_ + 1;
                while (end < text_.size() && static_cast<unsigned char>(text_[end]) < 0x80 &&
                       ASCII_KINDS[static_cast<unsigned char>(text_[end])] == AsciiKind::word)
                    ++end;
                const std::size_t start = word_.size();
                word_.append(text_.substr(pos_, end - pos_));
                for (std::size_t i = start; i < word_.size(); ++i)
                    if (word_[i] >= 'A' && word_[i] <= 'Z') word_[i] = static_cast<char>(word_[i] - 'A' + 'a');
                pos_ = end;
                continue;
            }
            ++pos_;
            switch (ASCII_KINDS[byte]) {
            case AsciiKind::word:
                word_ += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : static_cast<char>(byte);
                continue;
            case AsciiKind::apostrophe:
                continue;
            case AsciiKind::separator:
                if (!word_.empty()) return word_;
                continue;
            }
        }
        auto c = next_code_point(text_, pos_);
        if (c && *c == RIGHT_SINGLE_QUOTATION_MARK) continue;
        if (c && is_word_character(*c)) {
            append_full_lower(word_, *c);
            continue;
        }
        if (!word_.empty()) return word_;
    }
    if (!word_.empty()) return word_;
    return std::nullopt;
}

std::vector<std::string> word_sequence(std::string_view text) {
    std::vector<std::string> words;
    WordReader reader(text);
    while (auto word = reader.next()) words.emplace_back(*word);
    return words;
}

bool holds_word(std::string_view text, std::string_view word) {
    if (!is_ascii_word(word)) {
        WordReader reader(text);
        while (auto each = reader.next())
            if (*each == word) return true;
        return false;
    }
    // An ASCII word can only begin with its first letter in either case, or
    // with the Kelvin sign for "k". Each is found with memchr, the next
    // place where a word may begin being the nearest of them.
    const char lower = word[0];
    const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
    std::size_t next_lower = text.find(lower);
    std::size_t next_upper = upper == lower ? std::string_view::npos : text.find(upper);
    std::size_t next_kelvin = lower == 'k' ? text.find(KELVIN_SIGN) : std::string_view::npos;
    while (true) {
        const std::size_t at = std::min({next_lower, next_upper, next_kelvin});
        if (at == std::string_view::npos) break;
        if (starts_word(text, at)) {
            WordReader reader(text.substr(at));
            if (reader.next() == word) return true;
        }
        if (at == next_lower) next_lower = text.find(lower, at + 1);
        if (at == next_upper) next_upper = text.find(upper, at + 1);
        if (at == next_kelvin) next_kelvin = text.find(KELVIN_SIGN, at + 1);
    }
    return false;
}

}  // namespace tallowen
