#pragma once
// The AI providers Tallowen can send captions to. The id is the only form a
// provider takes outside memory: config.json, queue.json, command arguments
// and credential entries.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tallowen {

enum class Provider : std::uint8_t {
    anthropic,
    openai,
    gemini,
    openrouter,
    groq,
    deepseek,
    xai,
    mistral,
    ollama,
    apple,
};

inline constexpr std::array<Provider, 10> ALL_PROVIDERS = {
    Provider::anthropic, Provider::openai, Provider::gemini, Provider::openrouter, Provider::groq,
    Provider::deepseek,  Provider::xai,    Provider::mistral, Provider::ollama,    Provider::apple,
};

[[nodiscard]] std::string_view provider_id(Provider provider);
// ollama and apple run on this machine: no key, no consent.
[[nodiscard]] constexpr bool is_local(Provider provider) {
    return provider == Provider::ollama || provider == Provider::apple;
}

// Exact, case-sensitive id. The error is the reader's description, naming the
// text and listing the ten ids.
[[nodiscard]] std::expected<Provider, std::string> provider_from_id(std::string_view id);
// Also takes the object form {"<id>": null}; anything else is a type error.
[[nodiscard]] std::expected<Provider, std::string> provider_from_json(const Json& value);

}  // namespace tallowen
