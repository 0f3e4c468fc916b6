#include "captions/video_id.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace tallowen {
namespace {

constexpr std::size_t ID_LENGTH = 11;

bool is_id_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Pages of the embedded player that play no one video (a playlist, a
// channel's live stream), though their names are as long as an id.
constexpr std::array<std::string_view, 2> NOT_VIDEOS = {"videoseries", "live_stream"};

bool is_video_id(std::string_view text) {
    return text.size() == ID_LENGTH && std::ranges::all_of(text, is_id_character) &&
           std::ranges::find(NOT_VIDEOS, text) == NOT_VIDEOS.end();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Tried in this order; the first that yields an id wins. Links reach us in
// any case ("HTTPS://Youtu.be/…", "…/WATCH?V=…", "…/Embed/…"), so markers
// match whatever the case of their letters; the id keeps its own.
const std::array<std::string, 6> MARKERS = {
    "watch?v=", std::string(SHORT_LINK_HOST) + "/", "/shorts/", "/live/", "/embed/", "&v=",
};

}  // namespace

std::optional<std::string> video_id_after(std::string_view text, std::string_view marker) {
    const auto found = std::ranges::search(text, marker, {}, lower, lower);
    if (found.empty()) return std::nullopt;
    // The id ends at the first character that cannot be part of it, so a link
    // copied with the ")" or "." of the sentence around it still reads.
    const std::string_view after = text.substr(std::size_t(found.end() - text.begin()));
    const std::string_view candidate = after.substr(0, std::ranges::find_if_not(after, is_id_character) - after.begin());
    if (!is_video_id(candidate)) return std::nullopt;
    return std::string(candidate);
}

std::optional<std::string> parse_video_id(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (is_video_id(trimmed)) return std::string(trimmed);
    for (const auto& marker : MARKERS)
        if (auto id = video_id_after(trimmed, marker)) return id;
    return std::nullopt;
}

}  // namespace tallowen
