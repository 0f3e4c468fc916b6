#pragma once
// Numbers written by others (a video length, a cue number, a cue time): ASCII
// digits with one optional leading "+", and a value that fits.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace tallowen {

[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(
    std::string_view text, std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

}  // namespace tallowen
