/*
 * Turns a millisecond position into a time label, using whole seconds only: any leftover
 * milliseconds are dropped.
 */
#include "core/transcript.h"

#include <cstdio>

namespace tallowen {

std::string time_label(std::uint64_t ms) {
    const std::uint64_t hours = ms / 3600000;
    // Minutes come from the seconds left within the hour. For example, 3723500 ms gives 3723 s,
    // which is 123 s past the hour, so 2 minutes and 3 seconds, labelled "1:02:03".
    const std::uint64_t minutes = (ms / 1000 % 3600) / 60;
    const std::uint64_t seconds = ms / 1000 % 60;
    char label[48];
    // Hours appear from 3600000 ms on. Below that the minutes are not padded, so 65000 ms gives
    // "1:05".
    if (ms > 3599999)
        std::snprintf(label, sizeof label, "%llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                      static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(seconds));
    else
        std::snprintf(label, sizeof label, "%llu:%02llu", static_cast<unsigned long long>(minutes),
                      static_cast<unsigned long long>(seconds));
    return label;
}

}  // namespace tallowen
