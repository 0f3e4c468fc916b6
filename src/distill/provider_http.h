#pragma once
// What every request to an AI provider shares: how long it may take and how
// much it may bring back, the addresses it goes to, and the rule that a key
// never leaves its request: not followed through a redirect, not left in an
// error text that reaches a row, a file, the log or the page.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.h"
#include "core/json.h"
#include "distill/catalogue.h"
#include "distill/endpoints.h"

namespace tallowen {

// Each limit ends a request with a time-out that the queue retries.
struct ProviderLimits {
    std::chrono::milliseconds connect = std::chrono::seconds(30);
    // A reply is sent whole once written, so nothing arrives for minutes.
    std::chrono::milliseconds online_request = std::chrono::minutes(10);
    // A model running on the processor may take an hour over a long video.
    std::chrono::milliseconds ollama_chat = std::chrono::minutes(60);
    std::chrono::milliseconds model_list = std::chrono::seconds(30);
    std::uint64_t max_reply_bytes = 16ull << 20;
    // A full list of one aggregator's models with their metadata.
    std::uint64_t max_list_bytes = 32ull << 20;
};

struct ProviderOptions {
    Endpoints endpoints;
    HttpClientOptions client;  // tests only: loopback mapping and test CA
    ProviderLimits limits;
};

// How deep a provider's answer may nest: far beyond any real one, far short
// of what would exhaust the stack.
inline constexpr int MAX_PROVIDER_JSON_DEPTH = 64;

inline constexpr std::string_view ANTHROPIC_VERSION = "2023-06-01";

// Stands where a key was found in a provider's text.
inline constexpr std::string_view KEY_STAND_IN = "[key]";

// The text with every occurrence of the key, as sent and trimmed, replaced.
[[nodiscard]] std::string without_key(std::string text, std::string_view key);

// How much of an error answer that is no JSON a row quotes, in characters.
inline constexpr std::size_t ERROR_DETAIL_CHARACTERS = 300;

// What an error may quote of an answer's body: nothing when the body is
// markup (a proxy's HTML error page, an XML document), whose tags would only
// bury the status, or when it is blank; otherwise the body as valid UTF-8,
// trimmed, with the key replaced.
[[nodiscard]] std::optional<std::string> quotable_body(const HttpResponse& answer, std::string_view key = {});

// A provider's answer read as JSON, its depth capped.
[[nodiscard]] std::expected<Json, std::string> read_provider_json(std::string_view body);

// The headers that carry the key in the family's way; none for an
// OpenAI-compatible request without a key (the local Ollama server).
[[nodiscard]] std::vector<HttpHeader> key_headers(ApiKind api, std::string_view key);

// A request that carries the key follows no redirect; header values with a
// control character are refused before anything is sent.
[[nodiscard]] HttpRequest provider_request(HttpMethod method, std::string url, std::vector<HttpHeader> headers,
                                           std::string_view key, std::chrono::milliseconds overall,
                                           std::chrono::milliseconds connect, std::uint64_t max_body_bytes);

}  // namespace tallowen
