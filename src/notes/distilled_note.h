#pragma once
// The distilled note: what an AI provider wrote about a video, after its
// points were linked to the captions, filed with the video, the languages,
// the source-word count and the provider and model that wrote it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "captions/transcript.h"
#include "core/config.h"
#include "core/keyed_text.h"
#include "core/provider.h"
#include "distill/note_language.h"
#include "notes/source_words.h"

namespace tallowen {

// "de" for one code; "[en, fr]" for two.
[[nodiscard]] std::string note_language_text(const NoteLanguagePlan& plan);

struct PointCounts {
    std::uint32_t found = 0;
    std::uint32_t total = 0;
};

// What a finished distill job hands over to be filed; borrowed from the job.
struct DistilledJob {
    const Transcript& transcript;
    std::string_view linked_markdown;  // link_source_words' text
    Provider provider;
    std::string_view model;
    const NoteLanguagePlan& plan;
    PointCounts counts;
};

// Files the note as <date>-<slug>.md in the configured vault; answers its full path.
[[nodiscard]] std::expected<std::filesystem::path, KeyedText> file_distilled_note(const AppConfig& config,
                                                                                 const DistilledJob& job);

// The writer itself. Without counts the "source_words:" line is left out.
// Errors: those of ensure_vault_dir, err.notes.not_a_video and err.notes.write.
[[nodiscard]] std::expected<std::filesystem::path, KeyedText> write_distilled_note(
    std::string_view vault, const Transcript& transcript, std::string_view linked_markdown,
    std::string_view provider_id, std::string_view model, std::string_view note_language,
    std::optional<PointCounts> counts);

}  // namespace tallowen
