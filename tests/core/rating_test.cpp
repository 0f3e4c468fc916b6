#include "core/rating.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tallowen {
namespace {

class Rating : public ::testing::Test {
protected:
    testing::TempDir home;
    testing::ScopedEnv env{"TALLOWEN_HOME", home.path().string()};
};

TEST_F(Rating, FiledNotesAreKeptInWholeSecondsUpToTwoHundred) {
    for (std::int64_t i = 0; i < 201; ++i) record_filed_note(1'700'000'000'999 + i * 1000);
    RatingLog log = load_rating_log();
    ASSERT_EQ(log.filed.size(), 200u);
    EXPECT_EQ(log.filed.front(), 1'700'000'001);  // the oldest one went
    EXPECT_EQ(log.filed.back(), 1'700'000'200);
}

TEST_F(Rating, FileLayoutAndDamagedFiles) {
    record_filed_note(5000);
    EXPECT_EQ(testing::read_file(home / "rating.json"), "{\n  \"asked\": [],\n  \"versions\": [],\n  \"filed\": [\n    5\n  ]\n}");
    for (std::string damaged : {"{}", R"({"asked":[],"filed":[1]})", "not json", R"({"asked":[],"versions":[1],"filed":[]})"}) {
        testing::write_file(home / "rating.json", damaged);
        EXPECT_EQ(load_rating_log(), RatingLog{}) << damaged;
    }
    record_filed_note(7000);
    EXPECT_EQ(load_rating_log().filed, std::vector<std::int64_t>{7});
}

TEST_F(Rating, AFailedWriteOnlyReachesStandardError) {
    std::filesystem::create_directory(home / "rating.json");
    ::testing::internal::CaptureStderr();
    record_filed_note(1000);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("tallowen: could not write rating.json: "), std::string::npos);
}

}  // namespace
}  // namespace tallowen
