/*
 * Checks a model id and a vault folder before either is stored, answering a refusal with a
 * KeyedText message key that the caller shows.
 */
#include "core/stored_text.h"

#include <string>

#include "core/text.h"

namespace tallowen {

bool is_full_path(std::string_view folder) { return folder.starts_with('/'); }

bool is_plain_name(std::string_view text) { return !has_control_character(text) && !has_direction_control(text); }

std::expected<void, KeyedText> check_model(std::string_view model) {
    // The limit applies to the trimmed id, so a 256-byte id with blanks around it still passes.
    model = trim(model);
    if (model.size() > MAX_MODEL_BYTES) return std::unexpected(KeyedText("err.config.model_too_long"));
    if (!is_plain_name(model)) return std::unexpected(KeyedText("err.config.model_control_chars"));
    return {};
}

std::expected<void, KeyedText> check_vault_path(std::string_view folder) {
    // The later checks use the untrimmed text, so " /notes" is refused as not a full path.
    if (trim(folder).empty()) return {};
    // Neither of these is repeated back: the text may be long or unprintable.
    if (folder.size() > MAX_PATH_BYTES) return std::unexpected(KeyedText("err.vault.path_too_long"));
    if (has_control_character(folder)) return std::unexpected(KeyedText("err.vault.control_chars"));
    // Only here is the path echoed back, once it is known to be short and free of control
    // characters.
    if (!is_full_path(folder))
        return std::unexpected(KeyedText("err.notes.not_full_path").with_arg("path", std::string(folder)));
    return {};
}

}  // namespace tallowen
