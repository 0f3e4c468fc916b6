#pragma once
// Everything Tallowen knows about each provider that never changes at run
// time: identity, request family, endpoints, where to get a key, and which
// models to offer and prefer. Every other part asks this table.

#include <array>
#include <span>
#include <string_view>

#include "core/json.h"
#include "core/provider.h"

namespace tallowen {

// The request family a provider speaks.
enum class ApiKind : std::uint8_t { anthropic, gemini, openai_compatible, apple };

// One line of help on a model: a model id, or a catalog key when id_is_key.
struct ModelHint {
    std::string_view id;
    std::string_view note_key;
    bool id_is_key = false;
};

struct ProviderInfo {
    Provider provider;
    std::string_view id;
    std::string_view label;
    std::string_view label_key;  // empty: none
    ApiKind api;
    bool needs_key;
    std::string_view base_url;  // no trailing slash; request paths are appended
    std::string_view key_url;
    std::span<const std::string_view> key_steps;
    std::span<const ModelHint> model_help;
    std::string_view model_note;
    std::span<const std::string_view> fallback_models;
    std::span<const std::string_view> default_models;
};

// Ten rows in Provider order.
[[nodiscard]] std::span<const ProviderInfo> provider_catalogue();
[[nodiscard]] const ProviderInfo& provider_info(Provider provider);

// The label in texts: a keyed text's string form for ollama (and any row with
// a label key), else the stored label.
[[nodiscard]] std::string provider_label(const ProviderInfo& row);
// The stored label, never translated.
[[nodiscard]] std::string_view provider_name(Provider provider);

// Whether this machine can run the on-device model. Linux has none.
[[nodiscard]] constexpr bool on_device_model_available() { return false; }

// The answer of the command provider_catalogue: one entry per row this
// platform offers, every translatable text as a keyed text.
[[nodiscard]] OrderedJson catalogue_entry(const ProviderInfo& row);
[[nodiscard]] OrderedJson provider_catalogue_answer();

}  // namespace tallowen
