#pragma once
// Clean-up of a model's reply: the sentences in which a model describes
// itself as an AI go, everything else stays as written. Quotations and the
// quoted source words of a point are never touched.

#include <string>
#include <string_view>
#include <vector>

namespace tallowen {

// Whether the text holds one of the self-descriptions ("as an AI language
// model", "I'm an AI", ...) as a whole phrase, in any case: "I'm an aid
// worker" is not one.
[[nodiscard]] bool is_ai_disclaimer(std::string_view text);

// The line's sentences in order; joined they give the line back. A sentence
// ends after an end mark that ends the line or is followed by white space,
// and keeps that one white-space character.
[[nodiscard]] std::vector<std::string_view> split_sentences(std::string_view line);

// The sentences that are no self-description, joined without separator.
[[nodiscard]] std::string drop_disclaimer_sentences(const std::vector<std::string_view>& sentences);

// The reply with self-description sentences dropped, lines left empty by that
// removed, runs of blank lines folded to one and CR LF read as LF.
[[nodiscard]] std::string scrub_reply(std::string_view reply);

}  // namespace tallowen
