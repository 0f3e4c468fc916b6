#pragma once
// Fetching one video's captions, details and chapters straight from the
// video site: the watch page (API key, page data), the player interface
// posing as the site's Android app (playability, details, caption tracks),
// then the chosen track. Every failure is a JobError whose flag tells the
// job queue whether another attempt can help.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "captions/transcript.h"
#include "core/http.h"
#include "core/job_error.h"
#include "core/json.h"

namespace tallowen {

inline constexpr std::string_view VIDEO_SITE_HOST = "www.youtube.com";
inline constexpr std::string_view BROWSER_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 "
    "Safari/537.36";
inline constexpr std::string_view ANDROID_CLIENT_VERSION = "20.10.38";
inline constexpr std::string_view ANDROID_USER_AGENT =
    "com.google.android.youtube/20.10.38 (Linux; U; Android 11) gzip";
// Where the watch page states the site's API key: "INNERTUBE_API_KEY":"
inline constexpr std::string_view API_KEY_MARKER = "\"INNERTUBE_API_KEY\":\"";

// What the network may cost each request. A time-out is worth another
// attempt; an answer over its size is not.
struct DirectFetchLimits {
    HttpLimits watch_page{.connect = std::chrono::seconds(30),
                          .stall = std::chrono::seconds(120),
                          .overall = std::chrono::minutes(5),
                          .max_body_bytes = 16ull << 20};
    HttpLimits player{.connect = std::chrono::seconds(30),
                      .stall = std::chrono::seconds(120),
                      .overall = std::chrono::minutes(5),
                      .max_body_bytes = 8ull << 20};
    HttpLimits track{.connect = std::chrono::seconds(30),
                     .stall = std::chrono::seconds(120),
                     .overall = std::chrono::minutes(5),
                     .max_body_bytes = 16ull << 20};
};

struct DirectFetchOptions {
    HttpClientOptions client;  // tests only: loopback mapping and test CA
    DirectFetchLimits limits;
};

// Blocks until the three requests are done or one fails. Each call has a
// client and cookie jar of its own, so calls may run side by side.
[[nodiscard]] std::expected<Transcript, JobError> fetch_youtube_transcript(std::string_view link,
                                                                           const DirectFetchOptions& options = {});

// The text between the end of the first `marker` and the next double quote
// (possibly empty); nothing when either is missing.
[[nodiscard]] std::optional<std::string_view> quoted_value_after(std::string_view text, std::string_view marker);

// The player request's body, compact, members in ascending byte order.
[[nodiscard]] std::string player_request_body(std::string_view video_id);

[[nodiscard]] std::expected<const Json*, JobError> require_track(const Json* track);
[[nodiscard]] std::expected<std::string, JobError> require_track_url(const std::string* url);

}  // namespace tallowen
