/*
 * Checks rating_ask_due, a pure decision about whether to ask for a rating, against a fixed clock.
 * It also checks rating_moment, which reads and rewrites rating.json in the home named by
 * TALLOWEN_HOME. The decision takes the log of past ask times, the versions asked in and the times
 * notes were filed, plus the queue rows and the current version. It returns whether to ask,
 * together with the log to keep. The case table varies one condition at a time: the filed notes
 * and the days they fall on, the last finished row and any unfinished one, asks within the window,
 * and the exact version text.
 */
#include "commands/rating_moment.h"

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

constexpr std::int64_t NOW = 1'800'000'000;
constexpr std::int64_t DAY = 86'400;
// YEAR is the ask window itself, so the boundary cases sit exactly on it and one second short of
// it.
constexpr std::int64_t YEAR = RATING_ASK_WINDOW;

QueueItem row(Status status, std::optional<Millis> finished_at = std::nullopt) {
    QueueItem item;
    item.status = status;
    item.finished_at = finished_at;
    return item;
}

// `count` filed notes spread over `days` consecutive days before now.
std::vector<std::int64_t> filed(int count, int days) {
    std::vector<std::int64_t> times;
    // Puts note i on day NOW/DAY - 10 + i % days, one hour in plus i seconds, so no two times are
    // equal. For filed(10, 3), i % 3 runs 0,1,2,0,1,2,0,1,2,0, giving four, three and three notes
    // on three distinct days.
    for (int i = 0; i < count; ++i) times.push_back((NOW / DAY - 10 + i % days) * DAY + 3600 + i);
    return times;
}

RatingLog log_of(std::vector<std::int64_t> asked, std::vector<std::string> versions,
                 std::vector<std::int64_t> filed_times = filed(10, 3)) {
    return {std::move(asked), std::move(versions), std::move(filed_times)};
}

// A single done row finished at 1000: the last finished row succeeded and nothing is still queued,
// working or waiting.
const std::vector<QueueItem> ENDED_WELL = {row(Status::done, 1000)};

// Days are whole UTC days from the epoch, rounded down. In the pre-1970 case, -DAY-1 lands on day
// -2, -1 on day -1, and 0 and 1 on day 0: three days, so it asks. In the midnight case, DAY-1 is
// day 0 and every other time is day 1: two days, so it does not.
TEST(RatingAskDue, EachConditionInTurn) {
    struct Case {
        const char* name;
        RatingLog log;
        std::vector<QueueItem> rows;
        bool asks;
    } cases[] = {
        {"ten notes on three days after a good batch", log_of({}, {}), ENDED_WELL, true},
        {"ten notes on two days", log_of({}, {}, filed(10, 2)), ENDED_WELL, false},
        {"an eleventh note on a third day", log_of({}, {}, [] { auto t = filed(10, 2); t.push_back(NOW - 1); return t; }()),
         ENDED_WELL, true},
        {"nine notes on nine days", log_of({}, {}, filed(9, 9)), ENDED_WELL, false},
        {"a day ends at midnight UTC",
         log_of({}, {}, {DAY - 1, DAY, DAY, DAY, DAY, DAY, DAY, DAY, DAY, 2 * DAY - 1}), ENDED_WELL, false},
        {"days before 1970 round down", log_of({}, {}, {-DAY - 1, -1, 0, 0, 0, 0, 0, 0, 0, 1}), ENDED_WELL, true},
        {"no rows at all", log_of({}, {}), {}, false},
        {"no row has finished", log_of({}, {}), {row(Status::done), row(Status::failed)}, false},
        {"a failed row finished last", log_of({}, {}), {row(Status::done, 1000), row(Status::failed, 2000)}, false},
        {"a done row finished last", log_of({}, {}), {row(Status::failed, 2000), row(Status::done, 3000)}, true},
        {"a done row finished last, listed first", log_of({}, {}), {row(Status::done, 3000), row(Status::failed, 2000)},
         true},
        {"of equal times the later row counts: failed", log_of({}, {}),
         {row(Status::done, 2000), row(Status::failed, 2000)}, false},
        {"of equal times the later row counts: done", log_of({}, {}),
         {row(Status::failed, 2000), row(Status::done, 2000)}, true},
        {"a queued row", log_of({}, {}), {row(Status::done, 1000), row(Status::queued)}, false},
        {"a working row", log_of({}, {}), {row(Status::working), row(Status::done, 1000)}, false},
        {"a waiting row", log_of({}, {}), {row(Status::done, 1000), row(Status::waiting)}, false},
        {"two asks this year, a new version", log_of({NOW - 10 * DAY, NOW - 5 * DAY}, {"0.5.10", "0.5.11"}), ENDED_WELL,
         true},
        {"three asks this year", log_of({NOW - 300 * DAY, NOW - 10 * DAY, NOW - 5 * DAY}, {"0.5.9"}), ENDED_WELL, false},
        {"three asks, the oldest a year old to the second", log_of({NOW - YEAR, NOW - 10 * DAY, NOW - 5 * DAY}, {}),
         ENDED_WELL, true},
        {"three asks, the oldest a second short of a year", log_of({NOW - YEAR + 1, NOW - 10 * DAY, NOW - 5 * DAY}, {}),
         ENDED_WELL, false},
        {"an ask later than now counts as recent", log_of({NOW - 10 * DAY, NOW - 5 * DAY, NOW + 100}, {}), ENDED_WELL,
         false},
        {"odd ask times far from now", log_of({INT64_MIN, INT64_MIN + 1}, {}), ENDED_WELL, true},
        {"this version asked already", log_of({NOW - 400 * DAY}, {"0.5.12"}), ENDED_WELL, false},
        {"only the exact version text counts", log_of({}, {"0.5.12 ", "v0.5.12"}), ENDED_WELL, true},
    };
    for (const auto& c : cases) {
        RatingDecision decision = rating_ask_due(c.log, NOW, c.rows, "0.5.12");
        EXPECT_EQ(decision.ask, c.asks) << c.name;
        // A declined check must hand back the log it was given, unchanged, so there is nothing new
        // to record.
        if (!c.asks) {
            EXPECT_EQ(decision.log, c.log) << c.name;
        }
    }
}

TEST(RatingAskDue, AnAskIsRecordedAndOldAsksGo) {
    // NOW-YEAR-5 and NOW-YEAR are outside the window, matching the case where an ask exactly a
    // year old no longer counts.
    RatingLog before = log_of({NOW - YEAR - 5, NOW - YEAR, NOW - 100, NOW - 50}, {"0.5.11"});
    RatingDecision decision = rating_ask_due(before, NOW, ENDED_WELL, "0.5.12");
    ASSERT_TRUE(decision.ask);
    // The two aged-out asks are dropped and NOW is appended; the version is appended after the one
    // already there, and the filed times pass through untouched.
    EXPECT_EQ(decision.log.asked, (std::vector<std::int64_t>{NOW - 100, NOW - 50, NOW}));
    EXPECT_EQ(decision.log.versions, (std::vector<std::string>{"0.5.11", "0.5.12"}));
    EXPECT_EQ(decision.log.filed, before.filed);
}

TEST(RatingAskDue, ThreeAYearAndOnceAVersion) {
    RatingLog log = log_of({}, {});
    std::int64_t first = NOW;
    // Three asks, each in its own version and 100 days apart, fill the window; after each one, a
    // second check in the same version a day later must decline.
    for (auto [at, version] : {std::pair{first, "1"}, {first + 100 * DAY, "2"}, {first + 200 * DAY, "3"}}) {
        auto decision = rating_ask_due(log, at, ENDED_WELL, version);
        ASSERT_TRUE(decision.ask) << version;
        log = decision.log;
        EXPECT_FALSE(rating_ask_due(log, at + DAY, ENDED_WELL, version).ask) << "twice in version " << version;
    }
    // The fourth ask waits until the first is exactly YEAR old; the kept log then still holds
    // three asks, all within the window.
    EXPECT_FALSE(rating_ask_due(log, first + YEAR - 1, ENDED_WELL, "4").ask);
    auto fourth = rating_ask_due(log, first + YEAR, ENDED_WELL, "4");
    ASSERT_TRUE(fourth.ask);
    EXPECT_EQ(fourth.log.asked.size(), 3u);
    for (std::int64_t asked : fourth.log.asked) EXPECT_LT(first + YEAR - asked, YEAR);
}

class RatingMoment : public ::testing::Test {
protected:
    testing::TempDir home;
    // Points the home at a temporary folder, so rating.json is read and written there.
    testing::ScopedEnv env{"TALLOWEN_HOME", home.path().string()};
};

TEST_F(RatingMoment, NeverAsksAndRewritesTheLogAsRead) {
    // Due by every rule: still no ask is made, so none is recorded.
    testing::write_file(home / "rating.json", rating_log_to_json(log_of({}, {})));
    // Even when every rule says due, rating_moment returns false and writes back the log exactly
    // as it was loaded.
    EXPECT_FALSE(rating_moment());
    EXPECT_EQ(load_rating_log(), log_of({}, {}));

    // A log without `versions` is the empty log, written back whole.
    testing::write_file(home / "rating.json", R"({"asked": [5], "filed": [1, 2, 3]})");
    EXPECT_FALSE(rating_moment());
    EXPECT_EQ(testing::read_file(home / "rating.json"), rating_log_to_json(RatingLog{}));

    std::filesystem::remove(home / "rating.json");
    // With no file at all, the empty log is written.
    EXPECT_FALSE(rating_moment());
    EXPECT_EQ(testing::read_file(home / "rating.json"), rating_log_to_json(RatingLog{}));
}

}  // namespace
}  // namespace tallowen
