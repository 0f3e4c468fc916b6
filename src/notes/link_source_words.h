#pragma once
// Linking a distilled note to its video: the provider writes each point as
// "- point || QUOTE: words from the captions". Every point whose quoted
// words are found in the captions gets a link to the moment they are
// spoken and a quote line in the captions' own words; the others are marked
// as not found; numbers of a point that the captions never say are flagged;
// bare time marks elsewhere become links.

#include <span>
#include <string>
#include <string_view>

#include "captions/transcript.h"
#include "notes/phrase_index.h"
#include "notes/source_words.h"

namespace tallowen {

struct LinkedNote {
    std::string markdown;
    SourceWords source_words;
};

// The marks are written in `language` (the interface language of the
// moment). Never fails; a reply not in the bullet form is copied.
[[nodiscard]] LinkedNote link_source_words(std::string_view markdown, const Transcript& transcript,
                                           std::string_view language);

// The same, with the caption words and the locator given: for comparing
// locators on the same note.
[[nodiscard]] LinkedNote link_source_words(std::string_view markdown, const Transcript& transcript,
                                           std::string_view language, std::span<const CaptionWord> words,
                                           const PhraseLocator& locator);

}  // namespace tallowen
