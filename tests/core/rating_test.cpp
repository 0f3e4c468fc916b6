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
    // The per-user folder cannot be had: its path runs through a file.
    testing::write_file(home / "file", "x");
    testing::ScopedEnv broken{"TALLOWEN_HOME", (home / "file" / "sub").string()};
    ::testing::internal::CaptureStderr();
    record_filed_note(1000);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tallowen: could not write rating.json: Not a directory\n");
}

TEST_F(Rating, AFileThatIsNoLogIsKeptAsideAndANewLogBegun) {
    testing::write_file(home / "rating.json", "my notes");
    ::testing::internal::CaptureStderr();
    record_filed_note(7000);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("tallowen: rating.json could not be read and was kept as "
                                                            "rating.json.unreadable-"),
              std::string::npos);
    EXPECT_EQ(load_rating_log().filed, std::vector<std::int64_t>{7});
    std::size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home.path()))
        kept += entry.path().filename().string().starts_with("rating.json.unreadable-") &&
                testing::read_file(entry.path()) == "my notes";
    EXPECT_EQ(kept, 1u);
}

}  // namespace
}  // namespace tallowen
