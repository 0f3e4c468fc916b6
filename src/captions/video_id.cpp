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

bool is_video_id(std::string_view text) {
    return text.size() == ID_LENGTH && std::ranges::all_of(text, is_id_character);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

struct Marker {
    std::string text;
    MarkerCase letters;
};

// Tried in this order; the first that yields an id wins. A host is written in
// any case ("HTTPS://Youtu.be/…"); the path and query markers are not.
const std::array<Marker, 6> MARKERS = {{
    {"watch?v=", MarkerCase::exact},
    {std::string(SHORT_LINK_HOST) + "/", MarkerCase::any},
    {"/shorts/", MarkerCase::exact},
    {"/live/", MarkerCase::exact},
    {"/embed/", MarkerCase::exact},
    {"&v=", MarkerCase::exact},
}};

}  // namespace

std::optional<std::string> video_id_after(std::string_view text, std::string_view marker, MarkerCase letters) {
    const auto found = letters == MarkerCase::exact
                           ? std::ranges::search(text, marker)
                           : std::ranges::search(text, marker, {}, lower, lower);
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
        if (auto id = video_id_after(trimmed, marker.text, marker.letters)) return id;
    return std::nullopt;
}

}  // namespace tallowen
