/*
 * Turns the user's note-language choice and two language tags into a plan of one or two primary
 * subtags, then phrases that plan as the instruction sentence for the model. Both tags are cut to
 * codes before the choice is applied. Codes are named through a small fixed table, with a phrase
 * quoting the code for any other.
 */
#include "distill/note_language.h"

#include <array>

#include "core/text.h"
#include "core/unicode_lower.h"

namespace tallowen {
namespace {

struct LanguageName {
    std::string_view code;
    std::string_view name;
};

constexpr std::array<LanguageName, 18> LANGUAGE_NAMES = {{
    {"ar", "Arabic"},   {"de", "German"},  {"en", "English"},    {"es", "Spanish"},    {"fr", "French"},
    {"hi", "Hindi"},    {"id", "Indonesian"}, {"it", "Italian"},  {"ja", "Japanese"},   {"ko", "Korean"},
    {"nl", "Dutch"},    {"pl", "Polish"},  {"pt", "Portuguese"}, {"ru", "Russian"},    {"tr", "Turkish"},
    {"ur", "Urdu"},     {"vi", "Vietnamese"}, {"zh", "Chinese"},
}};

// The video's own language: no code, or the caption source named none.
bool is_unknown(std::string_view code) { return code.empty() || code == "?"; }

}  // namespace

std::string language_code_of_tag(std::string_view tag) {
    const std::string_view trimmed = trim(tag);
    // With no separator, find_first_of gives npos and substr keeps the whole trimmed tag; an empty
    // tag gives an empty code.
    return unicode_lower(trimmed.substr(0, trimmed.find_first_of("-_")));
}

NoteLanguagePlan note_language_plan(NoteLanguage choice, std::string_view caption_language,
                                    std::string_view interface_language) {
    std::string video = language_code_of_tag(caption_language);
    std::string shown = language_code_of_tag(interface_language);
    switch (choice) {
    case NoteLanguage::video:
        return {std::move(video), std::nullopt};
    case NoteLanguage::interface:
        return {std::move(shown), std::nullopt};
    case NoteLanguage::both:
        // Two languages only when the video's is known and differs from the interface's: en
        // captions with an en interface, or captions of no language, give a single-language plan.
        if (is_unknown(video) || video == shown) return {std::move(video), std::nullopt};
        return {std::move(video), std::move(shown)};
    }
    // Reached only for a choice outside the three cases; it falls back to the video's language.
    return {std::move(video), std::nullopt};
}

std::string language_name(std::string_view code) {
    for (const auto& row : LANGUAGE_NAMES)
        if (row.code == code) return std::string(row.name);
    return "the language with code " + std::string(code);
}

std::string note_language_instruction(const NoteLanguagePlan& plan) {
    if (plan.second) {
        const std::string second = language_name(*plan.second);
        return "Write the note twice in one answer. First the whole structure in " + language_name(plan.first) +
               ", section headings included. Then the same structure again, its own title heading first, written in " +
               second + ": the same claims, numbers and timestamps, translated, with the section headings in " +
               second + ".";
    }
    // An unknown first code defers to the transcript's own language rather than naming one.
    if (is_unknown(plan.first))
        return "Write the whole note, section headings included, in the language the transcript is in.";
    return "Write the whole note, section headings included, in " + language_name(plan.first) + ".";
}

}  // namespace tallowen
