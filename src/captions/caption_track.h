#pragma once
// Which of a video's caption tracks to fetch: a person's track in the
// language of the site's speech-recognition track when there is one, else
// that automatic track; with no automatic track, the default track of the
// default audio track.

#include <string>
#include <string_view>

#include "core/json.h"

namespace tallowen {

// One element of the renderer's "captionTracks" array, or null when it has
// none (or is no array).
[[nodiscard]] const Json* choose_caption_track(const Json& renderer);

// A track's language for matching: "languageCode" cut before the first "_"
// or "-" and lower-cased ("pt-BR" and "PT" both give "pt").
[[nodiscard]] std::string track_language(const Json& track);
[[nodiscard]] bool is_auto_generated(const Json& track);

}  // namespace tallowen
