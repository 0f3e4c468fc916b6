#pragma once
// How many points of a distilled note were found in the video's captions,
// and which were not. Made when the note is linked, kept on the job's queue
// row and reported in the note's front matter.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/json.h"

namespace tallowen {

struct SourceWords {
    std::uint32_t found = 0;
    std::uint32_t total = 0;            // found + missed.size()
    std::vector<std::string> missed;    // the points not found, in the note's order

    bool operator==(const SourceWords&) const = default;
};

// {"found": n, "total": n, "missed": [...]} in that order.
[[nodiscard]] OrderedJson to_json(const SourceWords& words);
// "found" and "total" are required; a missing "missed" reads as empty. The
// error is the reader's description ("missing field `found`").
[[nodiscard]] std::expected<SourceWords, std::string> source_words_from_json(const Json& value);

}  // namespace tallowen
