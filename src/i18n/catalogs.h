#pragma once
// The four language catalogs built into the program, the back end's
// translator, and the current interface language.

#include <string>
#include <string_view>
#include <vector>

#include "core/keyed_text.h"

namespace tallowen {

// Catalog codes in the order the catalogs are built: ar, en, es, fr.
[[nodiscard]] const std::vector<std::string>& catalog_codes();
[[nodiscard]] bool has_catalog(std::string_view code);

// The finished text of `text` in `language`: a keyed text is looked up (in
// that language, then English, then the key itself) and its placeholders
// filled, nested keyed texts included; any other text comes back unchanged.
[[nodiscard]] std::string translate(std::string_view language, std::string_view text);
// Copies a template, filling each {name} (ASCII letters, digits, "_") that
// `args` holds with its value translated into `language`.
[[nodiscard]] std::string fill_template(std::string_view language, std::string_view tmpl,
                                        const std::map<std::string, std::string>& args);
// The key's template in the current language, placeholders left as they stand.
[[nodiscard]] std::string translate_key(std::string_view key);

// "en" until the configured language is applied.
[[nodiscard]] std::string current_language();
// Only apply_ui_language() calls this.
void set_current_language(std::string code);

}  // namespace tallowen
