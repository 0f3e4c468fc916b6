/*
 * Reads the page's settings form from JSON, given either as an object with named members or as an
 * array whose positions follow MEMBERS. Absent members keep ConfigInput's defaults. Each error is
 * prefixed with the member's name or the element's index.
 */
#include "commands/config_input.h"

#include <array>

namespace tallowen {
namespace {

// The order here fixes both the names looked up in an object and the indexes read_member switches
// on; index 3 falls to the default case, api_key.
constexpr std::array<std::string_view, 4> MEMBERS = {"provider", "model", "vault_dir", "api_key"};

std::expected<void, std::string> read_member(std::size_t index, const Json& value, ConfigInput& input) {
    auto text = [&](std::string& out) -> std::expected<void, std::string> {
        if (!value.is_string())
            return std::unexpected("invalid type: " + std::string(json_kind(value)) + ", expected a string");
        out = value.get<std::string>();
        return {};
    };
    switch (index) {
    case 0: {
        auto provider = provider_from_json(value);
        if (!provider) return std::unexpected(provider.error());
        input.provider = *provider;
        return {};
    }
    case 1: return text(input.model);
    case 2: return text(input.vault_dir);
    default:
        // A null api_key means no key was given, which is distinct from an empty string, which
        // emplaces "".
        if (value.is_null()) {
            input.api_key.reset();
            return {};
        }
        return text(input.api_key.emplace());
    }
}

}  // namespace

std::expected<ConfigInput, std::string> read_config_input(const Json& value) {
    ConfigInput input;
    if (value.is_object()) {
        for (std::size_t i = 0; i < MEMBERS.size(); ++i) {
            // A missing member is skipped, and members not listed here are ignored.
            auto member = value.find(std::string(MEMBERS[i]));
            if (member == value.end()) continue;
            if (auto read = read_member(i, *member, input); !read)
                return std::unexpected("`" + std::string(MEMBERS[i]) + "`: " + read.error());
        }
        return input;
    }
    if (value.is_array()) {
        // For example, a five-element array is refused, while a two-element array sets only
        // provider and model.
        if (value.size() > MEMBERS.size())
            return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected at most 4 elements");
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto read = read_member(i, value[i], input); !read)
                return std::unexpected("element " + std::to_string(i) + ": " + read.error());
        return input;
    }
    return std::unexpected("invalid type: " + std::string(json_kind(value)) + ", expected struct ConfigInput");
}

}  // namespace tallowen
