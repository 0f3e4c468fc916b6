/*
 * Gets a transcript for a link, first through the browser extension over the bridge and then by
 * fetching it directly. The extension is tried only when a bridge exists, it is connected, and the
 * link yields a video id. A failure the extension returns is logged and kept as the reason for the
 * direct fetch, while an exception it throws ends the whole job. The result records how the
 * transcript was fetched and whether the direct fetch followed an extension failure.
 */
#include "captions/fetch_transcript.h"

#include <cstdio>
#include <exception>

#include "captions/bridge.h"
#include "captions/video_id.h"
#include "core/keyed_text.h"
#include "i18n/catalogs.h"

namespace tallowen {
namespace {

// The extension's fetch; a failure of the fetch itself (it could not even
// run) is the job's error, since the direct fetch would likely meet it too.
std::expected<std::expected<Transcript, std::string>, JobError> through_extension(Bridge& bridge,
                                                                                  std::string_view video_id,
                                                                                  std::string_view link) {
    try {
        // The outer expected carries a thrown failure, and the inner one carries a failure the
        // extension reported.
        return bridge.fetch_via_extension(video_id, link);
    } catch (const std::exception& failure) {
        return std::unexpected(
            JobError{KeyedText("err.lib.bridge_task").with_arg("error", failure.what()).to_string(), false});
    }
}

}  // namespace

std::string fetched_by_text(const std::optional<std::string>& reason) {
    if (!reason) return KeyedText("fetch.direct").to_string();
    return KeyedText("fetch.direct_because").with_arg("reason", *reason).to_string();
}

std::expected<FetchedTranscript, JobError> fetch_transcript(std::string_view link, const std::shared_ptr<Bridge>& bridge,
                                                            const DirectFetchOptions& direct) {
    // Why the extension path failed, when it was tried.
    std::optional<std::string> reason;
    if (bridge && bridge->is_extension_connected()) {
        if (const auto video_id = parse_video_id(link)) {
            auto fetched = through_extension(*bridge, *video_id, link);
            if (!fetched) return std::unexpected(std::move(fetched.error()));
            if (*fetched) return FetchedTranscript{std::move(**fetched), KeyedText("fetch.by_extension").to_string(), false};
            std::fprintf(stderr, "tallowen: extension fetch failed, falling back: %s\n",
                         translate("en", fetched->error()).c_str());
            reason = std::move(fetched->error());
        }
    }

    auto transcript = fetch_youtube_transcript(link, direct);
    if (!transcript) return std::unexpected(std::move(transcript.error()));
    // The flag is set only when the extension was tried and failed.
    return FetchedTranscript{std::move(*transcript), fetched_by_text(reason), reason.has_value()};
}

}  // namespace tallowen
