/*
 * Parses a decimal with std::from_chars after dropping one leading '+'. A digit must come first,
 * so "++5" and " 5" fail. Leftover characters, overflow, or a value above max give nothing.
 */
#include "captions/unsigned_number.h"

#include <charconv>

namespace tallowen {

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

}  // namespace tallowen
