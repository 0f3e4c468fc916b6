#pragma once
// The rating moment: whether the program may ask the user for a rating now
// that a batch of jobs has ended well, and what asking does to the log.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/rating.h"
#include "queue/queue_item.h"

namespace tallowen {

// Asks stay within this many seconds (365 days) of each other at most three
// at a time; notes filed on enough days show the program is in real use.
inline constexpr std::int64_t RATING_ASK_WINDOW = 31'536'000;
inline constexpr std::size_t RATING_EARLIER_ASKS_MAX = 2;
inline constexpr std::size_t RATING_FILED_MIN = 10;
inline constexpr std::size_t RATING_DAYS_MIN = 3;

// No store on this system has a page on which to rate this copy.
inline constexpr std::string_view NO_STORE_PAGE = "this copy has no store page to rate it on";

struct RatingDecision {
    bool ask = false;
    RatingLog log;  // with the ask recorded when there is one

    bool operator==(const RatingDecision&) const = default;
};

// Whether to ask at `now` (Unix seconds), in this order: no row still to
// run; the row that finished last (of equal times, the later one) is done;
// at most two asks in the last 365 days (one later than now counts); none
// in this version; at least ten filed notes, on at least three UTC days.
// An ask is recorded in the log: `now` joins `asked`, which then loses the
// entries 365 days old or older, and the version joins `versions`.
[[nodiscard]] RatingDecision rating_ask_due(RatingLog log, std::int64_t now, std::span<const QueueItem> rows,
                                            std::string_view version);

// The moment as this system has it: no store here shows a rating dialog,
// so the answer is always false and no ask is recorded (none is made), but
// rating.json is rewritten from the log as read, as at every moment.
[[nodiscard]] bool rating_moment();

}  // namespace tallowen
