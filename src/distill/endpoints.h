#pragma once
// Where each provider's interface lives: scheme, host and path prefix,
// without a trailing slash; the request paths are appended. The program uses
// the providers' own; tests hand in their own table.

#include <array>
#include <string>
#include <string_view>

#include "core/provider.h"

namespace tallowen {

// In Provider order. The on-device model has no address.
inline constexpr std::array<std::string_view, ALL_PROVIDERS.size()> PROVIDER_BASE_URLS = {
    "https://api.anthropic.com",                  // anthropic
    "https://api.openai.com/v1",                  // openai
    "https://generativelanguage.googleapis.com",  // gemini
    "https://openrouter.ai/api/v1",               // openrouter
    "https://api.groq.com/openai/v1",             // groq
    "https://api.deepseek.com/v1",                // deepseek
    "https://api.x.ai/v1",                        // xai
    "https://api.mistral.ai/v1",                  // mistral
    "http://localhost:11434/v1",                  // ollama
    "",                                           // apple
};

[[nodiscard]] constexpr std::string_view default_base_url(Provider provider) {
    return PROVIDER_BASE_URLS[static_cast<std::size_t>(provider)];
}

class Endpoints {
public:
    // The providers' own addresses.
    Endpoints();

    [[nodiscard]] std::string_view base_url(Provider provider) const;
    // The local Ollama server's own root, where its model download sits: the
    // base of its OpenAI-compatible interface without the trailing /v1.
    [[nodiscard]] std::string ollama_root() const;
    // Tests: sends one provider's requests elsewhere.
    Endpoints& set(Provider provider, std::string base_url);

private:
    std::array<std::string, ALL_PROVIDERS.size()> base_urls_;
};

}  // namespace tallowen
