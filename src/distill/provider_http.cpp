#include "distill/provider_http.h"

#include "core/text.h"

namespace tallowen {

std::string without_key(std::string text, std::string_view key) {
    // A key stored with blanks around it is sent as stored; the provider may
    // quote it either way, and the trimmed key is inside the untrimmed one.
    const std::string_view trimmed = trim(key);
    if (!trimmed.empty()) replace_all(text, trimmed, KEY_STAND_IN);
    return text;
}

std::optional<std::string> quotable_body(const HttpResponse& answer, std::string_view key) {
    const std::string type = ascii_lower(answer.header("Content-Type").value_or(""));
    const std::string body = repair_utf8(without_key(answer.body, key));
    const std::string_view text = trim(body);
    if (text.empty() || text.starts_with('<') || type.contains("html") || type.contains("xml")) return std::nullopt;
    return std::string(text);
}

std::expected<Json, std::string> read_provider_json(std::string_view body) {
    return read_json(body, {.reject_byte_order_mark = false,
                            .reject_duplicate_keys = false,
                            .max_depth = MAX_PROVIDER_JSON_DEPTH});
}

std::vector<HttpHeader> key_headers(ApiKind api, std::string_view key) {
    switch (api) {
    case ApiKind::anthropic:
        return {{"x-api-key", std::string(key)}, {"anthropic-version", std::string(ANTHROPIC_VERSION)}};
    case ApiKind::gemini:
        return {{"x-goog-api-key", std::string(key)}};
    default:
        if (trim(key).empty()) return {};
        return {{"Authorization", "Bearer " + std::string(key)}};
    }
}

HttpRequest provider_request(HttpMethod method, std::string url, std::vector<HttpHeader> headers,
                             std::string_view key, std::chrono::milliseconds overall,
                             std::chrono::milliseconds connect, std::uint64_t max_body_bytes) {
    HttpRequest request;
    request.method = method;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.follow_redirects = trim(key).empty();
    // No stall limit: the provider sends nothing until its reply is written.
    request.limits = {.connect = connect, .stall = std::chrono::seconds(0), .overall = overall,
                      .max_body_bytes = max_body_bytes};
    return request;
}

}  // namespace tallowen
