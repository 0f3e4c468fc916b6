/*
 * Serves a fake video site from one loopback peer: the watch page, the player endpoint, redirect
 * hops and caption tracks. All of them come from public reply fields that the constructor fills
 * with defaults, which a test may change before start(). Each handler records the request first.
 * answer() then turns the chosen reply into a normal response, a head that never comes, or a body
 * that stops halfway.
 */
#include "support/fake_video_site.h"

#include <chrono>
#include <memory>

namespace tallowen::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view ANDROID_USER_AGENT = "com.google.android.youtube/20.10.38 (Linux; U; Android 11) gzip";
// Long enough for any client limit a test sets; the site's shutdown ends it sooner.
constexpr auto STALL_LIMIT = 60s;

// Empty when absent, so a missing header and an empty one compare alike.
std::string header_of(const httplib::Request& req, const char* name) {
    return req.has_header(name) ? req.get_header_value(name) : std::string();
}

}  // namespace

FakeVideoSite::FakeVideoSite() {
    // The key's marker and value are passed as one piece, so a page can also be built with a
    // malformed or missing key.
    watch_page.body = watch_page_html(R"("INNERTUBE_API_KEY":")" + std::string(API_KEY) + "\"",
                                      page_data_with_chapters());
    watch_page.headers = {{"Set-Cookie", std::string(SESSION_COOKIE) + "; Path=/; Domain=.youtube.com; Secure"}};
    player.content_type = "application/json";
    player.body = dump_compact(player_answer());
    SiteReply track;
    track.content_type = "text/xml; charset=utf-8";
    track.body = xml_track();
    tracks.emplace(std::string(TRACK_PATH), std::move(track));
}

// Both pieces are spliced in unescaped: the page data becomes the ytInitialData literal, and the
// key text sits between CLIENT_NAME and HL.
std::string FakeVideoSite::watch_page_html(std::string_view key_marker_and_value, std::string_view page_data) {
    return "<!DOCTYPE html><html><head><title>Fake video</title></head><body>"
           "<script>var ytInitialData = " +
           std::string(page_data) +
           ";</script><script>ytcfg.set({\"CLIENT_NAME\":\"WEB\"," + std::string(key_marker_and_value) +
           ",\"HL\":\"en\"});</script></body></html>";
}

// Two chapters: "Intro" as simpleText at 0 ms, and one at 60000 ms whose title is split over runs
// with a double space. The closing note holds a brace and an escaped quote inside a string, which
// would end the object early if its end were found by counting braces alone.
std::string FakeVideoSite::page_data_with_chapters() {
    return R"({"playerOverlays":{"playerOverlayRenderer":{"decoratedPlayerBarRenderer":{"playerBar":{)"
           R"("multiMarkersPlayerBarRenderer":{"markersMap":[{"key":"DESCRIPTION_CHAPTERS","value":{"chapters":[)"
           R"({"chapterRenderer":{"title":{"simpleText":"Intro"},"timeRangeStartMillis":0}},)"
           R"({"chapterRenderer":{"title":{"runs":[{"text":"The  "},{"text":"main part"}]},)"
           R"("timeRangeStartMillis":60000}}]}}]}}}}},"note":"a } and a \" inside a string"})";
}

Json FakeVideoSite::player_answer() {
    return Json::parse(R"json({
        "playabilityStatus": {"status": "OK"},
        "videoDetails": {
            "videoId": "dQw4w9WgXcQ",
            "title": "A fake video",
            "author": "Fake Channel",
            "lengthSeconds": "+212",
            "shortDescription": "0:00 Intro\n0:30 Not used: the page data has chapters\n1:00 More"
        },
        "captions": {"playerCaptionsTracklistRenderer": {
            "captionTracks": [
                {"baseUrl": "https://www.youtube.com/api/timedtext?v=dQw4w9WgXcQ&lang=en&kind=asr",
                 "languageCode": "en", "kind": "asr", "name": {"simpleText": "English (auto-generated)"}}
            ],
            "audioTracks": [{"defaultCaptionTrackIndex": 0}]
        }}
    })json");
}

std::string FakeVideoSite::track_url(std::string_view path) {
    return "https://www.youtube.com" + std::string(path) + "?v=" + std::string(VIDEO_ID) + "&lang=en";
}

// Entities are escaped twice, so one XML decoding still leaves &#39; behind. The second cue nests
// an s element, and the third holds only spaces.
std::string FakeVideoSite::xml_track() {
    return R"(<?xml version="1.0" encoding="utf-8" ?><timedtext format="3"><body>)"
           R"(<p t="0" d="1500">Hello &amp;#39;world&amp;#39;</p>)"
           R"(<p t="1500" d="2000">second <s t="200">line</s></p>)"
           R"(<p t="3500" d="100">   </p>)"
           "</body></timedtext>";
}

// The same captions in the JSON events form, including a segment that is only a newline; the
// constructor does not install it as a track.
std::string FakeVideoSite::events_track() {
    return R"({"wireMagic":"pb3","events":[)"
           R"({"tStartMs":0,"dDurationMs":1500,"segs":[{"utf8":"Hello "},{"utf8":"world"}]},)"
           R"({"tStartMs":1500,"segs":[{"utf8":"\n"}]},)"
           R"({"tStartMs":2000,"segs":[{"utf8":"second\nline"}]}]})";
}

void FakeVideoSite::record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.method, req.target, header_of(req, "User-Agent"), header_of(req, "Cookie"),
                     header_of(req, "Accept-Language"), header_of(req, "Content-Type"), req.body});
}

std::vector<SeenRequest> FakeVideoSite::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void FakeVideoSite::answer(const SiteReply& reply, httplib::Response& res) const {
    if (reply.fault == SiteReply::Fault::stall_head) {
        (void)peer_.wait_for_stop(STALL_LIMIT);
        res.status = 500;
        return;
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name.c_str(), value);
    if (reply.fault == SiteReply::Fault::none) {
        res.set_content(reply.body, reply.content_type.c_str());
        return;
    }
    // Content-Length promises the whole body; only half of it comes.
    auto body = std::make_shared<std::string>(reply.body);
    const bool stall = reply.fault == SiteReply::Fault::stall_body;
    // The body is shared so the provider still owns it after answer() returns. A 10-byte body
    // announces 10 but writes 5 at offset 0, and returning false then closes the connection, with
    // or without a stall first.
    res.set_content_provider(body->size(), reply.content_type.c_str(),
                             [this, body, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(body->data(), body->size() / 2);
                                 if (stall) (void)peer_.wait_for_stop(STALL_LIMIT);
                                 return false;
                             });
}

void FakeVideoSite::start() {
    auto& server = peer_.server();
    server.Get("/watch", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        answer(watch_page, res);
    });
    server.Post("/youtubei/v1/player", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        // With the check on, a request that differs in user agent, exact body or content type gets
        // 400, and the player reply is never used.
        if (check_android_client &&
            (header_of(req, "User-Agent") != ANDROID_USER_AGENT || req.body != PLAYER_BODY ||
             header_of(req, "Content-Type") != "application/json")) {
            res.status = 400;
            res.set_content("not the Android client", "text/plain");
            return;
        }
        answer(player, res);
    });
    // /hop/N redirects N times before it reaches the track.
    server.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        // For example, /hop/2 leads to /hop/1, then /hop/0, then the default track URL, three 302s
        // in all.
        const int left = std::stoi(req.matches[1]);
        res.status = 302;
        res.set_header("Location", left > 0 ? "https://www.youtube.com/hop/" + std::to_string(left - 1)
                                            : track_url());
    });
    // Registered last because httplib tries handlers in order, so /watch and /hop/N match first.
    // Tracks are looked up by the decoded path, without the query.
    server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        const auto track = tracks.find(req.path);
        if (track == tracks.end()) {
            res.status = 404;
            return;
        }
        answer(track->second, res);
    });
    peer_.start();
}

}  // namespace tallowen::testing
