#include "core/rating.h"

#include <cstdio>
#include <mutex>

#include "core/config.h"
#include "core/files.h"
#include "core/json.h"

namespace tallowen {
namespace {

// Held around every read-change-write of rating.json.
std::mutex rating_lock;

void report_write_failure(const std::string& error) {
    std::fprintf(stderr, "tallowen: could not write rating.json: %s\n", error.c_str());
}

template <class T>
bool read_list(const Json& object, const char* member, std::vector<T>& out) {
    auto list = object.find(member);
    if (list == object.end() || !list->is_array()) return false;
    for (const auto& item : *list) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (!item.is_string()) return false;
        } else {
            if (!item.is_number_integer()) return false;
            if (item.is_number_unsigned() && item.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return false;
        }
        out.push_back(item.get<T>());
    }
    return true;
}

}  // namespace

std::string rating_log_to_json(const RatingLog& log) {
    OrderedJson object{{"asked", log.asked}, {"versions", log.versions}, {"filed", log.filed}};
    return dump_pretty(object);
}

RatingLog load_rating_log() {
    auto folder = config_dir();
    if (!folder) return {};
    auto bytes = read_regular_file(*folder / RATING_FILE, 1 << 20);
    if (!bytes) return {};
    auto value = read_json(*bytes, {.reject_duplicate_keys = false});
    if (!value || !value->is_object()) return {};
    RatingLog log;
    if (!read_list(*value, "asked", log.asked) || !read_list(*value, "versions", log.versions) ||
        !read_list(*value, "filed", log.filed))
        return {};
    return log;
}

void save_rating_log(const RatingLog& log) {
    auto folder = config_dir();
    if (!folder) return report_write_failure(folder.error().to_string());
    if (auto written = write_file_atomic(*folder / RATING_FILE, rating_log_to_json(log), 0600); !written)
        report_write_failure(written.error().message());
}

void change_rating_log(const std::function<void(RatingLog&)>& change) {
    std::lock_guard lock(rating_lock);
    RatingLog log = load_rating_log();
    change(log);
    save_rating_log(log);
}

void record_filed_note(std::int64_t time_ms) {
    change_rating_log([time_ms](RatingLog& log) {
        log.filed.push_back(time_ms / 1000);
        if (log.filed.size() > RATING_FILED_CAP)
            log.filed.erase(log.filed.begin(), log.filed.end() - RATING_FILED_CAP);
    });
}

}  // namespace tallowen
