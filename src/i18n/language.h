#pragma once
// The interface language: the stored choice (empty follows the system), the
// system's preferred languages, and the pick among the four catalogs.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/keyed_text.h"

namespace tallowen {

// Language tags as the page expects them ("fr-FR", "fr") from locale names
// ("fr_FR.UTF-8@euro"): codeset and modifier dropped, "C" and "POSIX"
// dropped, "_" turned into "-", order kept, duplicates removed.
[[nodiscard]] std::vector<std::string> tags_from_locale_names(std::span<const std::string> names);
// The user's preferred interface languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
[[nodiscard]] std::vector<std::string> system_languages();

// The catalog code for a stored choice and the system's tags; "en" at the end.
[[nodiscard]] std::string pick_language(std::string_view requested, std::span<const std::string> system_tags);
// Picks with the system's languages, makes the pick current and answers it.
std::string apply_ui_language(std::string_view requested);

// A stored choice: trimmed, lower-cased, at most 16 bytes of ASCII letters,
// digits, "-" and "_"; empty means: follow the system.
[[nodiscard]] std::expected<std::string, KeyedText> normalise_language_code(std::string_view language);

// Body of the command get_ui_language: the stored choice.
[[nodiscard]] std::expected<std::string, KeyedText> get_ui_language();

}  // namespace tallowen
