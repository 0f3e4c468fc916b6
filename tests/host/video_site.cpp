/*
 * Runs a fake video site over the test TLS peer: a watch page that sets a session cookie and
 * carries an API key, a player endpoint whose answers a test can hold or fail, and a caption
 * track. The request handlers and apply() share the hold flag and the counters under one mutex,
 * and the condition variable lets apply() wake held player requests. fetch_options() hands out the
 * peer's client options so that the program's fetches reach this server.
 */
#include "host/video_site.h"

#include <chrono>

#include "support/fake_video_site.h"

namespace tallowen::testhost {
namespace {

using testing::FakeVideoSite;

// The player's answer for the video the request names, so that every link
// of a test files a note of its own video.
std::string player_answer_for(const std::string& request_body) {
    Json answer = FakeVideoSite::player_answer();
    auto request = read_json(request_body);
    // Only a body whose videoId is a string personalizes the answer; otherwise the stock answer
    // goes back unchanged. For videoId "abc" the title becomes "Fake video abc" and the caption
    // URL names v=abc.
    if (request && request->is_object() && request->contains("videoId") && (*request)["videoId"].is_string()) {
        std::string id = (*request)["videoId"].get<std::string>();
        answer["videoDetails"]["videoId"] = id;
        answer["videoDetails"]["title"] = "Fake video " + id;
        answer["captions"]["playerCaptionsTracklistRenderer"]["captionTracks"][0]["baseUrl"] =
            "https://www.youtube.com/api/timedtext?v=" + id + "&lang=en&kind=asr";
    }
    return dump_compact(answer);
}

}  // namespace

VideoSite::VideoSite() {
    auto& server = peer_.server();
    server.Get("/watch", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", std::string(FakeVideoSite::SESSION_COOKIE) + "; Path=/; Domain=.youtube.com; Secure");
        res.set_content(FakeVideoSite::watch_page_html(R"("INNERTUBE_API_KEY":")" +
                                                           std::string(FakeVideoSite::API_KEY) + "\"",
                                                       FakeVideoSite::page_data_with_chapters()),
                        "text/html; charset=utf-8");
    });
    server.Post("/youtubei/v1/player", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::unique_lock lock(mutex_);
            // Counted before the hold and the failure check, so player_requests includes held and
            // failed requests.
            ++player_requests_;
            // Bounded, so a test that forgets to release never wedges the host.
            released_.wait_for(lock, std::chrono::seconds(30), [this] { return !hold_; });
            if (fail_times_ > 0) {
                --fail_times_;
                ++failed_;
                // A failing answer carries only the status, with no body; the lock is dropped
                // before the normal answer is built.
                res.status = fail_status_;
                return;
            }
        }
        res.set_content(player_answer_for(req.body), "application/json");
    });
    server.Get(std::string(FakeVideoSite::TRACK_PATH), [](const httplib::Request&, httplib::Response& res) {
        res.set_content(FakeVideoSite::xml_track(), "text/xml; charset=utf-8");
    });
    // Started only after every route is registered.
    peer_.start();
}

DirectFetchOptions VideoSite::fetch_options() const {
    DirectFetchOptions options;
    options.client = peer_.client_options();
    return options;
}

bool VideoSite::apply(const Json& switches) {
    if (switches.is_object() && switches.contains("hold") && switches["hold"].is_boolean()) {
        {
            std::lock_guard lock(mutex_);
            hold_ = switches["hold"].get<bool>();
        }
        // Notified after the lock is released, so woken requests can take it at once.
        released_.notify_all();
        return true;
    }
    if (!switches.is_object() || !switches.contains("status") || !switches["status"].is_number_integer()) return false;
    const int status = switches["status"].get<int>();
    // times defaults to 1, and 0 cancels any pending failures. For {"status": 503, "times": 2} the
    // next two player requests answer 503 and failed rises by 2.
    const int times = switches.contains("times") && switches["times"].is_number_integer() ? switches["times"].get<int>() : 1;
    if (status < 100 || status > 599 || times < 0) return false;
    std::lock_guard lock(mutex_);
    fail_status_ = status;
    fail_times_ = times;
    return true;
}

Json VideoSite::seen() const {
    std::lock_guard lock(mutex_);
    Json seen = Json::object();
    seen["player_requests"] = player_requests_;
    seen["failed"] = failed_;
    return seen;
}

}  // namespace tallowen::testhost
