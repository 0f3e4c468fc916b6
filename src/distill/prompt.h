#pragma once
// What every distill request says: the fixed instructions, which demand the
// one-line bullet form the note filer links to the captions, and the user
// message built from one video's captions.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/transcript.h"
#include "distill/note_language.h"

namespace tallowen {

// Twelve lines joined by line feeds, plain ASCII, no line feed at the end.
extern const std::string_view DISTILL_SYSTEM_PROMPT;

// "0:07", "12:34", "1:02:03"; fractions of a second are dropped.
[[nodiscard]] std::string clock_text(std::uint64_t ms);

// The video's details, the language instruction, its chapters and every
// caption line with its time; always ends with a line feed.
[[nodiscard]] std::string build_user_prompt(const Transcript& transcript, const NoteLanguagePlan& plan);

}  // namespace tallowen
