#pragma once
// The distill request: one fixed set of instructions and the video's
// captions go to the chosen provider in its request family (Anthropic
// messages, Gemini generateContent, OpenAI-compatible chat completions,
// which the local Ollama server speaks too), and its reply comes back as the
// note's Markdown after the clean-up. It never retries by itself: the queue
// decides from the error's permanent flag.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.h"
#include "core/job_error.h"
#include "core/json.h"
#include "core/provider.h"
#include "core/transcript.h"
#include "distill/catalogue.h"
#include "distill/note_language.h"
#include "distill/provider_http.h"

namespace tallowen {

// What Anthropic is asked to write at most; a model with a lower limit
// refuses it, naming its own.
inline constexpr std::uint32_t ANTHROPIC_MAX_TOKENS = 16000;

// Blocks until the provider answered or the request failed. `key` is sent as
// given; `model` too (percent-encoded where it stands in a URL path).
[[nodiscard]] std::expected<std::string, JobError> distill_transcript(Provider provider, std::string_view key,
                                                                      std::string_view model,
                                                                      const Transcript& transcript,
                                                                      const NoteLanguagePlan& plan,
                                                                      const ProviderOptions& options = {});

// The request of the provider's family, for the user message given.
[[nodiscard]] HttpRequest distill_request(const ProviderInfo& row, std::string_view base_url, std::string_view key,
                                          std::string_view model, std::string_view user_message,
                                          std::uint32_t max_tokens, const ProviderLimits& limits);

// The reply's text in the family's place; empty when there is none.
[[nodiscard]] std::string reply_text(ApiKind api, const Json& reply);
// The "text" of the blocks of type "text", joined.
[[nodiscard]] std::string join_text_blocks(const Json& blocks);
// Gemini's "text" parts, joined; the model's thoughts (parts marked
// "thought": true) are left out.
[[nodiscard]] std::string join_answer_parts(const Json& parts);

// What a refusing provider said: error.message, error or message when it is
// a text, else the answer as compact JSON, its first 300 characters; the key
// never in it.
[[nodiscard]] std::string provider_error_detail(const Json& reply, std::string_view key = {});

// The limit an Anthropic refusal of ANTHROPIC_MAX_TOKENS names, when it names
// a lower one: "max_tokens: 16000 > 8192, which is the maximum ...".
[[nodiscard]] std::optional<std::uint32_t> named_token_limit(std::string_view detail);

// The contexts of the request errors, naming the provider text.
[[nodiscard]] std::string request_failed_context(std::string_view provider);
[[nodiscard]] std::string response_unparsable_context(std::string_view provider);
[[nodiscard]] std::string api_context(std::string_view provider);

// A request that could not be sent; for Ollama, nothing listening means
// the server is not running.
[[nodiscard]] JobError ollama_send_error(bool is_ollama, std::string_view provider, const HttpFailure& failure);
[[nodiscard]] bool is_out_of_memory_reply(std::string_view detail);
[[nodiscard]] bool is_load_failure_reply(std::string_view detail);
[[nodiscard]] std::string too_big_row_error(std::string_view model, std::string_view said);
[[nodiscard]] std::string not_loaded_row_error(std::string_view model);

}  // namespace tallowen
