/*
 * Builds the model picker's list for one provider. It takes the page's key or else the stored one,
 * asks the provider's list endpoint over HTTP, then parses, filters and sorts the answer and picks
 * a default. Each failure along the way (no key, the apple provider, network trouble, an
 * unreadable or refused answer, an empty list) returns through not_live, which gives the
 * catalogue's fallback models with a keyed note. Filtering runs in two passes: first on what an
 * entry declares about itself, then on words in its id.
 */
#include "distill/models.h"

#include <algorithm>
#include <array>

#include "core/job_error.h"
#include "core/json_member.h"
#include "core/keyed_text.h"
#include "core/text.h"
#include "distill/keys.h"

namespace tallowen {
namespace {

// Lower-case; tested against the lower-cased id.
constexpr std::array<std::string_view, 21> NOT_CHAT_WORDS = {
    "whisper", "orpheus", "tts",     "transcribe", "realtime", "embed",  "moderation",
    "dall-e",  "image",   "audio",   "speech",     "guard",    "content-safety", "rerank",
    "imagen",  "veo-",    "sora",    "lyria",      "babbage",  "davinci", "-live",
};

// A variant continues a preferred id with one of these right after it: for llama3, llama3:8b and
// llama3-instruct count but llama31 does not.
constexpr std::array<std::string_view, 3> VARIANT_SEPARATORS = {"-", ":", "@"};

std::string keyed(std::string_view key) { return KeyedText(std::string(key)).to_string(); }

std::vector<std::string> fallback_models(const ProviderInfo& row) {
    return {row.fallback_models.begin(), row.fallback_models.end()};
}

// The catalogue's list with a note on why; `ollama` says how the server stands.
ModelList not_live(const ProviderInfo& row, std::string note, std::optional<std::string> ollama = std::nullopt) {
    ModelList list;
    list.models = fallback_models(row);
    list.note = std::move(note);
    // The fallback list gets a default too, so a note-bearing list still preselects a model
    // whenever the catalogue lists any.
    list.default_model = pick_default_model(row.default_models, list.models);
    list.ollama = std::move(ollama);
    return list;
}

// A note naming the provider by its label.
KeyedText about(std::string_view key, const ProviderInfo& row) {
    return KeyedText(std::string(key)).with_arg("provider", provider_label(row));
}

// err.models.refused's detail: error.message, error, or "no detail".
std::string refusal_detail(const Json& reply) {
    // The message is looked for first under error.message, then as a plain error string; an error
    // object holding neither falls through to no detail.
    if (const Json* error = member(reply, "error")) {
        if (const std::string* message = string_member(error, "message")) return *message;
        if (error->is_string()) return error->get<std::string>();
    }
    return "no detail";
}

// Anthropic and Gemini are asked for a large page explicitly; the other APIs use the OpenAI-style
// /models path with no paging parameters.
std::string_view list_path(ApiKind api) {
    switch (api) {
    case ApiKind::anthropic:
        return "/v1/models?limit=100";
    case ApiKind::gemini:
        return "/v1beta/models?pageSize=200";
    default:
        return "/models";
    }
}

// The key the list is asked with: the page's, else the stored one as stored.
std::string list_key(CredentialStore& store, const ProviderInfo& row, const std::optional<std::string>& api_key) {
    // A page key of only whitespace counts as none. The stored key is used as stored; list_models
    // only checks its trimmed form for emptiness.
    if (api_key && !trim(*api_key).empty()) return std::string(trim(*api_key));
    if (!row.needs_key) return {};
    auto stored = read_api_key(store, row.provider);
    // A store failure and a missing entry both give an empty key, which list_models turns into the
    // add_key note, since only keyed providers get this far.
    return stored && *stored ? std::move(**stored) : std::string();
}

ModelList live_or_empty(const ProviderInfo& row, std::vector<std::string> models) {
    const bool is_ollama = row.provider == Provider::ollama;
    // For ollama an empty live list means the server answered but holds no models, so its state is
    // reported as empty rather than down.
    if (models.empty())
        return not_live(row, keyed(is_ollama ? "models.note.ollama_empty" : "models.note.none_for_key"),
                        is_ollama ? std::optional<std::string>("empty") : std::nullopt);
    ModelList list;
    list.default_model = pick_default_model(row.default_models, models);
    list.models = std::move(models);
    list.from_provider = true;
    if (is_ollama) list.ollama = "ready";
    return list;
}

}  // namespace

OrderedJson to_json(const ModelList& list) {
    // Absent optionals become JSON null rather than missing members, so the page always receives
    // all five keys.
    const auto text_or_null = [](const std::optional<std::string>& value) {
        return value ? OrderedJson(*value) : OrderedJson(nullptr);
    };
    return OrderedJson{
        {"models", list.models},
        {"from_provider", list.from_provider},
        {"note", text_or_null(list.note)},
        {"default_model", text_or_null(list.default_model)},
        {"ollama", text_or_null(list.ollama)},
    };
}

ModelList list_models(CredentialStore& store, Provider provider, const std::optional<std::string>& api_key,
                      const ProviderOptions& options) {
    const ProviderInfo& row = provider_info(provider);
    const std::string key = list_key(store, row, api_key);
    if (row.needs_key && trim(key).empty()) return not_live(row, keyed("models.note.add_key"));
    if (row.api == ApiKind::apple) return not_live(row, keyed("models.note.apple_needs_macos26"));

    const ProviderLimits& limits = options.limits;
    const std::string url = std::string(options.endpoints.base_url(provider)) + std::string(list_path(row.api));
    const HttpRequest request = provider_request(HttpMethod::get, url, key_headers(row.api, key), key,
                                                 limits.model_list, limits.connect, limits.max_list_bytes);
    auto answer = HttpClient(options.client).send(request);
    if (!answer) {
        // Nothing listening where the local server should be: it is not running.
        const HttpFailure& failure = answer.error();
        // Only a connect failure that did not time out counts as no server; a timeout falls
        // through to the general unreachable note.
        if (provider == Provider::ollama && failure.kind == HttpFailureKind::connect && !failure.timed_out)
            return not_live(row, keyed("err.ollama.not_running_list"), "down");
        // The provider answered, but its list broke off or outgrew the limit.
        const bool reached = failure.status != 0;
        // A nonzero status means some HTTP answer arrived, hence unreadable; zero means none did,
        // hence unreachable. The key is scrubbed from the description before it reaches the note.
        HttpFailure told = failure;
        told.description = without_key(failure.description, key);
        return not_live(row, about(reached ? "err.models.unreadable" : "err.models.unreachable", row)
                                 .with_arg("error", network_failure_text(told))
                                 .to_string());
    }
    // The body is parsed before the status is judged, so a refusal's JSON can supply its detail.
    auto reply = read_provider_json(answer->body);
    if (!reply)
        return not_live(row, about("err.models.unreadable", row).with_arg("error", reply.error()).to_string());
    if (answer->status < 200 || answer->status > 299)
        return not_live(row, about("err.models.refused", row)
                                 .with_arg("status", std::to_string(answer->status))
                                 .with_arg("detail", without_key(refusal_detail(*reply), key))
                                 .to_string());
    return live_or_empty(row, parse_model_list(row.api, *reply));
}

std::vector<std::string> parse_model_list(ApiKind api, const Json& reply) {
    std::vector<std::string> ids;
    const bool gemini = api == ApiKind::gemini;
    const Json* entries = member(reply, gemini ? "models" : "data");
    if (entries == nullptr || !entries->is_array()) return ids;
    for (const Json& entry : *entries) {
        if (gemini) {
            const Json* methods = member(entry, "supportedGenerationMethods");
            const std::string* name = string_member(&entry, "name");
            if (name == nullptr || methods == nullptr || !methods->is_array() ||
                std::ranges::find(*methods, Json("generateContent")) == methods->end())
                continue;
            std::string_view id = *name;
            while (id.starts_with("models/")) id.remove_prefix(7);
            ids.emplace_back(id);
        } else if (const std::string* id = string_member(&entry, "id"); id != nullptr && is_chat_model(entry)) {
            ids.push_back(*id);
        }
    }
    std::erase_if(ids, [](const std::string& id) { return id.empty() || !is_chat_model_id(id); });
    std::ranges::sort(ids);
    // Sorting first lets unique drop every duplicate, not just neighbours; it returns the surplus
    // tail to erase.
    const auto [first, last] = std::ranges::unique(ids);
    ids.erase(first, last);
    return ids;
}

bool is_chat_model(const Json& entry) {
    // An entry without an output_modalities array skips this check; an empty array, or any
    // modality other than text, rejects it.
    if (const Json* outputs = member(member(entry, "architecture"), "output_modalities");
        outputs != nullptr && outputs->is_array()) {
        if (outputs->empty()) return false;
        if (!std::ranges::all_of(*outputs, [](const Json& item) { return item == Json("text"); })) return false;
    }
    const Json* chat = member(member(entry, "capabilities"), "completion_chat");
    if (chat != nullptr && chat->is_boolean()) return chat->get<bool>();
    return true;
}

bool is_chat_model_id(std::string_view id) {
    // Matching is by substring on the lowered id: Whisper-Large contains whisper and is dropped,
    // while -live keeps its dash, so an id containing delivery is not caught.
    const std::string lowered = ascii_lower(id);
    return std::ranges::none_of(NOT_CHAT_WORDS, [&](std::string_view word) { return lowered.contains(word); });
}

std::optional<std::string> pick_default_model(std::span<const std::string_view> preferred,
                                              const std::vector<std::string>& ids) {
    if (ids.empty()) return std::nullopt;
    // Preferences are tried in order; an exact hit beats any variant of the same preference, and a
    // later preference is tried only when the earlier has neither.
    for (std::string_view wanted : preferred) {
        if (std::ranges::find(ids, wanted) != ids.end()) return std::string(wanted);
        const std::string* best = nullptr;
        for (const std::string& id : ids) {
            const bool variant = std::ranges::any_of(VARIANT_SEPARATORS, [&](std::string_view separator) {
                return id.size() > wanted.size() && id.starts_with(wanted) &&
                       std::string_view(id).substr(wanted.size()).starts_with(separator);
            });
            // Among variants the greatest string wins: for llama3, both llama3:70b and llama3:8b
            // match, and llama3:8b is chosen because '8' sorts after '7'.
            if (variant && (best == nullptr || id > *best)) best = &id;
        }
        if (best != nullptr) return *best;
    }
    // Nothing preferred matched; on the live path ids is sorted, so this is the alphabetically
    // first id.
    return ids.front();
}

}  // namespace tallowen
