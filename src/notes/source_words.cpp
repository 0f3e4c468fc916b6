/*
 * Converts SourceWords to and from JSON. Writing emits the three members in a fixed key order.
 * Reading requires both counts as unsigned 32-bit integers, takes the missed points only as an
 * array of strings, and stops at the first bad field with an error text naming it and the kind of
 * value found.
 */
#include "notes/source_words.h"

#include <limits>

namespace tallowen {
namespace {

// Accepts an unsigned number, or a non-negative signed integer, no greater than the 32-bit
// maximum. A float such as 3.0, a negative such as -1, or 4294967296 is rejected. The
// short-circuit keeps the 64-bit read from running on a negative value.
std::expected<std::uint32_t, std::string> read_count(const Json& object, const char* name) {
    auto member = object.find(name);
    if (member == object.end()) return std::unexpected("missing field `" + std::string(name) + "`");
    const bool fits = member->is_number_unsigned() ||
                      (member->is_number_integer() && member->get<std::int64_t>() >= 0);
    if (!fits || member->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected("`" + std::string(name) + "`: invalid type: " + std::string(json_kind(*member)) +
                               ", expected u32");
    return member->get<std::uint32_t>();
}

}  // namespace

OrderedJson to_json(const SourceWords& words) {
    return OrderedJson{{"found", words.found}, {"total", words.total}, {"missed", words.missed}};
}

std::expected<SourceWords, std::string> source_words_from_json(const Json& value) {
    if (!value.is_object())
        return std::unexpected("invalid type: " + std::string(json_kind(value)) + ", expected struct SourceWords");
    SourceWords words;
    auto found = read_count(value, "found");
    if (!found) return std::unexpected(found.error());
    auto total = read_count(value, "total");
    if (!total) return std::unexpected(total.error());
    words.found = *found;
    words.total = *total;
    // An absent "missed" leaves the list empty. Any non-string element fails the whole read,
    // leaving no partial result.
    if (auto missed = value.find("missed"); missed != value.end()) {
        if (!missed->is_array()) return std::unexpected("`missed`: invalid type: " + std::string(json_kind(*missed)) + ", expected a sequence");
        for (const auto& point : *missed) {
            if (!point.is_string()) return std::unexpected("`missed`: invalid type: " + std::string(json_kind(point)) + ", expected a string");
            words.missed.push_back(point.get<std::string>());
        }
    }
    return words;
}

}  // namespace tallowen
