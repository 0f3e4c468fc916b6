/*
 * Converts providers to and from their text ids. Reading a provider from JSON accepts a bare id
 * string, or an object with one member whose value is null, and reports anything else in words.
 */
#include "core/provider.h"

namespace tallowen {

std::string_view provider_id(Provider provider) {
    static constexpr std::array<std::string_view, 10> ids = {
        "anthropic", "openai", "gemini", "openrouter", "groq", "deepseek", "xai", "mistral", "ollama", "apple",
    };
    // Indexes by the enum's value, so this array must list ids in the same order as Provider.
    return ids[static_cast<std::size_t>(provider)];
}

std::expected<Provider, std::string> provider_from_id(std::string_view id) {
    for (Provider provider : ALL_PROVIDERS)
        if (provider_id(provider) == id) return provider;
    // For "foo" the text reads: unknown variant `foo`, expected one of `anthropic`, `openai`, …
    // `apple`.
    std::string description = "unknown variant `" + std::string(id) + "`, expected one of ";
    for (Provider provider : ALL_PROVIDERS) {
        // anthropic comes first in ALL_PROVIDERS, so every id except the first gets a comma before
        // it.
        if (provider != Provider::anthropic) description += ", ";
        description += "`" + std::string(provider_id(provider)) + "`";
    }
    return std::unexpected(description);
}

std::expected<Provider, std::string> provider_from_json(const Json& value) {
    if (value.is_string()) return provider_from_id(value.get_ref<const std::string&>());
    // {"groq": null} reads as groq. {"groq": 1}, or an object with two members, falls through to
    // the type error below.
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
        return provider_from_id(value.begin().key());
    return std::unexpected("invalid type: " + std::string(json_kind(value)) + ", expected a provider id");
}

}  // namespace tallowen
