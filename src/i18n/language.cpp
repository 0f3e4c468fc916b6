/*
 * Chooses the interface language. Locale names from GLib become tags. pick_language tries the
 * stored choice, then each tag whole and then by its primary subtag, against the built-in
 * catalogs. apply_ui_language makes the winner current.
 */
#include "i18n/language.h"

#include <algorithm>

#include <glib.h>

#include "core/config.h"
#include "core/text.h"
#include "i18n/catalogs.h"

namespace tallowen {

std::vector<std::string> tags_from_locale_names(std::span<const std::string> names) {
    std::vector<std::string> tags;
    for (std::string_view name : names) {
        // Everything from the first "." or "@" goes: "sr@latin" gives "sr".
        name = name.substr(0, name.find_first_of(".@"));
        if (name.empty() || name == "C" || name == "POSIX") continue;
        std::string tag(name);
        std::ranges::replace(tag, '_', '-');
        // A repeated tag keeps its first position.
        if (std::ranges::find(tags, tag) == tags.end()) tags.push_back(std::move(tag));
    }
    return tags;
}

std::vector<std::string> system_languages() {
    std::vector<std::string> names;
    for (const char* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
    return tags_from_locale_names(names);
}

std::string pick_language(std::string_view requested, std::span<const std::string> system_tags) {
    std::string code = ascii_lower(trim(requested));
    // A choice with no catalog falls through to the system's tags, in their order.
    if (has_catalog(code)) return code;
    for (std::string_view tag : system_tags) {
        std::string wanted = ascii_lower(trim(tag));
        std::ranges::replace(wanted, '_', '-');
        if (has_catalog(wanted)) return wanted;
        std::string primary = wanted.substr(0, wanted.find('-'));
        // "fr_CA" becomes "fr-ca", finds no "fr-ca" catalog, and is taken as "fr".
        if (has_catalog(primary)) return primary;
    }
    return "en";
}

std::string apply_ui_language(std::string_view requested) {
    std::string code = pick_language(requested, system_languages());
    set_current_language(code);
    return code;
}

std::expected<std::string, KeyedText> normalise_language_code(std::string_view language) {
    std::string code = ascii_lower(trim(language));
    // An empty code passes, meaning follow the system; "pt_BR" becomes "pt_br" and is kept.
    bool fits = code.size() <= 16 && std::ranges::all_of(code, [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
                });
    if (!fits) return std::unexpected(KeyedText("err.language.not_a_code"));
    return code;
}

std::expected<std::string, KeyedText> get_ui_language() {
    auto config = load_config_keeping_key();
    // A config that cannot be loaded answers its error, not an empty choice.
    if (!config) return std::unexpected(config.error());
    return config->ui_language;
}

}  // namespace tallowen
