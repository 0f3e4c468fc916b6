#pragma once
// The one rule that turns what the user pasted (or the extension sent) into
// an 11-character video id: a bare id, or a link in one of the video site's
// forms. The host is never looked at, only the markers; the id ends at the
// first character that cannot be part of it.

#include <optional>
#include <string>
#include <string_view>

namespace tallowen {

// The video site's short-link host.
inline constexpr std::string_view SHORT_LINK_HOST = "youtu.be";

[[nodiscard]] std::optional<std::string> parse_video_id(std::string_view text);
// The id standing right after the first occurrence of `marker`, its letters
// in any case: the run of id characters there, which must be exactly 11 long.
[[nodiscard]] std::optional<std::string> video_id_after(std::string_view text, std::string_view marker);

}  // namespace tallowen
