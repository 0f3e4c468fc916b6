#pragma once
// The small log behind the rating moment: when notes were filed and when the
// program asked for a rating. Kept in rating.json in the per-user folder.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowen {

struct RatingLog {
    std::vector<std::int64_t> asked;  // Unix seconds
    std::vector<std::string> versions;
    std::vector<std::int64_t> filed;  // Unix seconds, the last 200

    bool operator==(const RatingLog&) const = default;
};

inline constexpr std::size_t RATING_FILED_CAP = 200;
inline constexpr std::string_view RATING_FILE = "rating.json";

// The file's bytes: members in the order asked, versions, filed.
[[nodiscard]] std::string rating_log_to_json(const RatingLog& log);
// Anything unreadable (no file, not JSON, a member missing) is the empty log.
[[nodiscard]] RatingLog load_rating_log();
// A failure only reaches standard error.
void save_rating_log(const RatingLog& log);

// Reads the log, lets `change` alter it and writes it back whole, all under
// the rating lock, so that no two changes of rating.json overlap. The log is
// written even when nothing changed. A file that does not read as a log (or
// is no regular file) is set aside first, and the log begins afresh.
void change_rating_log(const std::function<void(RatingLog&)>& change);

// Appends the moment a job filed its note (milliseconds since the epoch),
// keeping the last 200, under the rating lock.
void record_filed_note(std::int64_t time_ms);

}  // namespace tallowen
