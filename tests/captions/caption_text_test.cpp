#include "captions/caption_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tallowen {
namespace {

// The marks counted as a search from left to right counts them, each match
// going on after its own end.
std::size_t marks_found(std::string_view text, std::string_view mark) {
    std::size_t count = 0;
    for (auto at = text.find(mark); at != std::string_view::npos; at = text.find(mark, at + mark.size())) ++count;
    return count;
}

std::size_t room_reserved(std::string_view text, std::string_view mark, std::size_t rare) {
    std::vector<Segment> segments;
    reserve_per_mark(segments, text, mark, rare);
    return segments.capacity();
}

TEST(ReservePerMark, ReservesOneSegmentPerMarkWhicheverByteLeadsTheSearch) {
    struct Case {
        std::string text;
        std::string_view mark;
        std::size_t expected;
    } cases[] = {
        {"", "-->", 0},
        {"-->", "-->", 1},
        {"--", "-->", 0},
        {"1\n00:00:01,000 --> 00:00:02,000\nhi\n\n2\n00:00:03,000 --> 00:00:04,000\n", "-->", 2},
        {"---->", "-->", 1},
        {"-->-->", "-->", 2},
        // A mark counts wherever it stands: the room is only ever too much.
        {R"({"events":[{"segs":[{"utf8":"segs"}]},{"segs":[]}]})", R"("segs")", 3},
        {R"("segs"")", R"("segs")", 1},
        {R"(segs" "seg)", R"("segs")", 0},
        {"<p t=\"1\">a</p><p t=\"2\">b</p><p>", "<p ", 2},
    };
    for (const auto& c : cases)
        for (std::size_t rare = 0; rare < c.mark.size(); ++rare)
            EXPECT_EQ(room_reserved(c.text, c.mark, rare), c.expected) << c.text << " rare " << rare;

    // Texts of few letters, where marks crowd and overlap.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 40, ' ');
        for (char& c : text) c = "-->ab"[random() % 5];
        for (const std::string_view mark : {"-->", "->", "a-b", ">"})
            for (std::size_t rare = 0; rare < mark.size(); ++rare)
                ASSERT_EQ(room_reserved(text, mark, rare), marks_found(text, mark)) << text << " " << mark;
    }
}

TEST(ReservePerMark, RoomThatFewMarksFilledIsGivenBack) {
    std::vector<Segment> segments;
    reserve_per_mark(segments, std::string(3000, '-') + ">", "-->");
    ASSERT_EQ(segments.capacity(), 1u);
    reserve_per_mark(segments, std::string(300, '>'), ">");
    segments.push_back({0, "one"});
    release_spare_room(segments);
    EXPECT_EQ(segments.capacity(), 1u);

    reserve_per_mark(segments, "-->-->", "-->");
    segments.push_back({1, "two"});
    release_spare_room(segments);
    EXPECT_EQ(segments.capacity(), 2u);
}

// Each position of texts of every length, pairs of bytes with and without
// the high bit, texts with and without bytes past ASCII.
TEST(FindEither, FindsWhatFindFirstOfFinds) {
    static constexpr std::string_view PIECES[] = {"a", "\r", "\n", "<", "{", "\xC3\xA9", "abcdefgh", "\x80", "\xFF", ""};
    static constexpr std::pair<char, char> PAIRS[] = {{'\r', '\n'}, {'<', '{'}, {'\xC3', 'a'}, {'\x80', '\xFF'}, {'a', 'a'}};
    std::mt19937 random(2);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int i = round % 24; i > 0; --i)
            text += PIECES[std::uniform_int_distribution<std::size_t>(0, std::size(PIECES) - 1)(random)];
        for (const auto& [a, b] : PAIRS)
            for (std::size_t pos = 0; pos <= text.size(); ++pos)
                ASSERT_EQ(find_either(text, pos, a, b), text.find_first_of(std::string{a, b}, pos))
                    << ::testing::PrintToString(text) << " from " << pos;
    }
}

}  // namespace
}  // namespace tallowen
