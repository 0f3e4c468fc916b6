#include "core/unicode_lower.h"

#include <glib.h>

#include "core/text.h"

namespace tallowen {
namespace {

constexpr char32_t CAPITAL_I_WITH_DOT = U'\u0130';
constexpr char32_t COMBINING_DOT_ABOVE = U'\u0307';
constexpr char32_t CAPITAL_SIGMA = U'\u03A3';
constexpr char32_t FINAL_SIGMA = U'\u03C2';

// Marks, digits, spaces and punctuation are not cased, so any of them ends a word for the sigma
// rule.
bool is_cased_letter(char32_t c) { return g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c); }

}  // namespace

// Connector punctuation such as "_", other punctuation, symbols and separators fall to the default
// and are not word characters.
bool is_word_character(char32_t c) {
    switch (g_unichar_type(c)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

std::string unicode_lower(std::string_view text) {
    std::u32string code_points;
    code_points.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        code_points.push_back(next_code_point(text, pos).value_or(REPLACEMENT_CHARACTER));
    std::string out;
    out.reserve(text.size());
    // For "ΟΔΟΣ", the last Σ follows a cased Ο and ends the text, so it becomes ς. A lone "Σ", or
    // the Σ of "ΣΑ", has no cased letter before it, so it becomes σ.
    for (std::size_t i = 0; i < code_points.size(); ++i) {
        const char32_t c = code_points[i];
        if (c == CAPITAL_I_WITH_DOT) {
            // The one letter whose lower case is two code points.
            append_utf8(out, U'i');
            append_utf8(out, COMBINING_DOT_ABOVE);
        } else if (c == CAPITAL_SIGMA && i > 0 && is_cased_letter(code_points[i - 1]) &&
                   (i + 1 == code_points.size() || !is_cased_letter(code_points[i + 1]))) {
            // Sigma at the end of a word.
            append_utf8(out, FINAL_SIGMA);
        } else {
            // g_unichar_tolower is the simple mapping, which ignores the locale.
            append_utf8(out, static_cast<char32_t>(g_unichar_tolower(c)));
        }
    }
    return out;
}

}  // namespace tallowen
