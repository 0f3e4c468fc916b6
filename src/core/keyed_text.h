#pragma once
// A catalog key with named arguments: the one form in which errors and
// back-end texts travel. The page renders it in the user's language; the back
// end renders it itself only where it needs a finished text (translate()).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tallowen {

// U+E000, the first character of every keyed text's string form.
inline constexpr std::string_view KEYED_MARKER = "\xEE\x80\x80";

// An HTTP status code, added to a keyed text as "404 Not Found".
struct HttpStatus {
    long code;
};

// "Not Found" for 404; "<unknown status code>" for a code without a standard phrase.
[[nodiscard]] std::string_view reason_phrase(long code);
[[nodiscard]] std::string status_text(HttpStatus status);

class KeyedText {
public:
    explicit KeyedText(std::string key) : key_(std::move(key)) {}

    // Adds (or replaces) an argument, stored as its display text.
    KeyedText& with_arg(const std::string& name, std::string value) &;
    KeyedText&& with_arg(const std::string& name, std::string value) &&;
    KeyedText& with_arg(const std::string& name, HttpStatus status) &;
    KeyedText&& with_arg(const std::string& name, HttpStatus status) &&;
    // A file, folder or system failure reads as the system's description.
    KeyedText& with_arg(const std::string& name, const std::error_code& error) &;
    KeyedText&& with_arg(const std::string& name, const std::error_code& error) &&;

    [[nodiscard]] const std::string& key() const { return key_; }
    [[nodiscard]] const std::map<std::string, std::string>& args() const { return args_; }

    // U+E000 then {"k":key,"v":{args}}, "v" left out when there are none.
    [[nodiscard]] std::string to_string() const;

    bool operator==(const KeyedText&) const = default;

private:
    std::string key_;
    std::map<std::string, std::string> args_;
};

[[nodiscard]] inline std::string keyed_to_string(const KeyedText& text) { return text.to_string(); }

// Reads a string form back; nothing when the text is not a keyed text.
[[nodiscard]] std::optional<KeyedText> parse_keyed(std::string_view text);

}  // namespace tallowen
