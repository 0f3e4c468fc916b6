#pragma once
// How many points of a distilled note were found in the captions: made when
// a note's points are linked to their source words, kept on its queue row.

#include <cstdint>
#include <string>
#include <vector>

namespace tallowen {

struct SourceWords {
    std::uint32_t found = 0;
    std::uint32_t total = 0;
    std::vector<std::string> missed;  // the points whose words were not found

    bool operator==(const SourceWords&) const = default;
};

}  // namespace tallowen
