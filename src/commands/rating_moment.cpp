#include "commands/rating_moment.h"

#include <algorithm>
#include <set>

namespace tallowen {
namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86'400;

// The UTC day of a moment, rounded down for moments before 1970 too.
std::int64_t day_of(std::int64_t seconds) {
    std::int64_t day = seconds / SECONDS_PER_DAY;
    return seconds % SECONDS_PER_DAY < 0 ? day - 1 : day;
}

// An ask at `asked` still counts at `now`; one later than now always does.
// Written as a comparison with now, so that no odd entry can overflow.
bool recent(std::int64_t asked, std::int64_t now) { return asked > now - RATING_ASK_WINDOW; }

bool batch_ended_well(std::span<const QueueItem> rows) {
    const QueueItem* last = nullptr;
    for (const QueueItem& row : rows) {
        if (row.status == Status::queued || row.status == Status::working || row.status == Status::waiting)
            return false;
        if (row.finished_at && (!last || *row.finished_at >= *last->finished_at)) last = &row;
    }
    return last && last->status == Status::done;
}

bool in_use_long_enough(const std::vector<std::int64_t>& filed) {
    if (filed.size() < RATING_FILED_MIN) return false;
    std::set<std::int64_t> days;
    for (std::int64_t seconds : filed) days.insert(day_of(seconds));
    return days.size() >= RATING_DAYS_MIN;
}

}  // namespace

RatingDecision rating_ask_due(RatingLog log, std::int64_t now, std::span<const QueueItem> rows,
                              std::string_view version) {
    const bool due = batch_ended_well(rows) &&
                     std::ranges::count_if(log.asked, [now](std::int64_t a) { return recent(a, now); }) <=
                         std::ptrdiff_t(RATING_EARLIER_ASKS_MAX) &&
                     std::ranges::find(log.versions, version) == log.versions.end() && in_use_long_enough(log.filed);
    if (!due) return {false, std::move(log)};
    log.asked.push_back(now);
    std::erase_if(log.asked, [now](std::int64_t a) { return !recent(a, now); });
    log.versions.emplace_back(version);
    return {true, std::move(log)};
}

bool rating_moment() {
    change_rating_log([](RatingLog&) {});
    return false;
}

}  // namespace tallowen
