#include "captions/fetch_transcript.h"

#include "core/keyed_text.h"

namespace tallowen {

std::string fetched_by_text(const std::optional<std::string>& reason) {
    if (!reason) return KeyedText("fetch.direct").to_string();
    return KeyedText("fetch.direct_because").with_arg("reason", *reason).to_string();
}

std::expected<FetchedTranscript, JobError> fetch_transcript(std::string_view link, const std::shared_ptr<Bridge>& bridge,
                                                            const DirectFetchOptions& direct) {
    // Why the extension path failed, when it was tried.
    std::optional<std::string> reason;
    // The extension path goes here, before the direct fetch: taken when a
    // bridge is given, its extension polled less than 70 s ago and the link
    // holds a video id; its failure text becomes `reason`. The bridge does
    // not exist yet, so every fetch is direct.
    (void)bridge;

    auto transcript = fetch_youtube_transcript(link, direct);
    if (!transcript) return std::unexpected(std::move(transcript.error()));
    return FetchedTranscript{std::move(*transcript), fetched_by_text(reason), reason.has_value()};
}

}  // namespace tallowen
