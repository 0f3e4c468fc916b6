#pragma once
// JSON reading and writing with the program's rules: members in byte order of
// their names (Json) or in the order they were added (OrderedJson, for
// command answers); writing never throws on bad UTF-8; reading reports a
// position and the kind of fault, never the text it read, since a file such
// as config.json may hold a secret.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tallowen {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct JsonReadOptions {
    bool reject_byte_order_mark = true;
    bool reject_duplicate_keys = true;  // otherwise the last of a repeated key wins
    int max_depth = 128;
};

// One JSON value, surrounded only by JSON white space. The error is a
// description that names the line and column or the fault, never the input.
[[nodiscard]] std::expected<Json, std::string> read_json(std::string_view bytes,
                                                         const JsonReadOptions& options = {});

// Two-space pretty print, no line break after the last brace.
[[nodiscard]] std::string dump_pretty(const Json& value);
[[nodiscard]] std::string dump_pretty(const OrderedJson& value);
// No white space between tokens.
[[nodiscard]] std::string dump_compact(const Json& value);
[[nodiscard]] std::string dump_compact(const OrderedJson& value);

// The JSON type name a reader's error uses: "null", "a boolean", "a number"...
[[nodiscard]] std::string_view json_kind(const Json& value);

}  // namespace tallowen
