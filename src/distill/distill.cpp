/*
 * Sends one distill request to a provider and turns the answer into note text or a JobError.
 * distill_transcript checks the key and model, builds the user prompt, and calls ask. ask sends
 * the request built by distill_request and sorts the result into either a 2xx JSON reply or a
 * Refusal. An Anthropic refusal that names a lower output limit leads to exactly one more request
 * within that limit. Errors that another try cannot mend are marked permanent. The key is removed
 * from provider texts before they reach an error or the note.
 */
#include "distill/distill.h"

#include "core/json_member.h"
#include "core/keyed_text.h"
#include "core/text.h"
#include "distill/ollama_server.h"
#include "distill/prompt.h"
#include "distill/scrub.h"

namespace tallowen {
namespace {

// The field an Anthropic limit refusal names; named_token_limit reads the number that follows it.
constexpr std::string_view TOKEN_LIMIT_FIELD = "max_tokens";

// A permanent error tells the queue not to try again. It is used for a missing key or model, the
// apple row, a declined transcript, an empty note and some Ollama failures.
JobError permanent(const KeyedText& text) { return {text.to_string(), true}; }

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string keyed(std::string_view key) { return KeyedText(std::string(key)).to_string(); }

std::string context(std::string_view key, std::string_view provider) {
    return KeyedText(std::string(key)).with_arg("provider", std::string(provider)).to_string();
}

// Anthropic and Gemini name themselves; the others by their label.
std::string provider_text(const ProviderInfo& row) {
    switch (row.api) {
    case ApiKind::anthropic:
        return "Anthropic";
    case ApiKind::gemini:
        return "Gemini";
    default:
        return provider_label(row);
    }
}

// An error answer that is no JSON: its opening words, without the key, or
// no detail for a page of markup (a proxy's, say); the status alone decides
// on a retry.
std::string body_detail(const HttpResponse& answer, std::string_view key) {
    // When quotable_body gives nothing, the keyed "no error detail" text stands in, and the status
    // alone carries the error.
    const auto body = quotable_body(answer, key);
    return body ? first_characters(*body, ERROR_DETAIL_CHARACTERS) : keyed("err.distill.no_error_detail");
}

// A provider's refusal, and the lower output limit it names when the only
// fault was Anthropic's fixed limit.
struct Refusal {
    JobError error;
    // Set only for an Anthropic 400 whose detail names a limit below the one asked for;
    // distill_transcript then asks once more with it.
    std::optional<std::uint32_t> token_limit{};
};

// The fixed parts of one call, shared by ask and its helpers. It holds references and views into
// distill_transcript's locals, so it must not outlive that call.
struct Exchange {
    const HttpClient& client;
    const ProviderInfo& row;
    std::string_view provider;  // the provider text of the errors
    std::string_view key;
    std::string_view model;
};

// Ollama's out-of-memory and load-failure replies become permanent row errors and are checked
// before the generic status error. For an Anthropic 400 with max_tokens 16000 and the detail
// "max_tokens: 16000 > 8192, ...", token_limit becomes 8192. A named limit that is not below the
// one asked for is ignored, so no request is repeated unchanged.
Refusal refused(const Exchange& exchange, long status, const Json& reply, std::uint32_t max_tokens) {
    const std::string detail = provider_error_detail(reply, exchange.key);
    if (exchange.row.provider == Provider::ollama) {
        if (is_out_of_memory_reply(detail)) return {{too_big_row_error(exchange.model, detail), true}};
        if (is_load_failure_reply(detail)) return {{not_loaded_row_error(exchange.model), true}};
    }
    Refusal refusal{status_error(api_context(exchange.provider), status, detail)};
    if (exchange.row.api == ApiKind::anthropic && status == 400)
        if (const auto limit = named_token_limit(detail); limit && *limit < max_tokens) refusal.token_limit = limit;
    return refusal;
}

// A request that got no whole answer.
JobError unanswered(const Exchange& exchange, HttpFailure failure) {
    // The key is removed before the description can reach any of the errors below.
    failure.description = without_key(std::move(failure.description), exchange.key);
    // A refusing status decides, whatever became of the body after it.
    if (failure.status != 0 && !is_success(failure.status))
        return status_error(api_context(exchange.provider), failure.status, failure.description);
    // A 2xx status with a failure means the body was lost or could not be decoded; a zero status
    // means no answer came at all.
    if (failure.status != 0) return transport_error(response_unparsable_context(exchange.provider), failure);
    // Only this family goes through ollama_send_error, which picks out Ollama's not-running case.
    // The other rows of the family get the same request-failed error as the last line.
    if (exchange.row.api == ApiKind::openai_compatible)
        return ollama_send_error(exchange.row.provider == Provider::ollama, exchange.provider, failure);
    return transport_error(request_failed_context(exchange.provider), failure);
}

// An answer whose body is no JSON: a refusal by its status (a proxy's error
// page is worth another try when its status is), else a reply that makes no sense.
JobError unreadable(const Exchange& exchange, const HttpRequest& request, const HttpResponse& answer,
                    std::string_view why) {
    if (!is_success(answer.status))
        return status_error(api_context(exchange.provider), answer.status, body_detail(answer, exchange.key));
    // A 2xx answer that is not JSON is reported as a decode failure, not timed out, with the URL
    // and the parser's reason.
    const HttpFailure failure{HttpFailureKind::decode, false,
                              "error decoding response body for url (" + request.url + "): " + std::string(why)};
    return transport_error(response_unparsable_context(exchange.provider), failure);
}

// Sends the request and reads the answer: the reply of a 2xx answer, or why not.
std::expected<Json, Refusal> ask(const Exchange& exchange, const HttpRequest& request, std::uint32_t max_tokens) {
    auto answer = exchange.client.send(request);
    if (!answer) return std::unexpected(Refusal{unanswered(exchange, std::move(answer.error()))});
    // The body is parsed before the status is tested, so a refusal's JSON can be read for its
    // detail. A refusal that is not JSON goes to unreadable instead.
    auto reply = read_provider_json(answer->body);
    if (!reply) return std::unexpected(Refusal{unreadable(exchange, request, *answer, reply.error())});
    if (!is_success(answer->status)) return std::unexpected(refused(exchange, answer->status, *reply, max_tokens));
    return std::move(*reply);
}

// The system prompt goes in the family's own place: Anthropic's top-level "system", Gemini's
// "system_instruction", or a first "system" message for chat completions. Only Anthropic's body
// carries max_tokens. Gemini names the model in the URL, not in the body.
Json request_body(ApiKind api, std::string_view model, std::string_view user_message, std::uint32_t max_tokens) {
    const std::string message(user_message);
    const std::string prompt(DISTILL_SYSTEM_PROMPT);
    switch (api) {
    case ApiKind::anthropic:
        return {{"max_tokens", max_tokens},
                {"messages", Json::array({{{"content", message}, {"role", "user"}}})},
                {"model", std::string(model)},
                {"system", prompt}};
    case ApiKind::gemini:
        return {{"contents", Json::array({{{"parts", Json::array({{{"text", message}}})}, {"role", "user"}}})},
                {"system_instruction", {{"parts", Json::array({{{"text", prompt}}})}}}};
    default:
        return {{"messages", Json::array({{{"content", prompt}, {"role", "system"}},
                                          {{"content", message}, {"role", "user"}}})},
                {"model", std::string(model)}};
    }
}

// base_url has no trailing slash, so each family's path is appended directly.
std::string request_url(ApiKind api, std::string_view base_url, std::string_view model) {
    std::string url(base_url);
    switch (api) {
    case ApiKind::anthropic:
        return url + "/v1/messages";
    case ApiKind::gemini:
        // One path segment, whatever the id holds: a "/" or "?" cannot reach another address.
        return url + "/v1beta/models/" + percent_encode(model) + ":generateContent";
    default:
        return url + "/chat/completions";
    }
}

// A refusal of an answered request: the model declined the transcript.
std::optional<JobError> declined(ApiKind api, const Json& reply, std::string_view key) {
    // Only Anthropic replies are checked for a "refusal" stop reason. A missing explanation gets a
    // keyed placeholder.
    if (api != ApiKind::anthropic) return std::nullopt;
    const std::string* stop = string_member(&reply, "stop_reason");
    if (stop == nullptr || *stop != "refusal") return std::nullopt;
    const std::string* why = string_member(member(reply, "stop_details"), "explanation");
    const std::string explanation = why != nullptr ? without_key(*why, key) : keyed("err.distill.no_explanation");
    return permanent(KeyedText("err.distill.declined").with_arg("why", explanation));
}

}  // namespace

std::expected<std::string, JobError> distill_transcript(Provider provider, std::string_view key,
                                                        std::string_view model, const Transcript& transcript,
                                                        const NoteLanguagePlan& plan, const ProviderOptions& options) {
    const ProviderInfo& row = provider_info(provider);
    // A key made only of spaces counts as missing, but it is checked only for rows that need a
    // key.
    if (row.needs_key && trim(key).empty())
        return std::unexpected(permanent(KeyedText("err.distill.no_key").with_arg("provider", provider_label(row))));
    // The apple family cannot run here, so its row fails permanently before any request is made.
    if (row.api == ApiKind::apple) return std::unexpected(permanent(KeyedText("models.note.apple_needs_macos26")));
    if (trim(model).empty()) return std::unexpected(permanent(KeyedText("err.distill.no_model")));

    const std::string provider_words = provider_text(row);
    const std::string message = build_user_prompt(transcript, plan);
    // A client is built for each call from options.client.
    const HttpClient client(options.client);
    const Exchange exchange{client, row, provider_words, key, model};
    // Each call builds a fresh request, so the retry differs only in max_tokens, which only
    // Anthropic's body uses.
    const auto send = [&](std::uint32_t max_tokens) {
        return ask(exchange,
                   distill_request(row, options.endpoints.base_url(provider), key, model, message, max_tokens,
                                   options.limits),
                   max_tokens);
    };
    // Every provider is first asked with ANTHROPIC_MAX_TOKENS. Only an Anthropic 400 can set
    // token_limit, so other families never get a second request here.
    auto reply = send(ANTHROPIC_MAX_TOKENS);
    // A model whose output limit is lower says so; it is asked once more within it.
    if (!reply && reply.error().token_limit) reply = send(*reply.error().token_limit);
    if (!reply) return std::unexpected(std::move(reply.error().error));

    // A declined reply has a 2xx status but must not become a note.
    if (auto refusal = declined(row.api, *reply, key)) return std::unexpected(std::move(*refusal));
    // The key is removed before the clean-up, and the text is kept only if something other than
    // spaces remains.
    std::string note = scrub_reply(without_key(reply_text(row.api, *reply), key));
    if (trim(note).empty())
        return std::unexpected(permanent(KeyedText("err.distill.no_text").with_arg("provider", provider_words)));
    return note;
}

HttpRequest distill_request(const ProviderInfo& row, std::string_view base_url, std::string_view key,
                            std::string_view model, std::string_view user_message, std::uint32_t max_tokens,
                            const ProviderLimits& limits) {
    std::vector<HttpHeader> headers = key_headers(row.api, key);
    headers.push_back({"Content-Type", "application/json"});
    // Ollama requests use the ollama_chat overall limit, all others online_request; the connect
    // limit and the reply size cap are shared.
    const auto overall = row.provider == Provider::ollama ? limits.ollama_chat : limits.online_request;
    HttpRequest request = provider_request(HttpMethod::post, request_url(row.api, base_url, model), std::move(headers),
                                           key, overall, limits.connect, limits.max_reply_bytes);
    request.body = dump_compact(request_body(row.api, model, user_message, max_tokens));
    return request;
}

std::string reply_text(ApiKind api, const Json& reply) {
    switch (api) {
    case ApiKind::anthropic: {
        const Json* content = member(reply, "content");
        return content != nullptr ? join_text_blocks(*content) : std::string();
    }
    case ApiKind::gemini: {
        // Gemini's text lies at candidates[0].content.parts; without a parts list the text is
        // empty.
        const Json* parts = member(member(first_item(member(reply, "candidates")), "content"), "parts");
        return parts != nullptr ? join_answer_parts(*parts) : std::string();
    }
    default: {
        // For chat completions the text is choices[0].message.content, and it must be a string.
        const std::string* content =
            string_member(member(first_item(member(reply, "choices")), "message"), "content");
        return content != nullptr ? *content : std::string();
    }
    }
}

std::string join_text_blocks(const Json& blocks) {
    std::string text;
    // A content value that is not an array gives empty text.
    if (!blocks.is_array()) return text;
    for (const Json& block : blocks) {
        const std::string* type = string_member(&block, "type");
        const std::string* part = string_member(&block, "text");
        // Blocks of any other type, or without a string "text", are skipped.
        if (type != nullptr && *type == "text" && part != nullptr) text += *part;
    }
    return text;
}

std::string join_answer_parts(const Json& parts) {
    std::string text;
    if (!parts.is_array()) return text;
    for (const Json& part : parts) {
        const Json* thought = member(part, "thought");
        // Only a boolean true marks a thought; "thought": false, or a value that is not a boolean,
        // keeps the part.
        if (thought != nullptr && thought->is_boolean() && thought->get<bool>()) continue;
        if (const std::string* piece = string_member(&part, "text")) text += *piece;
    }
    return text;
}

std::string provider_error_detail(const Json& reply, std::string_view key) {
    // The texts are preferred in this order: error.message, then error itself when it is a string,
    // then a top-level message.
    if (const Json* error = member(reply, "error")) {
        if (const std::string* message = string_member(error, "message")) return without_key(*message, key);
        if (error->is_string()) return without_key(error->get<std::string>(), key);
    }
    if (const std::string* message = string_member(&reply, "message")) return without_key(*message, key);
    const std::string compact = dump_compact(reply);
    // An empty object or null reply gives the keyed "no detail" text instead of "{}" or "null".
    if (compact == "{}" || compact == "null") return keyed("err.distill.no_error_detail");
    // The key goes before the cut, so that no piece of it is left at the edge.
    return first_characters(without_key(compact, key), ERROR_DETAIL_CHARACTERS);
}

// For "max_tokens: 16000 > 8192, which is the maximum", it finds the field, the ">" after it,
// skips the spaces, and reads 8192. At most nine digits are read, so the value fits in 32 bits. No
// digits, zero, or a value of 16000 or more gives nothing.
std::optional<std::uint32_t> named_token_limit(std::string_view detail) {
    const auto field = detail.find(TOKEN_LIMIT_FIELD);
    if (field == std::string_view::npos) return std::nullopt;
    const auto above = detail.find('>', field + TOKEN_LIMIT_FIELD.size());
    if (above == std::string_view::npos) return std::nullopt;
    std::size_t pos = above + 1;
    while (pos < detail.size() && detail[pos] == ' ') ++pos;
    std::uint64_t limit = 0;
    std::size_t digits = 0;
    for (; pos < detail.size() && detail[pos] >= '0' && detail[pos] <= '9' && digits < 9; ++pos, ++digits)
        limit = limit * 10 + static_cast<std::uint64_t>(detail[pos] - '0');
    if (digits == 0 || limit == 0 || limit >= ANTHROPIC_MAX_TOKENS) return std::nullopt;
    return static_cast<std::uint32_t>(limit);
}

std::string request_failed_context(std::string_view provider) {
    return context("err.distill.request_failed", provider);
}

std::string response_unparsable_context(std::string_view provider) {
    return context("err.distill.response_unparsable", provider);
}

std::string api_context(std::string_view provider) { return context("err.distill.api", provider); }

JobError ollama_send_error(bool is_ollama, std::string_view provider, const HttpFailure& failure) {
    // Only a connect failure that did not time out means nothing is listening; a connect timeout
    // stays a transport error.
    if (is_ollama && failure.kind == HttpFailureKind::connect && !failure.timed_out)
        return permanent(KeyedText("err.ollama.not_running_row"));
    return transport_error(request_failed_context(provider), failure);
}

bool is_out_of_memory_reply(std::string_view detail) {
    // These are substring tests on Ollama's wording: both "model requires" and "available" must
    // appear, or "requires more system memory" alone.
    return (detail.contains("model requires") && detail.contains("available")) ||
           detail.contains("requires more system memory");
}

bool is_load_failure_reply(std::string_view detail) {
    return detail.contains("llama-server process has terminated") || detail.contains("error loading model");
}

// said is Ollama's own detail, from which refused has already removed the key; gb comes from
// OLLAMA_MIN_MEMORY_GB.
std::string too_big_row_error(std::string_view model, std::string_view said) {
    return KeyedText("err.ollama.too_big_row")
        .with_arg("model", std::string(model))
        .with_arg("said", std::string(said))
        .with_arg("gb", std::to_string(OLLAMA_MIN_MEMORY_GB))
        .to_string();
}

// The error names the model that failed to load and suggests OLLAMA_RECOMMENDED_MODEL instead.
std::string not_loaded_row_error(std::string_view model) {
    return KeyedText("err.ollama.not_loaded_row")
        .with_arg("model", std::string(model))
        .with_arg("recommended", std::string(OLLAMA_RECOMMENDED_MODEL))
        .to_string();
}

}  // namespace tallowen
