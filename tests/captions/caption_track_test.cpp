/*
 * Tests caption-track choice on hand-built player renderer JSON and checks unicode_lower directly.
 * The tracks helper turns short "kind:language" strings into a captionTracks array. chosen_index
 * maps the pointer that choose_caption_track returns back to a position in that array. The table
 * test then compares that position with the expected one for each case, where an empty expectation
 * means no track is chosen at all.
 */
#include "captions/caption_track.h"

#include <gtest/gtest.h>

#include "core/unicode_lower.h"

namespace tallowen {
namespace {

// Tracks written as "kind:language", kind "m" (a person's) or "a" (speech recognition).
Json tracks(std::initializer_list<std::string> list) {
    Json array = Json::array();
    for (const auto& each : list) {
        const auto colon = each.find(':');
        // The baseUrl takes the array's size before the push, so the third track gets n=2 and no
        // two built tracks compare equal.
        Json track = {{"baseUrl", "https://www.youtube.com/api/timedtext?n=" + std::to_string(array.size())}};
        // With no colon, substr(0, npos) takes the whole string, so "a" alone is an automatic
        // track without a languageCode and "m" gives a track with neither kind nor languageCode.
        if (each.substr(0, colon) == "a") track["kind"] = "asr";
        if (colon != std::string::npos) track["languageCode"] = each.substr(colon + 1);
        array.push_back(track);
    }
    return array;
}

// The chosen track is found by address, not by value, so the check also proves the answer points
// into the renderer's own list rather than at a copy.
std::optional<std::size_t> chosen_index(const Json& renderer) {
    const Json* track = choose_caption_track(renderer);
    if (track == nullptr) return std::nullopt;
    const auto& list = renderer.at("captionTracks");
    for (std::size_t i = 0; i < list.size(); ++i)
        if (&list[i] == track) return i;
    // A pointer that names no element fails the test and is then reported as no choice.
    ADD_FAILURE() << "the answer is not an element of captionTracks";
    return std::nullopt;
}

// Languages are compared after cutting at the first - or _ and lower-casing, e.g. "pt-BR" and "PT"
// both become "pt". When there is no "asr" track, the default audio track's
// defaultCaptionTrackIndex picks the track, and anything unusable falls back to track 0.
TEST(ChooseCaptionTrack, PrefersAPersonsTrackInTheSpeechTracksLanguage) {
    struct Case {
        std::string name;
        Json renderer;
        std::optional<std::size_t> chosen;
    } cases[] = {
        {"manual en beside automatic en", {{"captionTracks", tracks({"m:en", "a:en", "m:de"})}}, 0},
        {"no manual track in the automatic language", {{"captionTracks", tracks({"m:de", "a:en-US"})}}, 1},
        {"languages cut at - and _ and lower-cased", {{"captionTracks", tracks({"a:pt-BR", "m:PT"})}}, 1},
        {"underscore cut", {{"captionTracks", tracks({"m:zh", "a:ZH_Hans"})}}, 0},
        {"full Unicode lower-casing", {{"captionTracks", tracks({"m:\xC3\x89N", "a:\xC3\xA9n"})}}, 0},
        {"only the first automatic track counts", {{"captionTracks", tracks({"a:fr", "a:de", "m:de"})}}, 0},
        {"a track without a language matches an automatic one without",
         {{"captionTracks", tracks({"m", "a"})}}, 0},
        {"kind must be exactly asr",
         {{"captionTracks", Json::parse(R"([{"kind":"ASR","languageCode":"en"},{"kind":"asr","languageCode":"de"}])")}},
         1},
        {"no automatic track: the audio track's default caption track",
         {{"captionTracks", tracks({"m:en", "m:de", "m:fr"})},
          {"audioTracks", Json::parse(R"([{"defaultCaptionTrackIndex":2}])")}},
         2},
        {"a default caption index outside the list gives the first track",
         {{"captionTracks", tracks({"m:en", "m:de", "m:fr"})},
          {"audioTracks", Json::parse(R"([{"defaultCaptionTrackIndex":5}])")}},
         0},
        {"the default audio track is chosen by its index",
         {{"captionTracks", tracks({"m:en", "m:de", "m:fr"})},
          {"defaultAudioTrackIndex", 1},
          {"audioTracks", Json::parse(R"([{"defaultCaptionTrackIndex":2},{"defaultCaptionTrackIndex":1}])")}},
         1},
        {"an audio index outside the list takes the first audio track",
         {{"captionTracks", tracks({"m:en", "m:de", "m:fr"})},
          {"defaultAudioTrackIndex", 9},
          {"audioTracks", Json::parse(R"([{"defaultCaptionTrackIndex":2}])")}},
         2},
        {"a negative audio index counts as 0",
         {{"captionTracks", tracks({"m:en", "m:de", "m:fr"})},
          {"defaultAudioTrackIndex", -1},
          {"audioTracks", Json::parse(R"([{"defaultCaptionTrackIndex":2},{"defaultCaptionTrackIndex":1}])")}},
         2},
        {"a caption index that is no integer gives the first track",
         {{"captionTracks", tracks({"m:en", "m:de"})}, {"audioTracks", Json::parse(R"([{"defaultCaptionTrackIndex":1.0}])")}},
         0},
        {"an empty audio track list", {{"captionTracks", tracks({"m:en", "m:de"})}, {"audioTracks", Json::array()}}, 0},
        {"no audio tracks", {{"captionTracks", tracks({"m:en", "m:de"})}}, 0},
        {"an empty track list", {{"captionTracks", Json::array()}}, std::nullopt},
        {"no track list", Json::object(), std::nullopt},
        {"a track list that is no array", {{"captionTracks", {{"a", 1}}}}, std::nullopt},
        {"not even an object", Json(5), std::nullopt},
    };
    // EXPECT rather than ASSERT, so one failing case still lets the rest report.
    for (const auto& c : cases) EXPECT_EQ(chosen_index(c.renderer), c.chosen) << c.name;
}

// Lower-casing must not depend on the process locale, so dotted and dotless i and Greek final
// sigma come out the same everywhere.
TEST(UnicodeLower, IsFullAndTheSameInEveryLocale) {
    EXPECT_EQ(unicode_lower("EN-Us"), "en-us");
    EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");              // İ -> i + combining dot above
    EXPECT_EQ(unicode_lower("I"), "i");                             // never a dotless ı
    EXPECT_EQ(unicode_lower("\xCE\x9F\xCE\xA3 \xCE\xA3"), "\xCE\xBF\xCF\x82 \xCF\x83");  // ΟΣ Σ -> ος σ
    EXPECT_EQ(unicode_lower("\xC3\x9C\xC3\x9F"), "\xC3\xBC\xC3\x9F");  // Üß -> üß
    // A byte that is not valid UTF-8 is not dropped; it comes out as the three-byte replacement
    // character.
    EXPECT_EQ(unicode_lower("a\xFF"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tallowen
