/*
 * Keeps the rating log, the lists asked, versions and filed, in rating.json inside the config
 * folder. change_rating_log runs read, change and write under a single process-wide mutex. A file
 * it cannot use is set aside and replaced by a fresh log. load_rating_log falls back to the empty
 * log on any failure, and save_rating_log reports failures on stderr instead of to its caller.
 */
#include "core/rating.h"

#include <cstdio>
#include <mutex>

#include "core/config.h"
#include "core/files.h"
#include "core/json.h"
#include "core/state_file.h"

namespace tallowen {
namespace {

// Held around every read-change-write of rating.json.
std::mutex rating_lock;

void report_write_failure(const std::string& error) {
    std::fprintf(stderr, "tallowen: could not write rating.json: %s\n", error.c_str());
}

// Appends to out, and answers false when the member is missing or not an array, or when any item
// has the wrong type. One bad item rejects the whole file.
template <class T>
bool read_list(const Json& object, const char* member, std::vector<T>& out) {
    auto list = object.find(member);
    if (list == object.end() || !list->is_array()) return false;
    for (const auto& item : *list) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (!item.is_string()) return false;
        } else {
            if (!item.is_number_integer()) return false;
            // An unsigned value above INT64_MAX is rejected instead of wrapping to a negative
            // number.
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

namespace {

// The log in the file, or why the file is none of ours. No file is the empty log.
std::expected<RatingLog, std::string> read_rating_file(const std::filesystem::path& path) {
    auto present = state_file_present(path);
    if (!present) return std::unexpected(present.error());
    // A missing file is the empty log, not an error.
    if (!*present) return RatingLog{};
    // Files larger than 1 << 20 bytes (1 MiB) are not read.
    auto bytes = read_regular_file(path, 1 << 20);
    if (!bytes) return std::unexpected(bytes.error().message());
    // A repeated key is accepted here, and the last one wins.
    auto value = read_json(*bytes, {.reject_duplicate_keys = false});
    if (!value) return std::unexpected(value.error());
    RatingLog log;
    if (!value->is_object() || !read_list(*value, "asked", log.asked) ||
        !read_list(*value, "versions", log.versions) || !read_list(*value, "filed", log.filed))
        return std::unexpected(std::string("not a rating log"));
    return log;
}

}  // namespace

RatingLog load_rating_log() {
    auto folder = config_dir();
    if (!folder) return {};
    // A foreign or unreadable file also gives the empty log here, but only change_rating_log sets
    // the file aside.
    return read_rating_file(*folder / RATING_FILE).value_or(RatingLog{});
}

void save_rating_log(const RatingLog& log) {
    auto folder = config_dir();
    if (!folder) {
        // The folder's failure in words: the system's description it carries.
        const auto& args = folder.error().args();
        const auto error = args.find("error");
        // Uses the "error" argument of the folder's KeyedText when it has one, otherwise the bare
        // key.
        return report_write_failure(error != args.end() ? error->second : folder.error().key());
    }
    if (auto written = write_state_file(*folder / RATING_FILE, rating_log_to_json(log)); !written)
        report_write_failure(written.error().message());
}

void change_rating_log(const std::function<void(RatingLog&)>& change) {
    // Holding the lock across read and write keeps two changes made at once from losing one of
    // them.
    std::lock_guard lock(rating_lock);
    RatingLog log;
    // Without a config folder the change still runs on an empty log, and save_rating_log then
    // reports the failure.
    if (auto folder = config_dir()) {
        // A file that is none of ours is kept for the user and a fresh log
        // begun beside it, never written through.
        const auto path = *folder / RATING_FILE;
        auto read = read_rating_file(path);
        if (read)
            log = std::move(*read);
        else
            set_aside(path, read.error());
    }
    change(log);
    save_rating_log(log);
}

void record_filed_note(std::int64_t time_ms) {
    change_rating_log([time_ms](RatingLog& log) {
        // Integer division turns milliseconds into whole seconds: 12345678 becomes 12345.
        log.filed.push_back(time_ms / 1000);
        // Keeps only the newest RATING_FILED_CAP entries, dropping the oldest from the front.
        if (log.filed.size() > RATING_FILED_CAP)
            log.filed.erase(log.filed.begin(), log.filed.end() - RATING_FILED_CAP);
    });
}

}  // namespace tallowen
