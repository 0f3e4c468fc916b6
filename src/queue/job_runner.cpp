/*
 * Runs one claimed queue row to its outcome. run_job reads the configuration first, then sends
 * captions rows to run_captions and every other mode to run_distill. Both fetch the transcript
 * through the services and write a note into the vault; the distill path first checks that
 * distillation is wired in, that a remote provider has consent and that a key exists, then plans
 * the note language, asks the provider and links the source words. Fetch and distill errors keep
 * their own permanent flag; every other failure is made permanent, so the row is not retried.
 */
#include "queue/job_runner.h"

#include "core/config.h"
#include "core/text.h"
#include "distill/catalogue.h"
#include "distill/settings.h"
#include "i18n/catalogs.h"
#include "notes/captions_note.h"
#include "notes/link_source_words.h"

namespace tallowen {
namespace {

// The keyed text is flattened to a string with permanent set, which the queue turns straight into
// a failed row.
JobError permanent(const KeyedText& error) { return JobError{error.to_string(), true}; }

JobOutcome run_captions(const QueueItem& row, const AppConfig& config, const JobServices& services) {
    auto fetched = services.fetch(row.url);
    if (!fetched) return fetched.error();
    auto note = write_captions_note(config.vault_dir, fetched->transcript);
    if (!note) return permanent(note.error());
    return JobDone{
        .title = fetched->transcript.title,
        .channel = fetched->transcript.channel,
        .note_path = repair_utf8(note->string()),
        .fetched_by = fetched->fetched_by,
        .source_words = std::nullopt,
        .fell_back = fetched->fell_back,
    };
}

JobOutcome run_distill(const QueueItem& row, const AppConfig& config, const JobServices& services) {
    if (!services.distill || !services.plan) return permanent(KeyedText("err.distill.not_available"));
    // A row runs with its own provider and model only when it names both:
    // the rule the scheduler counts the local slot by.
    Provider provider = effective_provider(row, config.provider);
    // A row with a model but no provider gets the configured model, since both must be named for
    // the row's own choice to count.
    std::string model = row.provider && row.model ? *row.model : config.model;

    // Nothing leaves the computer before consent and the key are in order.
    if (!is_local(provider) && !config.ai_consent.contains(std::string(provider_id(provider))))
        return permanent(KeyedText("err.lib.consent_needed").with_arg("provider", std::string(provider_name(provider))));
    auto key = api_key_for(services.credentials, config, provider);
    if (!key) return permanent(key.error());

    // The fetch comes after the consent and key checks, so a row that cannot be distilled fails
    // without downloading captions.
    auto fetched = services.fetch(row.url);
    if (!fetched) return fetched.error();
    const Transcript& transcript = fetched->transcript;
    // The plan weighs the configured note language against the video's language and the interface
    // language at this moment.
    NoteLanguagePlan plan = services.plan(config.note_language, transcript.language, current_language());
    auto reply = services.distill(provider, *key, model, transcript, plan);
    if (!reply) return reply.error();
    // The interface language may have changed while the provider answered.
    LinkedNote linked = link_source_words(*reply, transcript, current_language());
    auto note = file_distilled_note(
        config, DistilledJob{transcript, linked.markdown, provider, model, plan,
                             PointCounts{linked.source_words.found, linked.source_words.total}});
    if (!note) return permanent(note.error());
    return JobDone{
        .title = transcript.title,
        .channel = transcript.channel,
        .note_path = repair_utf8(note->string()),
        .fetched_by = fetched->fetched_by,
        .source_words = std::move(linked.source_words),
        .fell_back = fetched->fell_back,
    };
}

}  // namespace

JobOutcome run_job(const QueueItem& row, const JobServices& services) {
    auto config = services.load_config();
    if (!config) return permanent(config.error());
    return row.mode == Mode::captions ? run_captions(row, *config, services) : run_distill(row, *config, services);
}

}  // namespace tallowen
