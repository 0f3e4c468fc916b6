#pragma once
// One run of one claimed row: read the configuration afresh, fetch the
// captions, file the note. Every failure becomes the run's error; only the
// caption fetch can fail in a way worth retrying.

#include <expected>
#include <functional>
#include <string_view>

#include "captions/fetch_transcript.h"
#include "core/config.h"
#include "core/credential_store.h"
#include "notes/distilled_note.h"
#include "queue/queue.h"

namespace tallowen {

// The distill request: the provider's Markdown note, or its error with its
// own permanent flag; blocks until the provider answers.
using Distiller = std::function<std::expected<std::string, JobError>(
    Provider provider, std::string_view key, std::string_view model, const Transcript& transcript,
    const NoteLanguagePlan& plan)>;
// The language or languages a distilled note is written in.
using LanguagePlanner = std::function<NoteLanguagePlan(NoteLanguage choice, std::string_view video_language,
                                                       std::string_view interface_language)>;

struct JobServices {
    CredentialStore& credentials;
    // Reads config.json afresh for each job (the program's load also moves
    // a legacy key into the credential store).
    std::function<std::expected<AppConfig, KeyedText>()> load_config;
    // The caption fetch of a row's link; blocks until it is done.
    std::function<std::expected<FetchedTranscript, JobError>(std::string_view url)> fetch;
    // Absent until distillation is part of the program: distill rows then
    // end at once, before anything leaves the computer.
    Distiller distill = {};
    LanguagePlanner plan = {};
};

[[nodiscard]] JobOutcome run_job(const QueueItem& row, const JobServices& services);

}  // namespace tallowen
