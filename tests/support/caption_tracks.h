/*
 * Builds caption tracks of any length in the four forms the program reads, from a few fixed lines
 * per language. Each writer steps a clock by CUE_MS from zero while it stays below the requested
 * duration, so cue n starts at n × 2800 ms and lasts 2800 ms. cue_words picks each cue's words,
 * and cue_clock formats the times for the two text formats. One duration and language therefore
 * give the same cues, with the same words and times, in XML, JSON events, WebVTT and SubRip.
 */
#pragma once
// Long caption tracks in every form the program reads (timed-text XML, JSON
// events, .vtt, .srt), written in English, Arabic or Japanese, the way the
// video site and common tools write them. The benchmark times the parsers on
// them; the parser tests read short ones.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace tallowen::testing {

// One hour is 3,600,000 ms. With 2800 ms cues, a track of this length has 1286 cues: the last
// starts at 3,598,000 ms and ends at 3,600,800 ms, just past the duration.
constexpr std::uint64_t HOUR_MS = 3600 * 1000;
constexpr std::uint64_t CUE_MS = 2800;

// A language's display name and its lines. The span views one of the static arrays below, so a
// TrackLanguage owns nothing and copies nothing.
struct TrackLanguage {
    const char* name;
    std::span<const std::string_view> lines;
};

// Spoken lines, with the odd entity, apostrophe and non-ASCII blank the
// tracks carry.
inline constexpr std::string_view ENGLISH_LINES[] = {
    "so the next thing we want to do is tighten the warp threads",
    "and you can see that the tension is even across the loom",
    "now we take the shuttle & pass it through the shed",
    "it's important not to pull the weft too tight at the edges",
    "caf\xC3\xA9 owners love these little woven coasters by the way",
};
inline constexpr std::string_view ARABIC_LINES[] = {
    "\xD8\xA7\xD9\x84\xD8\xAE\xD8\xB7\xD9\x88\xD8\xA9 \xD8\xA7\xD9\x84\xD8\xAA\xD8\xA7\xD9\x84\xD9\x8A\xD8\xA9 "
    "\xD9\x87\xD9\x8A \xD8\xB4\xD8\xAF \xD8\xAE\xD9\x8A\xD9\x88\xD8\xB7 \xD8\xA7\xD9\x84\xD8\xB3\xD8\xAF\xD8\xA7 "
    "\xD8\xB9\xD9\x84\xD9\x89 \xD8\xA7\xD9\x84\xD9\x86\xD9\x88\xD9\x84",
    "\xD9\x88\xD9\x83\xD9\x85\xD8\xA7 \xD8\xAA\xD8\xB1\xD9\x88\xD9\x86\xD8\x8C \xD8\xA7\xD9\x84\xD8\xB4\xD8\xAF "
    "\xD9\x85\xD8\xAA\xD8\xB3\xD8\xA7\xD9\x88\xD9\x8D \xD8\xB9\xD9\x84\xD9\x89 \xD8\xB7\xD9\x88\xD9\x84 "
    "\xD8\xA7\xD9\x84\xD9\x86\xD9\x88\xD9\x84",
    "\xD8\xA7\xD9\x84\xD8\xA2\xD9\x86 \xD9\x86\xD8\xA3\xD8\xAE\xD8\xB0 \xD8\xA7\xD9\x84\xD9\x85\xD9\x83\xD9\x88\xD9\x83 "
    "& \xD9\x86\xD9\x85\xD8\xB1\xD8\xB1\xD9\x87 \xD8\xB9\xD8\xA8\xD8\xB1 \xD8\xA7\xD9\x84\xD9\x81\xD8\xAA\xD8\xAD\xD8\xA9",
    "\xD9\x85\xD9\x86 \xD8\xA7\xD9\x84\xD9\x85\xD9\x87\xD9\x85 \xD8\xA3\xD9\x84\xD8\xA7 \xD9\x86\xD8\xB4\xD8\xAF "
    "\xD8\xA7\xD9\x84\xD9\x84\xD8\xAD\xD9\x85\xD8\xA9 \xD8\xA3\xD9\x83\xD8\xAB\xD8\xB1 \xD9\x85\xD9\x86 "
    "\xD8\xA7\xD9\x84\xD9\x84\xD8\xA7\xD8\xB2\xD9\x85\xC2\xA0\xD8\xB9\xD9\x86\xD8\xAF \xD8\xA7\xD9\x84\xD8\xA3\xD8\xB7\xD8\xB1\xD8\xA7\xD9\x81",
    "\xD8\xA3\xD8\xB5\xD8\xAD\xD8\xA7\xD8\xA8 \xD8\xA7\xD9\x84\xD9\x85\xD9\x82\xD8\xA7\xD9\x87\xD9\x8A "
    "\xD9\x8A\xD8\xAD\xD8\xA8\xD9\x88\xD9\x86 \xD9\x87\xD8\xB0\xD9\x87 \xD8\xA7\xD9\x84\xD9\x82\xD9\x88\xD8\xA7\xD8\xB9\xD8\xAF "
    "\xD8\xA7\xD9\x84\xD9\x85\xD9\x86\xD8\xB3\xD9\x88\xD8\xAC\xD8\xA9 'cafe'",
};
inline constexpr std::string_view JAPANESE_LINES[] = {
    "\xE6\xAC\xA1\xE3\x81\xAB\xE3\x82\x84\xE3\x82\x8B\xE3\x81\x93\xE3\x81\xA8\xE3\x81\xAF\xE7\xB5\x8C\xE7\xB3\xB8"
    "\xE3\x82\x92\xE5\xBC\xB5\xE3\x82\x8B\xE3\x81\x93\xE3\x81\xA8\xE3\x81\xA7\xE3\x81\x99",
    "\xE7\xB9\x94\xE6\xA9\x9F\xE5\x85\xA8\xE4\xBD\x93\xE3\x81\xAB\xE5\xBC\xB5\xE5\x8A\x9B\xE3\x81\x8C\xE5\x9D\x87"
    "\xE4\xB8\x80\xE3\x81\xAB\xE3\x81\x8B\xE3\x81\x8B\xE3\x81\xA3\xE3\x81\xA6\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99"
    "\xE3\x81\xAD",
    "\xE3\x81\x95\xE3\x81\xA6\xE3\x80\x80\xE6\xA2\xAD\xE3\x82\x92\xE5\x8F\x96\xE3\x81\xA3\xE3\x81\xA6 & "
    "\xE6\x9D\xBC\xE5\x8F\xA3\xE3\x81\xAB\xE9\x80\x9A\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99",
    "\xE7\xAB\xAF\xE3\x81\xA7\xE7\xB7\xAF\xE7\xB3\xB8\xE3\x82\x92\xE5\xBC\xB7\xE3\x81\x8F\xE5\xBC\x95\xE3\x81\x8D"
    "\xE3\x81\x99\xE3\x81\x8E\xE3\x81\xAA\xE3\x81\x84\xE3\x81\x93\xE3\x81\xA8\xE3\x81\x8C\xE5\xA4\xA7\xE5\x88\x87"
    "\xE3\x81\xA7\xE3\x81\x99",
    "\xE3\x82\xAB\xE3\x83\x95\xE3\x82\xA7\xE3\x81\xAE\xE3\x82\xAA\xE3\x83\xBC\xE3\x83\x8A\xE3\x83\xBC\xE3\x81\xAF"
    "\xE3\x81\x93\xE3\x81\xAE\xE3\x82\xB3\xE3\x83\xBC\xE3\x82\xB9\xE3\x82\xBF\xE3\x83\xBC\xE3\x81\x8C\xE5\xA4\xA7"
    "\xE5\xA5\xBD\xE3\x81\x8D 'caf\xC3\xA9'",
};

inline constexpr TrackLanguage ENGLISH{"English", ENGLISH_LINES};
inline constexpr TrackLanguage ARABIC{"Arabic", ARABIC_LINES};
inline constexpr TrackLanguage JAPANESE{"Japanese", JAPANESE_LINES};
// All three languages in one array, for loops that build one track per language.
inline constexpr TrackLanguage TRACK_LANGUAGES[] = {ENGLISH, ARABIC, JAPANESE};

// The words of cue n, varied a little so no two neighbours repeat.
inline std::string cue_words(const TrackLanguage& language, std::uint64_t n) {
    return std::string(language.lines[n % language.lines.size()]) + " (" + std::to_string(n) + ")";
}

// Formats milliseconds as hh:mm:ss, the separator, then three-digit milliseconds. For 3,725,042 ms
// the hours are 1, the minutes 62 % 60 = 2, the seconds 3725 % 60 = 5 and the milliseconds 42,
// giving "01:02:05.042" with '.'. Hours past 99 simply take more digits.
inline std::string cue_clock(std::uint64_t ms, char separator) {
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu%c%03llu", (unsigned long long)(ms / 3600000),
                  (unsigned long long)(ms / 60000 % 60), (unsigned long long)(ms / 1000 % 60), separator,
                  (unsigned long long)(ms % 1000));
    return text;
}

// As the site escapes text: "&" as "&amp;", an apostrophe doubly escaped.
inline std::string escape_track_xml(std::string_view text) {
    // An apostrophe becomes "&amp;#39;", so one round of entity decoding leaves "&#39;" and a
    // second round gives the apostrophe. For example, "it's" is written as "it&amp;#39;s".
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '\'') out += "&amp;#39;";
        else out += c;
    }
    return out;
}

// Timed-text XML with one <p> per cue. Each carries its start t and duration d in milliseconds,
// with the escaped words as content; a line break follows each paragraph.
inline std::string xml_track(const TrackLanguage& language, std::uint64_t duration_ms) {
    std::string out = R"(<?xml version="1.0" encoding="utf-8" ?><timedtext format="3"><body>)";
    for (std::uint64_t t = 0, n = 0; t < duration_ms; t += CUE_MS, ++n)
        out += "<p t=\"" + std::to_string(t) + "\" d=\"" + std::to_string(CUE_MS) + "\">" +
               escape_track_xml(cue_words(language, n)) + "</p>\n";
    return out + "</body></timedtext>";
}

// JSON events, separated by commas after the first. Each event splits its text into two segments:
// the cue words, then " ok" offset 400 ms into the cue. The full text of cue n is therefore its
// words followed by " ok".
inline std::string events_track(const TrackLanguage& language, std::uint64_t duration_ms) {
    std::string out = R"({"wireMagic":"pb3","events":[)";
    for (std::uint64_t t = 0, n = 0; t < duration_ms; t += CUE_MS, ++n) {
        if (n > 0) out += ",\n";
        out += R"({"tStartMs":)" + std::to_string(t) + R"(,"dDurationMs":)" + std::to_string(CUE_MS) +
               R"(,"wWinId":1,"segs":[{"utf8":")" + cue_words(language, n) + R"("},{"utf8":" ok","tOffsetMs":400}]})";
    }
    return out + "]}";
}

// WebVTT: a header and a blank line, then for each cue a timing line with '.' before the
// milliseconds and cue settings after the end time. The words follow, wrapped in a <c> tag.
inline std::string vtt_track(const TrackLanguage& language, std::uint64_t duration_ms) {
    std::string out = "WEBVTT\nKind: captions\nLanguage: en\n\n";
    for (std::uint64_t t = 0, n = 0; t < duration_ms; t += CUE_MS, ++n)
        out += cue_clock(t, '.') + " --> " + cue_clock(t + CUE_MS, '.') + " align:start position:0%\n<c>" +
               cue_words(language, n) + "</c>\n\n";
    return out;
}

// SubRip with cues numbered from 1, ',' before the milliseconds and CRLF line endings. An empty
// line closes each cue.
inline std::string srt_track(const TrackLanguage& language, std::uint64_t duration_ms) {
    std::string out;
    for (std::uint64_t t = 0, n = 0; t < duration_ms; t += CUE_MS, ++n)
        out += std::to_string(n + 1) + "\r\n" + cue_clock(t, ',') + " --> " + cue_clock(t + CUE_MS, ',') + "\r\n" +
               cue_words(language, n) + "\r\n\r\n";
    return out;
}

}  // namespace tallowen::testing
