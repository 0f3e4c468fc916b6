#include "captions/video_id.h"

#include <gtest/gtest.h>

namespace tallowen {
namespace {

constexpr const char* ID = "dQw4w9WgXcQ";
constexpr const char* OTHER = "a-b_c1234Z9";

TEST(ParseVideoId, AcceptsEveryLinkFormAndRefusesTheRest) {
    struct Case {
        std::string text;
        std::optional<std::string> id;
    } cases[] = {
        // Bare ids, with white space around them (Unicode white space included).
        {ID, ID},
        {std::string("  ") + ID + "\n", ID},
        {std::string("\xE3\x80\x80\t") + ID + "\xC2\xA0", ID},
        {OTHER, OTHER},
        {"dQw4w9WgXc.", std::nullopt},    // eleven characters, one not an id character
        {"dQw4w9WgXcQQ", std::nullopt},   // twelve id characters
        {"", std::nullopt},
        // The watch page.
        {std::string("https://www.youtube.com/watch?v=") + ID, ID},
        {std::string("https://www.youtube.com/watch?v=") + ID + "&t=42s&list=PL1", ID},
        {std::string("https://m.youtube.com/watch?feature=share&v=") + ID, ID},
        {std::string("https://www.youtube.com/watch?v=") + ID + "#t=1", ID},
        // Short links, shorts, live streams, the embedded player.
        {std::string("https://youtu.be/") + ID, ID},
        {std::string("https://youtu.be/") + ID + "?si=abc&t=5", ID},
        {std::string("https://www.youtube.com/shorts/") + ID + "/", ID},
        {std::string("https://www.youtube.com/live/") + ID + "?feature=share", ID},
        {std::string("https://www.youtube.com/embed/") + ID + "#start", ID},
        // The host is never looked at; no scheme or no host at all still works.
        {std::string("https://example.org/watch?v=") + ID, ID},
        {std::string("watch?v=") + ID, ID},
        {std::string("/embed/") + ID, ID},
        // "watch?v=" with 10 or 12 id characters gives nothing from that
        // marker; the later markers are still tried.
        {"https://www.youtube.com/watch?v=dQw4w9WgXc", std::nullopt},
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQQ", std::nullopt},
        {std::string("https://www.youtube.com/watch?v=dQw4w9WgXcQQ&v=") + OTHER, OTHER},
        // Only the first occurrence of a marker counts.
        {std::string("watch?v=bad watch?v=") + ID, std::nullopt},
        {std::string("watch?v=bad /shorts/") + ID, ID},
        // Every marker in any case; the id keeps its own.
        {std::string("https://www.youtube.com/WATCH?V=") + ID, ID},
        {std::string("HTTPS://WWW.YOUTUBE.COM/Watch?v=") + ID, ID},
        {std::string("https://www.youtube.com/SHORTS/") + ID, ID},
        {std::string("https://www.youtube.com/Embed/") + ID + "?start=5", ID},
        {std::string("https://www.youtube.com/LIVE/") + ID, ID},
        {std::string("https://m.youtube.com/watch?feature=share&V=") + ID, ID},
        {std::string("HTTPS://Youtu.be/") + ID, ID},
        {std::string("https://YOUTU.BE/") + ID, ID},
        {"https://youtu.be/ABCDEFGHIJK", "ABCDEFGHIJK"},
        {"https://youtu.be/abcdefghijk", "abcdefghijk"},
        // The player's pages for a playlist or a channel's live stream name
        // no video, though their names are as long as an id.
        {"https://www.youtube.com/embed/videoseries?list=PL590L5WQmH8fJ54F369BLDSqIwcs-TCfs", std::nullopt},
        {"https://www.youtube.com/embed/live_stream?channel=UCxxxxxxxxxxxxxxxxxxxxxx", std::nullopt},
        {"videoseries", std::nullopt},
        {"live_stream", std::nullopt},
        // A later marker still gives the video the link names.
        {std::string("https://www.youtube.com/embed/videoseries?list=PL1&v=") + ID, ID},
        // The id ends at the first character that cannot be part of it, so
        // links copied from prose or Markdown read.
        {std::string("(https://www.youtube.com/watch?v=") + ID + ")", ID},
        {std::string("see https://www.youtube.com/watch?v=") + ID + ".", ID},
        {std::string("<https://youtu.be/") + ID + ">", ID},
        {std::string("[the talk](https://youtu.be/") + ID + "?t=5)", ID},
        {std::string("\"https://www.youtube.com/shorts/") + ID + "\",", ID},
        {std::string("https://youtu.be/") + ID + " is great", ID},
        {std::string("https://youtu.be/") + ID + "\xC2\xBB", ID},    // a non-ASCII character after it
        // A run of 12 id characters is still no id, whatever ends it.
        {"(https://www.youtube.com/watch?v=dQw4w9WgXcQQ)", std::nullopt},
        {"https://youtu.be/dQw4w9WgXcQQ.", std::nullopt},
        {"https://www.youtube.com/", std::nullopt},
        {"https://www.youtube.com/watch?v=", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_video_id(c.text), c.id) << c.text;
}

TEST(VideoIdAfter, ReadsTheRunOfIdCharacters) {
    EXPECT_EQ(video_id_after(std::string("x/live/") + ID + "/more", "/live/"), ID);
    EXPECT_EQ(video_id_after(std::string("x/live/") + ID + "&a", "/live/"), ID);
    EXPECT_EQ(video_id_after(std::string("x/live/") + ID + "x", "/live/"), std::nullopt);
    EXPECT_EQ(video_id_after(std::string("x/live/") + ID + ")", "/live/"), ID);
    EXPECT_EQ(video_id_after(ID, "/live/"), std::nullopt);
    EXPECT_EQ(video_id_after(std::string("x/LIVE/") + ID, "/live/"), ID);
}

}  // namespace
}  // namespace tallowen
