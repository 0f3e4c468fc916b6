/*
 * Generic helpers that turn a JsonCursor walk into typed records. read_record takes a table of
 * Field entries, each pairing a member name with a function that reads that member into the
 * record. It accepts either an object keyed by those names or an array giving the values by
 * position in table order. read_whole wraps one record read and requires that nothing but white
 * space follows. assign and assign_optional adapt a cursor read to a record field, read_list
 * collects the items of an array, and every helper stops at the first error and passes the
 * cursor's located message on unchanged.
 */
#pragma once
// Records read from what the browser extension sends, field by field over a
// JsonCursor: an object whose members come in any order (unknown ones
// skipped, a repeated one refused), or an array of the values in field
// order. The transcript and the bridge's own records share these rules.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "captions/json_cursor.h"

namespace tallowen::json_record {

using Read = JsonCursor::Result<void>;

// Moves a successful read into `out`; on failure `out` is left as it was and the error passes
// through.
template <class T>
Read assign(std::expected<T, std::string> value, T& out) {
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return {};
}

// Null, or a value `read` gives.
template <class T>
Read assign_optional(JsonCursor& in, std::optional<T>& out, std::expected<T, std::string> (*read)(JsonCursor&)) {
    auto kind = in.peek();
    if (!kind) return std::unexpected(kind.error());
    // A null is consumed and resets `out`, so the field ends up empty.
    if (*kind == JsonCursor::Kind::null) {
        out.reset();
        return in.skip_value();
    }
    auto value = read(in);
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return {};
}

template <class Record>
struct Field {
    std::string_view name;
    Read (*read)(JsonCursor&, Record&);
};

// The fields from `required` on may be left out.
template <class Record>
std::expected<Record, std::string> read_record(JsonCursor& in, std::string_view name,
                                               std::span<const Field<Record>> fields, std::size_t required) {
    const std::string expected = "struct " + std::string(name);
    auto kind = in.peek();
    if (!kind) return std::unexpected(kind.error());
    // Starts value-initialised, and fields that are left out keep that value.
    Record record{};
    if (*kind == JsonCursor::Kind::array) {
        if (auto opened = in.begin_array(expected); !opened) return std::unexpected(opened.error());
        std::size_t count = 0;
        while (true) {
            auto more = in.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            // An array with more values than fields fails at the first surplus value.
            if (count == fields.size()) return std::unexpected(in.error_at(in.offset(), "trailing characters"));
            if (auto read = fields[count].read(in, record); !read) return std::unexpected(read.error());
            ++count;
        }
        // Values past `required` may be left off the end. With three fields and `required` of 2,
        // [a, b] reads and [a] fails with "invalid length 1".
        if (count < required)
            return std::unexpected(in.error_at(in.offset(), "invalid length " + std::to_string(count) + ", expected " +
                                                                expected + " with " + std::to_string(fields.size()) +
                                                                " elements"));
        return record;
    }
    if (auto opened = in.begin_object(expected); !opened) return std::unexpected(opened.error());
    // One flag per index in the field table, marking members already read.
    std::array<bool, 8> seen{};
    while (true) {
        auto key = in.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        std::size_t i = 0;
        while (i < fields.size() && fields[i].name != **key) ++i;
        if (i == fields.size()) {
            if (auto skipped = in.skip_value(); !skipped) return std::unexpected(skipped.error());
            continue;
        }
        // A second occurrence of a known member is refused at its key, while unknown names may
        // repeat freely.
        if (seen[i]) return std::unexpected(in.error_at(in.key_offset(), "duplicate field `" + **key + "`"));
        seen[i] = true;
        if (auto read = fields[i].read(in, record); !read) return std::unexpected(read.error());
    }
    // Only the first `required` fields of the table are compulsory, so the table must list them
    // first.
    for (std::size_t i = 0; i < required; ++i)
        if (!seen[i])
            return std::unexpected(in.error_at(in.offset(), "missing field `" + std::string(fields[i].name) + "`"));
    return record;
}

// The record read by `read`, the whole text being that one value.
template <class Record>
std::expected<Record, std::string> read_whole(std::string_view text,
                                              std::expected<Record, std::string> (*read)(JsonCursor&)) {
    JsonCursor in(text);
    auto record = read(in);
    if (!record) return record;
    // Refuses anything but white space after the record.
    if (auto end = in.finish(); !end) return std::unexpected(end.error());
    return record;
}

template <class Item>
Read read_list(JsonCursor& in, std::vector<Item>& out, std::expected<Item, std::string> (*read_item)(JsonCursor&)) {
    // Items are appended to `out` as they are read, so after an error the items read before it
    // remain.
    if (auto opened = in.begin_array("a sequence"); !opened) return opened;
    while (true) {
        auto more = in.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        auto item = read_item(in);
        if (!item) return std::unexpected(item.error());
        out.push_back(std::move(*item));
    }
}

}  // namespace tallowen::json_record
