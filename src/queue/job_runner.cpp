#include "queue/job_runner.h"

#include "core/config.h"
#include "core/text.h"
#include "notes/captions_note.h"

namespace tallowen {
namespace {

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

}  // namespace

JobOutcome run_job(const QueueItem& row, const JobServices& services) {
    auto config = load_config(services.credentials);
    if (!config) return permanent(config.error());
    if (row.mode == Mode::captions) return run_captions(row, *config, services);
    // Distillation comes with its own subsystem; until then such a row ends
    // at once, before anything leaves the computer.
    return permanent(KeyedText("err.distill.not_available"));
}

}  // namespace tallowen
