#pragma once
// Limits on the texts a command stores in config.json: each setting is
// refused as it comes in when it could never be used, so that the file stays
// one its own reader takes and every value in it works.

#include <cstddef>
#include <expected>
#include <string_view>

#include "core/keyed_text.h"

namespace tallowen {

// Longer than any provider's model id.
inline constexpr std::size_t MAX_MODEL_BYTES = 256;
// PATH_MAX, less its closing NUL.
inline constexpr std::size_t MAX_PATH_BYTES = 4095;

// A full path on this system begins with "/".
[[nodiscard]] bool is_full_path(std::string_view folder);

// An id or a name as it may be stored: no control character (it would end
// the line, cut the text at a NUL or drive a terminal) and no mark that
// turns the direction of the text around it, so that it shows as what it is.
[[nodiscard]] bool is_plain_name(std::string_view text);

// A model id, trimmed, of at most MAX_MODEL_BYTES and a plain name;
// err.config.model_too_long or err.config.model_control_chars otherwise.
[[nodiscard]] std::expected<void, KeyedText> check_model(std::string_view model);

// A vault folder as it may be saved: a blank text (no vault), or a full
// path of at most MAX_PATH_BYTES without control characters (a NUL would cut
// it short). err.vault.path_too_long, err.vault.control_chars, or
// err.notes.not_full_path {path}, checked in that order.
[[nodiscard]] std::expected<void, KeyedText> check_vault_path(std::string_view folder);

}  // namespace tallowen
