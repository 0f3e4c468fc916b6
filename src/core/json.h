#pragma once
// JSON reading and writing with the program's rules: members in byte order of
// their names (Json) or in the order they were added (OrderedJson, for
// command answers); writing never throws on bad UTF-8; reading reports a
// position and the kind of fault, never the text it read, since a file such
// as config.json may hold a secret.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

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
// Compact, and ASCII only: every other character as a \u escape.
[[nodiscard]] std::string dump_ascii(const Json& value);
[[nodiscard]] std::string dump_ascii(const OrderedJson& value);

// Whether a JSON text holds characters beyond ASCII as they are (utf8) or
// as \u escapes, as dump_ascii writes them (ascii).
enum class JsonCharacters { utf8, ascii };

// Writes JSON text straight into a string, byte for byte as dump_compact
// (indent -1), dump_pretty (indent 2) or dump_ascii (indent -1, ascii
// characters) write the same value, invalid UTF-8 replaced the same way: for large answers and files, where building the
// value first costs far more than the text. The caller writes a well-formed
// sequence (a key before each member's value, containers closed in order).
class JsonWriter {
public:
    JsonWriter(std::string& out, int indent, JsonCharacters characters = JsonCharacters::utf8)
        : out_(out), indent_(indent), characters_(characters) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view name);

    void string(std::string_view text);
    void null();
    void boolean(bool value);
    void number(std::int64_t value);
    void number(std::uint64_t value);
    void number(std::uint32_t value) { number(std::uint64_t(value)); }

private:
    void open(char bracket);
    void close(char bracket);
    // The separator and line break before a member or an element.
    void next_item();
    void before_value();
    void quoted(std::string_view text);
    void new_line(std::size_t depth);

    std::string& out_;
    int indent_;
    JsonCharacters characters_;
    // Whether each open container has an item yet.
    std::vector<bool> filled_;
    bool after_key_ = false;
};

// The JSON type name a reader's error uses: "null", "a boolean", "a number"...
[[nodiscard]] std::string_view json_kind(const Json& value);

}  // namespace tallowen
