/*
 * Picks one caption track from the player's renderer JSON and compares tracks by language. When an
 * automatic track is present (the first one with kind "asr"), the first human track sharing its
 * language wins, or else that automatic track is used. Without one, the default audio track's
 * default caption index decides, falling back to the first caption track.
 */
#include "captions/caption_track.h"

#include <algorithm>
#include <optional>

#include "core/json_member.h"
#include "core/unicode_lower.h"

namespace tallowen {
namespace {

// A non-negative JSON integer that fits an index.
std::optional<std::size_t> index_member(const Json* value, std::string_view name) {
    return unsigned_value(member(value, name));
}

}  // namespace

std::string track_language(const Json& track) {
    const std::string* code = string_member(&track, "languageCode");
    // A track without languageCode gives an empty string, which matches only tracks whose language
    // also comes out empty.
    if (code == nullptr) return {};
    std::string_view language = *code;
    language = language.substr(0, language.find_first_of("_-"));
    return unicode_lower(language);
}

bool is_auto_generated(const Json& track) {
    const std::string* kind = string_member(&track, "kind");
    return kind != nullptr && *kind == "asr";
}

const Json* choose_caption_track(const Json& renderer) {
    const Json* tracks = member(renderer, "captionTracks");
    if (tracks == nullptr || !tracks->is_array() || tracks->empty()) return nullptr;

    const auto automatic = std::find_if(tracks->begin(), tracks->end(), is_auto_generated);
    if (automatic != tracks->end()) {
        const std::string language = track_language(*automatic);
        for (const auto& track : *tracks)
            if (!is_auto_generated(track) && track_language(track) == language) return &track;
        return &*automatic;
    }

    const Json* audio_tracks = member(renderer, "audioTracks");
    if (audio_tracks != nullptr && audio_tracks->is_array() && !audio_tracks->empty()) {
        const std::size_t wanted = index_member(&renderer, "defaultAudioTrackIndex").value_or(0);
        // An index out of range falls back to the first audio or caption track, and an audio track
        // without a caption index leads to the first caption track.
        const Json& audio = wanted < audio_tracks->size() ? (*audio_tracks)[wanted] : audio_tracks->front();
        if (const auto caption = index_member(&audio, "defaultCaptionTrackIndex"))
            return *caption < tracks->size() ? &(*tracks)[*caption] : &tracks->front();
    }
    return &tracks->front();
}

}  // namespace tallowen
