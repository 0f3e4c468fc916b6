#pragma once
// Reading JSON answers from outside (the video site, the AI providers),
// whose shape is never guaranteed: a member that is missing, or asked of
// something that is no object, is simply absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tallowen {

[[nodiscard]] inline const Json* member(const Json* value, std::string_view name) {
    if (value == nullptr || !value->is_object()) return nullptr;
    const auto found = value->find(name);
    return found == value->end() ? nullptr : &*found;
}

[[nodiscard]] inline const Json* member(const Json& value, std::string_view name) { return member(&value, name); }

// The member's text when it is a string.
[[nodiscard]] inline const std::string* string_member(const Json* value, std::string_view name) {
    const Json* found = member(value, name);
    return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// The first item of an array that has one.
[[nodiscard]] inline const Json* first_item(const Json* value) {
    return value != nullptr && value->is_array() && !value->empty() ? &value->front() : nullptr;
}

// The "text" strings of the objects among `elements`, joined with nothing
// between them: chapter titles in runs, a provider's text parts.
[[nodiscard]] inline std::string join_text_fields(const Json& elements) {
    std::string joined;
    if (!elements.is_array()) return joined;
    for (const auto& element : elements)
        if (const std::string* text = string_member(&element, "text")) joined += *text;
    return joined;
}

// A JSON integer from 0 to 2^64 - 1 (a fraction, an exponent or a sign is none).
[[nodiscard]] inline std::optional<std::uint64_t> unsigned_value(const Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

}  // namespace tallowen
