#include "notes/paragraphs.h"

#include <gtest/gtest.h>

namespace tallowen {
namespace {

TEST(Paragraphs, BreakAtAMinuteOrAtASentenceEndAfterHalfAMinute) {
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        std::vector<Paragraph> paragraphs;
    } cases[] = {
        {"sentence end after 30 s", {{0, "Hello."}, {31000, "World"}}, {{0, "Hello."}, {31000, "World"}}},
        {"no sentence end", {{0, "Hello"}, {45000, "World"}}, {{0, "Hello World"}}},
        {"a minute", {{0, "a"}, {60000, "b"}}, {{0, "a"}, {60000, "b"}}},
        {"gap from the paragraph's start",
         {{0, "a"}, {20000, "b"}, {40000, "c"}, {59999, "d"}, {60000, "e"}},
         {{0, "a b c d"}, {60000, "e"}}},
        {"sentence end before 30 s", {{0, "One."}, {29999, "Two."}, {30000, "Three"}}, {{0, "One. Two."}, {30000, "Three"}}},
        {"blank segments", {{0, " \t "}, {500, "  spaced \n  out  "}, {900, ""}}, {{500, "spaced out"}}},
        {"starts earlier", {{10000, "late"}, {2000, "early"}}, {{10000, "late early"}}},
        {"only the very last character counts", {{0, "He said \"stop.\""}, {40000, "more"}}, {{0, "He said \"stop.\" more"}}},
        {"question and exclamation", {{0, "Why?"}, {30000, "Yes!"}, {60000, "x"}}, {{0, "Why?"}, {30000, "Yes!"}, {60000, "x"}}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(paragraphs_from_segments(c.segments), c.paragraphs) << c.name;
}

TEST(Chapters, EachSegmentGoesToTheLastChapterStartedAtOrBeforeIt) {
    const std::vector<Segment> segments = {{0, "a"}, {1000, "b"}, {59999, "c"}, {60000, "d"}};
    auto starts = [](const ChapterBucket& bucket) {
        std::vector<std::uint64_t> out;
        for (const Segment& s : bucket.segments) out.push_back(s.start_ms);
        return out;
    };

    const std::vector<Chapter> two = {{0, "Intro"}, {60000, "Main"}};
    auto buckets = group_by_chapter(segments, two);
    ASSERT_EQ(buckets.size(), 3u);
    EXPECT_EQ(buckets[0].chapter, nullptr);
    EXPECT_TRUE(buckets[0].segments.empty());
    EXPECT_EQ(buckets[1].chapter, &two[0]);
    EXPECT_EQ(starts(buckets[1]), (std::vector<std::uint64_t>{0, 1000, 59999}));
    EXPECT_EQ(starts(buckets[2]), (std::vector<std::uint64_t>{60000}));

    const std::vector<Chapter> late = {{5000, "Late"}, {90000, "Empty"}};
    buckets = group_by_chapter(segments, late);
    ASSERT_EQ(buckets.size(), 3u);
    EXPECT_EQ(starts(buckets[0]), (std::vector<std::uint64_t>{0, 1000}));
    EXPECT_EQ(starts(buckets[1]), (std::vector<std::uint64_t>{59999, 60000}));
    EXPECT_TRUE(buckets[2].segments.empty());

    buckets = group_by_chapter(segments, {});
    ASSERT_EQ(buckets.size(), 1u);
    EXPECT_EQ(starts(buckets[0]).size(), 4u);
}

}  // namespace
}  // namespace tallowen
