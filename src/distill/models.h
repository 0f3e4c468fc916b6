#pragma once
// The model picker's list: the chat models a provider offers the user's key,
// fetched live, filtered to models that can write a note, sorted, with a
// preferred default. When no live list can be had, the catalogue's fallback
// list and a note that says why. Never an error: every trouble is a note.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/credential_store.h"
#include "core/json.h"
#include "core/provider.h"
#include "distill/catalogue.h"
#include "distill/provider_http.h"

namespace tallowen {

struct ModelList {
    std::vector<std::string> models;
    bool from_provider = false;          // a non-empty live list
    std::optional<std::string> note;     // a keyed text: why the list is not live
    std::optional<std::string> default_model;
    std::optional<std::string> ollama;   // "ready", "empty" or "down"; only for ollama

    bool operator==(const ModelList&) const = default;
};

[[nodiscard]] OrderedJson to_json(const ModelList& list);

// `api_key` as the page sends it: a blank one counts as none, and the stored
// key stands in. A provider that needs no key never reads the store. Blocks
// until the provider answered or the request failed.
[[nodiscard]] ModelList list_models(CredentialStore& store, Provider provider,
                                    const std::optional<std::string>& api_key, const ProviderOptions& options = {});

// The filtered, sorted, de-duplicated ids of a list answer.
[[nodiscard]] std::vector<std::string> parse_model_list(ApiKind api, const Json& reply);
// By what an entry says of itself (OpenRouter's modalities, Mistral's capabilities).
[[nodiscard]] bool is_chat_model(const Json& entry);
// By name: speech, image, embedding, moderation and the like are no chat models.
[[nodiscard]] bool is_chat_model_id(std::string_view id);
// The first preference the list holds exactly or as "<preference>-", ":" or
// "@" followed by more (the greatest such id), else the list's first id.
[[nodiscard]] std::optional<std::string> pick_default_model(std::span<const std::string_view> preferred,
                                                            const std::vector<std::string>& ids);

}  // namespace tallowen
