#pragma once
// The one caption fetch a job awaits. It prefers the user's own browser (the
// extension polling the loopback bridge) and falls back to fetching directly
// from the video site; it reports how the captions came.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "captions/transcript.h"
#include "captions/youtube_fetch.h"
#include "core/job_error.h"

namespace tallowen {

// The loopback bridge to the browser extension.
class Bridge;

struct FetchedTranscript {
    Transcript transcript;
    std::string fetched_by;  // a keyed text: fetch.by_extension, fetch.direct or fetch.direct_because {reason}
    bool fell_back = false;  // the extension path was tried, failed, and the direct fetch stood in

    bool operator==(const FetchedTranscript&) const = default;
};

// fetch.direct without a reason, fetch.direct_because {reason} with one.
[[nodiscard]] std::string fetched_by_text(const std::optional<std::string>& reason);

// `bridge` is absent when no bridge runs. The extension is asked first while
// it polled within the bridge's connected window and the link holds a video
// id; after any failure there (one line on standard error) the program
// fetches directly. Blocks until the captions are fetched or the fetch
// failed; the direct fetch's error is answered unchanged.
[[nodiscard]] std::expected<FetchedTranscript, JobError> fetch_transcript(std::string_view link,
                                                                          const std::shared_ptr<Bridge>& bridge,
                                                                          const DirectFetchOptions& direct = {});

}  // namespace tallowen
