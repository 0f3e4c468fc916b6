#pragma once
// A strict JSON reader that walks the text itself instead of building a
// value tree first. Record readers drive it field by field, so a fault can be
// reported where it stands ("missing field `text` at line 3 column 5"), and a
// member they do not know is skipped without being kept. Used for what the
// browser extension sends.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowen {

class JsonCursor {
public:
    enum class Kind { null, boolean, number, string, array, object };

    template <class T>
    using Result = std::expected<T, std::string>;

    // Whether a number too large for a double is refused ("a number too
    // large to read"), as a reader that builds a value tree refuses it.
    enum class Numbers { any, finite };

    // The text must outlive the cursor.
    explicit JsonCursor(std::string_view text, int max_depth = 128, Numbers numbers = Numbers::any);

    // The kind of the next value (white space skipped); an error where no value starts.
    [[nodiscard]] Result<Kind> peek();

    // Typed reads. A value of another kind gives "invalid type: <found>,
    // expected <expected>" at the value's position.
    [[nodiscard]] Result<std::uint64_t> read_u64();
    [[nodiscard]] Result<std::string> read_string();
    [[nodiscard]] Result<bool> read_bool();
    // read_string, the text appended to `out` instead of returned.
    [[nodiscard]] Result<void> append_string(std::string& out);
    // A number as written, checked but not converted.
    [[nodiscard]] Result<std::string_view> read_number();
    // Any one value, checked but not kept.
    [[nodiscard]] Result<void> skip_value();

    // Opens the object or array at the cursor; another kind is a type error
    // naming `expected`.
    [[nodiscard]] Result<void> begin_object(std::string_view expected);
    [[nodiscard]] Result<void> begin_array(std::string_view expected);
    // The next member's name (its ":" consumed), or nothing once "}" is consumed.
    [[nodiscard]] Result<std::optional<std::string>> next_key();
    // True when another element follows; false once "]" is consumed.
    [[nodiscard]] Result<bool> next_element();
    // Only white space may follow the value just read.
    [[nodiscard]] Result<void> finish();

    // Where the last key returned by next_key() began.
    [[nodiscard]] std::size_t key_offset() const { return key_offset_; }
    [[nodiscard]] std::size_t offset() const { return pos_; }
    // "<what> at line L column C" for an offset into the text (columns count characters).
    [[nodiscard]] std::string error_at(std::size_t offset, std::string_view what) const;
    [[nodiscard]] std::string type_error(std::string_view expected);

private:
    struct Number {
        std::size_t begin = 0, end = 0;
        bool negative = false;
        bool integer = true;  // no fraction and no exponent
    };

    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' ||
                                       text_[pos_] == '\t'))
            ++pos_;
    }
    // A type error naming `expected` unless the next value is of `kind`.
    [[nodiscard]] Result<void> expect(Kind kind, std::string_view expected);
    [[nodiscard]] Result<Number> scan_number();
    // scan_number, refusing what Numbers::finite refuses.
    [[nodiscard]] Result<Number> scan_checked_number();
    [[nodiscard]] Result<std::string> scan_string();
    [[nodiscard]] Result<void> scan_string_into(std::string& out);
    [[nodiscard]] Result<void> scan_literal(std::string_view word);
    [[nodiscard]] std::string found();
    [[nodiscard]] Result<void> open();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t key_offset_ = 0;
    int max_depth_;
    Numbers numbers_;
    // One entry per open container: whether its first member or element was read.
    std::vector<bool> started_;
};

}  // namespace tallowen
