#include "notes/word_sequence.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <unicode/uset.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_map>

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

constexpr std::string_view APOSTROPHES[] = {"'", "\u2019"};

// A character whose full lower-case mapping holds a given code point.
struct LowerSource {
    std::string bytes;  // the character in UTF-8
    bool alone = false;  // its lower case is that code point and nothing more
};

using LowerSources = std::unordered_map<char32_t, std::vector<LowerSource>>;

// For each code point, the other characters whose lower case holds it ("K"
// and the Kelvin sign for "k", "İ" for both "i" and U+0307); nothing when the
// Unicode data cannot be had, and then no word is anchored.
const std::optional<LowerSources>& lower_sources() {
    static const std::optional<LowerSources> table = []() -> std::optional<LowerSources> {
        UErrorCode status = U_ZERO_ERROR;
        USet* changing = uset_openEmpty();
        uset_applyIntPropertyValue(changing, UCHAR_CHANGES_WHEN_LOWERCASED, 1, &status);
        LowerSources sources;
        for (int32_t item = 0, items = uset_getItemCount(changing); U_SUCCESS(status) && item < items; ++item) {
            UChar32 first = 0, last = 0;
            if (uset_getItem(changing, item, &first, &last, nullptr, 0, &status) != 0) continue;
            for (UChar32 c = first; c <= last && U_SUCCESS(status); ++c) {
                std::string lower;
                append_full_lower(lower, static_cast<char32_t>(c));
                std::vector<char32_t> held;
                for (std::size_t pos = 0; pos < lower.size();)
                    if (auto each = next_code_point(lower, pos)) held.push_back(*each);
                std::string bytes;
                append_utf8(bytes, static_cast<char32_t>(c));
                for (std::size_t i = 0; i < held.size(); ++i)
                    if (std::find(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(i), held[i]) ==
                        held.begin() + static_cast<std::ptrdiff_t>(i))
                        sources[held[i]].push_back({bytes, held.size() == 1});
            }
        }
        uset_close(changing);
        if (U_FAILURE(status) || sources.empty()) return std::nullopt;
        return sources;
    }();
    return table;
}

// Letters from the most common in notes (the digits and letters of every
// time link, then those of the page's languages, the Arabic short vowels
// first) to the least; a letter not listed counts as rarer than all.
constexpr std::u32string_view COMMON_LETTERS =
    U"0123456789etaoswhcmiuynrlpbvdgéfkqxjóáíèàñçzúêüâôîûëïœ"
    U"\u064E\u0650\u064F\u0652\u0651\u064B\u064D\u064C"
    U"اليمونهرتبعكدفقسحجةىأشطصخزإثضغظذآئؤء";

std::size_t commonness(char32_t c) {
    const auto at = COMMON_LETTERS.find(c);
    return at == std::u32string_view::npos ? 0 : COMMON_LETTERS.size() - at;
}

// Whether the few bytes of `form` stand in `text` from `at` on (before
// `at`, for holds_before): compared in place, where a call to memcmp would
// cost more than the bytes.
bool holds_at(std::string_view text, std::size_t at, std::string_view form) {
    if (form.size() > text.size() - std::min(at, text.size())) return false;
    for (std::size_t i = 0; i < form.size(); ++i)
        if (text[at + i] != form[i]) return false;
    return true;
}

bool holds_before(std::string_view text, std::size_t at, std::string_view form) {
    return form.size() <= at && holds_at(text, at - form.size(), form);
}

// Where `form` next begins at or after `from`: its last byte found with
// memchr (for most letters outside ASCII, the byte that tells it from its
// neighbours), then the bytes before it compared.
std::size_t find_form(std::string_view text, std::string_view form, std::size_t from) {
    const std::size_t lead = form.size() - 1;
    for (std::size_t pos = from + lead; pos < text.size();) {
        const void* hit = std::memchr(text.data() + pos, form.back(), text.size() - pos);
        if (!hit) break;
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (holds_before(text, end, form.substr(0, lead))) return end - lead;
        pos = end + 1;
    }
    return std::string_view::npos;
}

// Where the word that holds the character at `at` begins: back over word
// characters and apostrophes to the text's start, a separator or a byte
// that is no character (which ends words).
std::size_t word_start(std::string_view text, std::size_t at) {
    while (at > 0) {
        std::size_t start = 0;
        auto c = code_point_before(text, at, start);
        if (!c || !(*c == U'\'' || *c == RIGHT_SINGLE_QUOTATION_MARK || is_word_character(*c))) break;
        at = start;
    }
    return at;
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

WordFinder::WordFinder(std::string_view word) : word_(word) {
    const auto& sources = lower_sources();
    std::vector<char32_t> code_points;
    for (std::size_t pos = 0; pos < word.size();) {
        const std::size_t start = pos;
        auto c = next_code_point(word, pos);
        if (!c) return;  // no text has such a word; the plain read says so
        code_points.push_back(*c);
        Letter letter{std::string(word.substr(start, pos - start)), {}};
        if (sources)
            if (auto found = sources->find(*c); found != sources->end())
                for (const LowerSource& source : found->second) letter.sources.push_back(source.bytes);
        letters_.push_back(std::move(letter));
    }
    if (!sources) return;
    // A letter that lower case changes never stands in a normalised word; a
    // word that has one is read plainly, and so is one without an anchor.
    for (char32_t c : code_points)
        if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED)) return;
    // An anchor is a word character each of whose other cases lower-cases to
    // it alone, so that where any of them stands, the word has that letter.
    constexpr std::size_t MOST_FORMS = 4;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < code_points.size(); ++i) {
        const char32_t c = code_points[i];
        if (!is_word_character(c)) continue;
        const auto found = sources->find(c);
        const std::vector<LowerSource> none;
        const auto& others = found == sources->end() ? none : found->second;
        if (others.size() + 1 > MOST_FORMS || !std::ranges::all_of(others, &LowerSource::alone)) continue;
        const auto rank = [&](std::size_t at) {
            return std::pair(commonness(code_points[at]), letters_[at].sources.size());
        };
        if (!best || rank(i) < rank(*best)) best = i;
    }
    if (!best) return;
    anchored_ = true;
    anchor_forms_.push_back(letters_[*best].bytes);
    for (const std::string& other : letters_[*best].sources) anchor_forms_.push_back(other);
    for (std::size_t i = 0; i < code_points.size(); ++i)
        if (code_points[i] == code_points[*best]) anchor_at_.push_back(i);
}

bool WordFinder::may_spell(std::string_view text, std::size_t at, std::size_t form_size, std::size_t index) const {
    // Where a byte differs from the word's, the word can still be there
    // only if that character is an apostrophe or another case of the letter.
    const auto could_stand = [&](const Letter& letter, auto&& there) {
        return std::ranges::any_of(APOSTROPHES, there) || std::ranges::any_of(letter.sources, there);
    };
    std::size_t pos = at + form_size;
    for (std::size_t i = index + 1; i < letters_.size(); ++i) {
        if (holds_at(text, pos, letters_[i].bytes)) {
            pos += letters_[i].bytes.size();
            continue;
        }
        if (!could_stand(letters_[i], [&](std::string_view form) { return holds_at(text, pos, form); })) return false;
        break;
    }
    pos = at;
    for (std::size_t i = index; i-- > 0;) {
        if (holds_before(text, pos, letters_[i].bytes)) {
            pos -= letters_[i].bytes.size();
            continue;
        }
        return could_stand(letters_[i], [&](std::string_view form) { return holds_before(text, pos, form); });
    }
    return true;
}

bool WordFinder::reads_word_at(std::string_view text, std::size_t at) const {
    WordReader reader(text.substr(word_start(text, at)));
    return reader.next() == std::string_view(word_);
}

bool WordFinder::in(std::string_view text) const {
    if (!anchored_) {
        WordReader reader(text);
        while (auto each = reader.next())
            if (*each == std::string_view(word_)) return true;
        return false;
    }
    for (const std::string& form : anchor_forms_) {
        for (std::size_t at = find_form(text, form, 0); at != std::string_view::npos;
             at = find_form(text, form, at + form.size())) {
            const bool may = std::ranges::any_of(anchor_at_, [&](std::size_t index) { return may_spell(text, at, form.size(), index); });
            if (may && reads_word_at(text, at)) return true;
        }
    }
    return false;
}

bool holds_word(std::string_view text, std::string_view word) { return WordFinder(word).in(text); }

}  // namespace tallowen
