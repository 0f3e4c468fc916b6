#pragma once
// Full Unicode lower-casing that gives the same answer in every locale (the
// desktop may run under a Turkish locale, where "I" would become a dotless i).

#include <string>
#include <string_view>

namespace tallowen {

// Invalid UTF-8 comes out as U+FFFD.
[[nodiscard]] std::string unicode_lower(std::string_view text);

// A letter, a combining mark or a digit of any script: part of a word.
[[nodiscard]] bool is_word_character(char32_t c);

}  // namespace tallowen
