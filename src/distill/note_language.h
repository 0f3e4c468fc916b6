#pragma once
// The language or languages one distilled note is written in, settled before
// the request from the user's choice, the captions' language and the
// interface language, and the one sentence that tells the model about it.

#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"

namespace tallowen {

// One code (empty or "?" for the video's own language), or the video's
// language followed by the interface language. A code is a lower-case
// primary subtag as cut from a tag ("en", "pt"), never checked against a list.
struct NoteLanguagePlan {
    std::string first;
    std::optional<std::string> second;

    bool operator==(const NoteLanguagePlan&) const = default;
};

// Trimmed, cut at the first "-" or "_", lower-cased: "en" for " EN_us ".
[[nodiscard]] std::string language_code_of_tag(std::string_view tag);

[[nodiscard]] NoteLanguagePlan note_language_plan(NoteLanguage choice, std::string_view caption_language,
                                                  std::string_view interface_language);

// "German" for "de"; "the language with code <code>" for any code it does not know.
[[nodiscard]] std::string language_name(std::string_view code);

// The one sentence of the user message that says which language to write in.
[[nodiscard]] std::string note_language_instruction(const NoteLanguagePlan& plan);

}  // namespace tallowen
