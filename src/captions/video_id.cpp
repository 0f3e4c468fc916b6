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

// Tried in this order; the first that yields an id wins.
const std::array<std::string, 6> MARKERS = {
    "watch?v=", std::string(SHORT_LINK_HOST) + "/", "/shorts/", "/live/", "/embed/", "&v=",
};

}  // namespace

std::optional<std::string> video_id_after(std::string_view text, std::string_view marker) {
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view candidate = text.substr(at + marker.size());
    candidate = candidate.substr(0, candidate.find_first_of("?&#/"));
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
