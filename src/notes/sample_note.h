#pragma once
// The sample note: a distilled note of the maker's own short film, shipped
// in the program, so that a new user sees what a distilled note looks like
// in their own vault before spending anything on a provider.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/keyed_text.h"

namespace tallowen {

inline constexpr std::string_view SAMPLE_NOTE_NAME = "tallowen-sample-note.md";

// The stored note, with CR LF line ends as it was made.
[[nodiscard]] std::string_view stored_sample_note();

// The note as filed: LF line ends and, right after the front matter, an
// italic line in the current interface language saying what it is.
[[nodiscard]] std::string sample_note_text();

// Files the sample note under its fixed name, once: anything already under
// that name is left as it is. Answers the full path.
[[nodiscard]] std::expected<std::filesystem::path, KeyedText> write_sample_note(std::string_view vault);

}  // namespace tallowen
