#pragma once
// The video site the test host's scheduler fetches from when started with
// --fake-video-site: HTTPS on 127.0.0.1, reached through the program's own
// URLs by the CONNECT_TO mapping of the options it hands out. Unlike the
// site of the C++ tests, its answers can be switched while it runs, so a
// page test can make the next fetches fail (POST /__test/video-site).

#include <condition_variable>
#include <mutex>
#include <string>

#include "captions/youtube_fetch.h"
#include "core/json.h"
#include "support/tls_peer.h"

namespace tallowen::testhost {

class VideoSite {
public:
    VideoSite();
    VideoSite(const VideoSite&) = delete;
    VideoSite& operator=(const VideoSite&) = delete;

    [[nodiscard]] DirectFetchOptions fetch_options() const;

    // {"status": N, "times": M}: the next M player requests answer N with an
    // empty body, then the site answers normally again. {"hold": true}:
    // player requests wait until {"hold": false}, so a page sees its row
    // working. Answers false for any other body.
    [[nodiscard]] bool apply(const Json& switches);
    // What the site answered so far: {"player_requests": N, "failed": N}.
    [[nodiscard]] Json seen() const;

private:
    testing::TlsPeer peer_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool hold_ = false;
    int fail_status_ = 0;
    int fail_times_ = 0;
    int player_requests_ = 0;
    int failed_ = 0;
};

}  // namespace tallowen::testhost
