#pragma once
// One run of one claimed row: read the configuration afresh, fetch the
// captions, file the note. Every failure becomes the run's error; only the
// caption fetch can fail in a way worth retrying.

#include <expected>
#include <functional>
#include <string_view>

#include "captions/fetch_transcript.h"
#include "core/credential_store.h"
#include "queue/queue.h"

namespace tallowen {

struct JobServices {
    CredentialStore& credentials;
    // The caption fetch of a row's link; blocks until it is done.
    std::function<std::expected<FetchedTranscript, JobError>(std::string_view url)> fetch;
};

[[nodiscard]] JobOutcome run_job(const QueueItem& row, const JobServices& services);

}  // namespace tallowen
