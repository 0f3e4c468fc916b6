#pragma once
// One run of one claimed row: read the configuration afresh, fetch the
// captions, have a distill row's captions distilled, file the note. Every
// failure becomes the run's error; only the caption fetch and the provider's
// request can fail in a way worth retrying.

#include <expected>
#include <functional>
#include <string_view>

#include "captions/fetch_transcript.h"
#include "core/config.h"
#include "core/credential_store.h"
#include "distill/note_language.h"
#include "distill/provider_http.h"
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

// The request to the providers at `options`' addresses (tests: loopback fakes).
[[nodiscard]] Distiller provider_distiller(ProviderOptions options = {});

struct JobServices {
    CredentialStore& credentials;
    // Reads config.json afresh for each job (the program's load also moves
    // a legacy key into the credential store).
    std::function<std::expected<AppConfig, KeyedText>()> load_config;
    // The caption fetch of a row's link; blocks until it is done.
    std::function<std::expected<FetchedTranscript, JobError>(std::string_view url)> fetch;
    Distiller distill = provider_distiller();
    LanguagePlanner plan = note_language_plan;
};

[[nodiscard]] JobOutcome run_job(const QueueItem& row, const JobServices& services);

}  // namespace tallowen
