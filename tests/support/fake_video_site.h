#pragma once
// A fake video site on 127.0.0.1 speaking HTTPS: the watch page, the player
// interface and caption tracks, each with switches for the ways the real one
// fails. The client reaches it through the program's own URLs
// (https://www.youtube.com/...) by the test-only CONNECT_TO mapping, and the
// site records every request it answered.
//
//   FakeVideoSite site;
//   site.player.status = 503;
//   site.start();
//   fetch_youtube_transcript(link, {.client = site.client_options()});

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "support/tls_peer.h"

namespace tallowen::testing {

// How one endpoint answers.
struct SiteReply {
    enum class Fault {
        none,
        break_body,  // half the body, then the connection closes
        stall_body,  // half the body, then nothing until the site shuts down
        stall_head,  // nothing at all until the site shuts down
    };
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    Fault fault = Fault::none;
};

// One request as it arrived.
struct SeenRequest {
    std::string method;
    std::string target;  // path and query, as sent
    std::string user_agent;
    std::string cookie;
    std::string accept_language;
    std::string content_type;
    std::string body;
};

class FakeVideoSite {
public:
    static constexpr std::string_view VIDEO_ID = "dQw4w9WgXcQ";
    // Characters a URL query must not carry bare.
    static constexpr std::string_view API_KEY = "AIza+fake/key=&x";
    static constexpr std::string_view API_KEY_IN_URL = "AIza%2Bfake%2Fkey%3D%26x";
    static constexpr std::string_view SESSION_COOKIE = "YSC=fake-session";
    static constexpr std::string_view TRACK_PATH = "/api/timedtext";
    // The player request body the real site's Android client sends, byte for byte.
    static constexpr std::string_view PLAYER_BODY =
        R"({"context":{"client":{"androidSdkVersion":30,"clientName":"ANDROID","clientVersion":"20.10.38",)"
        R"("hl":"en","userAgent":"com.google.android.youtube/20.10.38 (Linux; U; Android 11) gzip"}},)"
        R"("videoId":"dQw4w9WgXcQ"})";

    FakeVideoSite();
    FakeVideoSite(const FakeVideoSite&) = delete;
    FakeVideoSite& operator=(const FakeVideoSite&) = delete;

    // Change these before start(). By default: a watch page with the key, two
    // chapters in its page data and a session cookie; a playable video with
    // one auto-generated English track; that track in timed-text XML.
    SiteReply watch_page;
    SiteReply player;
    std::map<std::string, SiteReply> tracks;  // by path
    // The player answers 400 unless the request is the Android client's.
    bool check_android_client = true;

    void start();
    [[nodiscard]] HttpClientOptions client_options() const { return peer_.client_options(); }
    [[nodiscard]] int port() const { return peer_.port(); }
    [[nodiscard]] std::vector<SeenRequest> requests() const;

    // Pieces for tests that build answers of their own.
    [[nodiscard]] static std::string watch_page_html(std::string_view key_marker_and_value, std::string_view page_data);
    [[nodiscard]] static std::string page_data_with_chapters();
    [[nodiscard]] static Json player_answer();
    [[nodiscard]] static std::string track_url(std::string_view path = TRACK_PATH);
    [[nodiscard]] static std::string xml_track();
    [[nodiscard]] static std::string events_track();

private:
    void answer(const SiteReply& reply, httplib::Response& res) const;
    void record(const httplib::Request& req);

    TlsPeer peer_;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
};

}  // namespace tallowen::testing
