/*
 * Tests fetch_youtube_transcript against FakeVideoSite, a local server that answers the three
 * requests a fetch makes: the watch page, the player interface and the caption track. failure_rows
 * builds a table in which each row alters one reply or option and names the keyed error, its
 * arguments, the permanent flag and how many requests the site saw. The count shows which stage
 * stopped the fetch and that nothing after it was sent. Each test configures a fresh site before
 * calling start(), then fetches. Other tests check the requests of a good fetch, per-call cookies,
 * track formats, redirects, fallbacks, the fetch_transcript wrapper and two helpers.
 */
#include "captions/youtube_fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "captions/fetch_transcript.h"
#include "core/keyed_text.h"
#include "i18n/catalogs.h"
#include "support/fake_video_site.h"

namespace tallowen {

// GoogleTest finds this by argument-dependent lookup in JobError's namespace and uses it to print
// errors in failure messages, flag first.
void PrintTo(const JobError& error, std::ostream* out) {
    *out << (error.permanent ? "permanent " : "retryable ") << error.message;
}

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Matcher;
using testing::FakeVideoSite;
using testing::SiteReply;

// The extra t parameter after the id checks that the id is read from a link carrying other query
// parameters.
const std::string LINK = "https://www.youtube.com/watch?v=" + std::string(FakeVideoSite::VIDEO_ID) + "&t=42s";

// A bare key in its serialised form, the same form keyed arguments take, so it compares equal to
// them as strings.
std::string keyed(const char* key) { return KeyedText(key).to_string(); }

// The product's sizes, with time limits that end a broken test in seconds.
DirectFetchLimits test_limits(std::chrono::seconds stall = 20s) {
    // Default construction keeps the product's body size caps; only the three time limits of each
    // stage are replaced.
    DirectFetchLimits limits;
    for (HttpLimits* each : {&limits.watch_page, &limits.player, &limits.track}) {
        each->connect = 10s;
        each->stall = stall;
        each->overall = 60s;
    }
    return limits;
}

// For the rows whose peer goes silent: a stall ends in a second, not two minutes.
void quick_stall(DirectFetchOptions& options) { options.limits = test_limits(1s); }

// The client options from the site route the requests to the local fake server.
DirectFetchOptions site_options(const FakeVideoSite& site, DirectFetchLimits limits = test_limits()) {
    DirectFetchOptions options;
    options.client = site.client_options();
    options.limits = limits;
    return options;
}

// at() throws if the fake holds no reply for TRACK_PATH.
SiteReply& track(FakeVideoSite& site) { return site.tracks.at(std::string(FakeVideoSite::TRACK_PATH)); }

// Starts from the fake's default player answer each time, so a row changes only the part it names.
void set_player(FakeVideoSite& site, const std::function<void(Json&)>& change) {
    Json answer = FakeVideoSite::player_answer();
    change(answer);
    site.player.body = dump_compact(answer);
}

// The first entry of the caption track list inside the player answer.
Json& first_track(Json& answer) {
    return answer["captions"]["playerCaptionsTracklistRenderer"]["captionTracks"][0];
}

// One byte past a limit: with a 16 MiB cap of 16777216 bytes, the body is 16777217 bytes.
std::string over(std::uint64_t bytes) { return std::string(bytes + 1, 'x'); }

// One expected failure; args holds a matcher for each argument of the keyed message, and the
// argument count must match as well.
struct Row {
    std::string name;
    std::function<void(FakeVideoSite&, DirectFetchOptions&)> setup;
    std::string key;
    std::map<std::string, Matcher<std::string>> args;
    bool permanent;
    std::size_t requests;  // as the site saw them
    // Rows keep the default link unless they test link parsing.
    std::string link = LINK;
};

// A refusal by HTTP status: the message key is err.status, and the context, the status text and
// the detail are each compared in full.
Row status_row(std::string name, std::function<void(FakeVideoSite&, DirectFetchOptions&)> setup, const char* context,
               std::string status, const char* detail, bool permanent, std::size_t requests) {
    return {std::move(name), std::move(setup), "err.status",
            {{"context", keyed(context)}, {"status", std::move(status)}, {"detail", keyed(detail)}},
            permanent, requests};
}

// The client's description, alone or as the detail of the keyed text that
// says in the user's language what happened to the network.
Matcher<std::string> description_starting(const std::string& words) {
    // Accepts either the client's plain description or an err.net.* keyed text whose detail
    // argument holds it; the prefix ends in " for url (", so the description must name the URL, as
    // in "error sending request for url (...".
    return ::testing::Truly([prefix = words + " for url ("](const std::string& error) {
        const auto trouble = parse_keyed(error);
        const bool has_detail = trouble && trouble->key().starts_with("err.net.") && trouble->args().contains("detail");
        return (has_detail ? trouble->args().at("detail") : error).starts_with(prefix);
    });
}

// A network or client failure: the context is compared whole, and the error only by its
// description's start.
Row transport_row(std::string name, std::function<void(FakeVideoSite&, DirectFetchOptions&)> setup,
                  const char* context, std::string words, bool permanent, std::size_t requests) {
    return {std::move(name), std::move(setup), "err.transport",
            {{"context", keyed(context)}, {"error", description_starting(words)}}, permanent, requests};
}

// Rows built here are always permanent and need no network context.
Row plain_row(std::string name, std::function<void(FakeVideoSite&, DirectFetchOptions&)> setup, std::string key,
              std::size_t requests, std::map<std::string, Matcher<std::string>> args = {}) {
    return {std::move(name), std::move(setup), std::move(key), std::move(args), true, requests};
}

const auto nothing = [](FakeVideoSite&, DirectFetchOptions&) {};

// Rows are grouped by the request that fails, so their counts rise from 0 to 3; the default limits
// give the product's body caps for the over-size rows.
std::vector<Row> failure_rows() {
    constexpr bool PERMANENT = true, RETRYABLE = false;
    const DirectFetchLimits limits;
    std::vector<Row> rows;

    // An eight-character id is no id, so the fetch stops before any request and the site sees
    // none.
    rows.push_back(plain_row("no video id in the link", nothing, "err.transcript.not_a_link", 0));
    rows.back().link = "https://www.youtube.com/watch?v=tooShort";

    // Request 1: the watch page.
    rows.push_back(transport_row(
        "watch page: connection refused",
        [](FakeVideoSite&, DirectFetchOptions& options) {
            // A static port that nothing listens on, mapped to the site's host, so the connection
            // is refused and the fake sees no request.
            static const testing::UnusedPort closed;
            options.client.connect_to = {"www.youtube.com:443:127.0.0.1:" + std::to_string(closed.port())};
        },
        "err.transcript.watch_page_fetch", "error sending request", RETRYABLE, 0));
    rows.push_back(transport_row(
        "watch page: no answer within the stall limit",
        [](FakeVideoSite& site, DirectFetchOptions& options) {
            // The site takes the request but sends no response head, so the one-second stall limit
            // ends it and it counts as one request.
            site.watch_page.fault = SiteReply::Fault::stall_head;
            quick_stall(options);
        },
        "err.transcript.watch_page_fetch", "error sending request", RETRYABLE, 1));
    // Only 404 is permanent here; 429 and 503 are retried.
    for (const auto& [status, text, permanent] :
         {std::tuple{404, "404 Not Found", PERMANENT}, std::tuple{429, "429 Too Many Requests", RETRYABLE},
          std::tuple{503, "503 Service Unavailable", RETRYABLE}}) {
        rows.push_back(status_row(
            "watch page: status " + std::to_string(status),
            [status](FakeVideoSite& site, DirectFetchOptions&) { site.watch_page.status = status; },
            "err.transcript.watch_page", text, "err.transcript.page_refused", permanent, 1));
    }
    rows.push_back(transport_row(
        "watch page: body breaks off",
        [](FakeVideoSite& site, DirectFetchOptions&) { site.watch_page.fault = SiteReply::Fault::break_body; },
        "err.transcript.watch_page_read", "request or response body error", RETRYABLE, 1));
    // A body over the cap is a decoding error and permanent, unlike a body that breaks off.
    rows.push_back(transport_row(
        "watch page: body larger than 16 MiB",
        [max = limits.watch_page.max_body_bytes](FakeVideoSite& site, DirectFetchOptions&) {
            site.watch_page.body = over(max);
        },
        "err.transcript.watch_page_read", "error decoding response body", PERMANENT, 1));
    rows.push_back(plain_row(
        "watch page without the API key marker",
        [](FakeVideoSite& site, DirectFetchOptions&) {
            // The page holds a differently named key, so the API key marker is not found and no
            // player request is sent.
            site.watch_page.body = FakeVideoSite::watch_page_html(R"("INNERTUBE_KEY":"x")", "{}");
        },
        "err.transcript.no_api_key", 1));

    // Request 2: the player interface.
    rows.push_back(transport_row(
        "player: no answer within the stall limit",
        [](FakeVideoSite& site, DirectFetchOptions& options) {
            site.player.fault = SiteReply::Fault::stall_head;
            quick_stall(options);
        },
        "err.transcript.player_request", "error sending request", RETRYABLE, 2));
    rows.push_back(status_row(
        "player: status 403", [](FakeVideoSite& site, DirectFetchOptions&) { site.player.status = 403; },
        "err.transcript.player_api", "403 Forbidden", "err.transcript.player_refused", PERMANENT, 2));
    rows.push_back(status_row(
        "player: status 500", [](FakeVideoSite& site, DirectFetchOptions&) { site.player.status = 500; },
        "err.transcript.player_api", "500 Internal Server Error", "err.transcript.player_refused", RETRYABLE, 2));
    rows.push_back(transport_row(
        "player: 2xx body that is not JSON",
        [](FakeVideoSite& site, DirectFetchOptions&) { site.player.body = "<html>not json</html>"; },
        "err.transcript.player_unparsable", "error decoding response body", PERMANENT, 2));
    // Without a Location header the 302 is not followed; its body is read as the player answer and
    // fails as JSON.
    rows.push_back(transport_row(
        "player: status 302 without a location goes on and fails on its body",
        [](FakeVideoSite& site, DirectFetchOptions&) {
            site.player.status = 302;
            site.player.body = "moved";
        },
        "err.transcript.player_unparsable", "error decoding response body", PERMANENT, 2));
    rows.push_back(transport_row(
        "player: body breaks off",
        [](FakeVideoSite& site, DirectFetchOptions&) { site.player.fault = SiteReply::Fault::break_body; },
        "err.transcript.player_unparsable", "request or response body error", RETRYABLE, 2));
    rows.push_back(transport_row(
        "player: body larger than 8 MiB",
        [max = limits.player.max_body_bytes](FakeVideoSite& site, DirectFetchOptions&) {
            site.player.body = over(max);
        },
        "err.transcript.player_unparsable", "error decoding response body", PERMANENT, 2));
    // The status and reason are passed on from the answer's playabilityStatus.
    rows.push_back(plain_row(
        "player: not playable",
        [](FakeVideoSite& site, DirectFetchOptions&) {
            set_player(site, [](Json& answer) {
                answer["playabilityStatus"] = {{"status", "LOGIN_REQUIRED"}, {"reason", "Sign in to confirm your age"}};
            });
        },
        "err.transcript.not_playable", 2,
        {{"status", "LOGIN_REQUIRED"}, {"reason", "Sign in to confirm your age"}}));
    // Without playabilityStatus, the status argument falls back to "?" and the reason to an empty
    // string.
    rows.push_back(plain_row(
        "player: no playability status",
        [](FakeVideoSite& site, DirectFetchOptions&) {
            set_player(site, [](Json& answer) { answer.erase("playabilityStatus"); });
        },
        "err.transcript.not_playable", 2, {{"status", "?"}, {"reason", ""}}));
    rows.push_back(plain_row(
        "player: no captions",
        [](FakeVideoSite& site, DirectFetchOptions&) {
            set_player(site, [](Json& answer) { answer.erase("captions"); });
        },
        "err.transcript.no_captions", 2));
    rows.push_back(plain_row(
        "player: an empty track list",
        [](FakeVideoSite& site, DirectFetchOptions&) {
            set_player(site, [](Json& answer) {
                answer["captions"]["playerCaptionsTracklistRenderer"]["captionTracks"] = Json::array();
            });
        },
        "err.transcript.no_usable_track", 2));
    // A baseUrl that is not a string counts as no URL, and the third request is never sent.
    rows.push_back(plain_row(
        "player: the chosen track has no URL",
        [](FakeVideoSite& site, DirectFetchOptions&) {
            set_player(site, [](Json& answer) { first_track(answer)["baseUrl"] = 7; });
        },
        "err.transcript.track_no_url", 2));

    // Request 3: the caption track.
    for (const auto* url : {"file:///etc/passwd", "http://127.0.0.1:11434/api/tags", "ftp://www.youtube.com/x"})
        rows.push_back(transport_row(
            std::string("track URL that is not https: ") + url,
            [url](FakeVideoSite& site, DirectFetchOptions&) {
                // Each scheme is refused while the request is built, so the site sees only the
                // first two requests.
                set_player(site, [url](Json& answer) { first_track(answer)["baseUrl"] = url; });
            },
            "err.transcript.caption_fetch_failed", "builder error", PERMANENT, 2));
    rows.push_back(transport_row(
        "track redirects to plain http on this machine",
        [](FakeVideoSite& site, DirectFetchOptions&) {
            // The redirect answer itself is the third request; its plain-http target is refused
            // and never fetched.
            track(site).status = 302;
            track(site).headers = {{"Location", "http://127.0.0.1:11434/api/tags"}};
        },
        "err.transcript.caption_fetch_failed", "error following redirect", PERMANENT, 3));
    // By the counts here and in ReadsJsonEventsTracksAndFollowsTenRedirects, hop/9 gives ten
    // redirects before the track and hop/10 gives eleven; ten are followed, and the eleventh is
    // received but not followed, so 2 + 11 requests arrive.
    rows.push_back(transport_row(
        "track behind eleven redirects",
        [](FakeVideoSite& site, DirectFetchOptions&) {
            set_player(site, [](Json& answer) {
                first_track(answer)["baseUrl"] = "https://www.youtube.com/hop/10";
            });
        },
        "err.transcript.caption_fetch_failed", "error following redirect", PERMANENT, 2 + 11));
    rows.push_back(status_row(
        "track: status 404", [](FakeVideoSite& site, DirectFetchOptions&) { track(site).status = 404; },
        "err.transcript.caption_fetch", "404 Not Found", "err.transcript.caption_refused", PERMANENT, 3));
    rows.push_back(status_row(
        "track: status 503", [](FakeVideoSite& site, DirectFetchOptions&) { track(site).status = 503; },
        "err.transcript.caption_fetch", "503 Service Unavailable", "err.transcript.caption_refused", RETRYABLE, 3));
    rows.push_back(transport_row(
        "track: body breaks off",
        [](FakeVideoSite& site, DirectFetchOptions&) { track(site).fault = SiteReply::Fault::break_body; },
        "err.transcript.caption_read", "request or response body error", RETRYABLE, 3));
    rows.push_back(transport_row(
        "track: body stalls half way",
        [](FakeVideoSite& site, DirectFetchOptions& options) {
            // The head arrives but the body stops part way, so this fails while reading, within
            // the one-second stall limit.
            track(site).fault = SiteReply::Fault::stall_body;
            quick_stall(options);
        },
        "err.transcript.caption_read", "request or response body error", RETRYABLE, 3));
    rows.push_back(transport_row(
        "track: body larger than 16 MiB",
        [max = limits.track.max_body_bytes](FakeVideoSite& site, DirectFetchOptions&) { track(site).body = over(max); },
        "err.transcript.caption_read", "error decoding response body", PERMANENT, 3));
    // White space includes the non-breaking space, so this body counts as empty, not as
    // unparsable.
    rows.push_back(plain_row(
        "track: only white space",
        [](FakeVideoSite& site, DirectFetchOptions&) { track(site).body = " \n\t\xC2\xA0 "; },
        "err.transcript.caption_empty", 3));
    // The byte order mark is dropped before the emptiness check.
    rows.push_back(plain_row(
        "track: a byte order mark and white space",
        [](FakeVideoSite& site, DirectFetchOptions&) { track(site).body = "\xEF\xBB\xBF \n"; },
        "err.transcript.caption_empty", 3));
    // The parser's message, with its position, is passed on as the error argument.
    rows.push_back(plain_row(
        "track: neither XML nor JSON",
        [](FakeVideoSite& site, DirectFetchOptions&) { track(site).body = R"({"events": [)"; },
        "err.transcript.unparsable", 3, {{"error", HasSubstr("line 1")}}));
    rows.push_back(plain_row(
        "track: no segments, head counted in characters",
        [](FakeVideoSite& site, DirectFetchOptions&) {
            // The body is 12 ASCII bytes plus 250 two-byte characters; the expected head keeps
            // "<transcript>" and 188 of them, 200 characters in all, though that is 388 bytes.
            std::string body = "<transcript>";
            for (int i = 0; i < 250; ++i) body += "\xC3\xA9";  // é
            track(site).body = body;
        },
        "err.transcript.zero_segments", 3, {{"head", [] {
                                                 std::string head = "<transcript>";
                                                 for (int i = 0; i < 188; ++i) head += "\xC3\xA9";
                                                 return head;
                                             }()}}));
    return rows;
}

// Each row runs on a fresh site, with its setup applied before start(), so no row's replies or
// request counts leak into the next.
TEST(DirectFetch, EveryFailureRowGivesItsKeyArgumentsFlagAndRequestCount) {
    for (const auto& row : failure_rows()) {
        SCOPED_TRACE(row.name);
        FakeVideoSite site;
        DirectFetchOptions options = site_options(site, test_limits());
        row.setup(site, options);
        site.start();

        const auto result = fetch_youtube_transcript(row.link, options);

        // The stream text is built only when the assertion fails, which is when result holds a
        // transcript.
        ASSERT_FALSE(result) << "fetched " << result->segments.size() << " segments";
        EXPECT_EQ(result.error().permanent, row.permanent);
        const auto message = parse_keyed(result.error().message);
        ASSERT_TRUE(message) << result.error().message;
        EXPECT_EQ(message->key(), row.key);
        // Comparing counts makes an unexpected extra argument fail the row too.
        EXPECT_EQ(message->args().size(), row.args.size()) << result.error().message;
        for (const auto& [name, matcher] : row.args) {
            ASSERT_TRUE(message->args().contains(name)) << name;
            EXPECT_THAT(message->args().at(name), matcher) << name;
        }
        EXPECT_EQ(site.requests().size(), row.requests);
    }
}

// The status is checked before the body is read, so a 503 whose body then breaks reports the
// refusal and not the read failure.
TEST(DirectFetch, AStatusRefusalWinsOverTheBodyThatBrokeAfterIt) {
    FakeVideoSite site;
    site.watch_page.status = 503;
    site.watch_page.fault = SiteReply::Fault::break_body;
    site.start();

    const auto result = fetch_youtube_transcript(LINK, site_options(site, test_limits()));

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), status_error(keyed("err.transcript.watch_page"), 503, keyed("err.transcript.page_refused")));
}

// The three requests arrive in order; the first carries only the consent cookies, and the later
// two carry the session cookie the fake set.
TEST(DirectFetch, BuildsTheTranscriptAndSendsWhatTheSiteExpects) {
    FakeVideoSite site;
    site.start();

    const auto result = fetch_youtube_transcript(LINK, site_options(site));

    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->video_id, FakeVideoSite::VIDEO_ID);
    EXPECT_EQ(result->title, "A fake video");
    EXPECT_EQ(result->channel, "Fake Channel");
    EXPECT_EQ(result->length_seconds, 212u);
    EXPECT_EQ(result->language, "en");
    EXPECT_TRUE(result->auto_generated);
    EXPECT_EQ(result->segments, (std::vector<Segment>{{0, "Hello 'world'"}, {1500, "second line"}}));
    EXPECT_EQ(result->chapters, (std::vector<Chapter>{{0, "Intro"}, {60000, "The main part"}}));

    const auto seen = site.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/watch?v=" + std::string(FakeVideoSite::VIDEO_ID));
    EXPECT_EQ(seen[0].user_agent, BROWSER_USER_AGENT);
    EXPECT_EQ(seen[0].cookie, "CONSENT=YES+cb; SOCS=CAI");

    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].target, "/youtubei/v1/player?key=" + std::string(FakeVideoSite::API_KEY_IN_URL));
    // Only the player request uses the Android user agent; the page and track requests use the
    // browser one.
    EXPECT_EQ(seen[1].user_agent, ANDROID_USER_AGENT);
    EXPECT_EQ(seen[1].content_type, "application/json");
    EXPECT_EQ(seen[1].body, FakeVideoSite::PLAYER_BODY);
    EXPECT_EQ(seen[1].cookie, FakeVideoSite::SESSION_COOKIE);

    EXPECT_EQ(seen[2].method, "GET");
    EXPECT_EQ(seen[2].target, "/api/timedtext?v=dQw4w9WgXcQ&lang=en&kind=asr");
    EXPECT_EQ(seen[2].user_agent, BROWSER_USER_AGENT);
    EXPECT_EQ(seen[2].cookie, FakeVideoSite::SESSION_COOKIE);
    for (const auto& request : seen) EXPECT_EQ(request.accept_language, "en-US,en;q=0.9");
}

// The first request of the second call, seen[3], again carries only the consent cookies, so the
// session from the first call was not reused.
TEST(DirectFetch, EachCallHasCookiesOfItsOwn) {
    FakeVideoSite site;
    site.start();
    const DirectFetchOptions options = site_options(site);

    ASSERT_TRUE(fetch_youtube_transcript(LINK, options));
    ASSERT_TRUE(fetch_youtube_transcript(LINK, options));

    const auto seen = site.requests();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[3].cookie, "CONSENT=YES+cb; SOCS=CAI");
}

// A JSON events body is read from the track, reached through ten redirects: 2 + 10 + 1 requests.
TEST(DirectFetch, ReadsJsonEventsTracksAndFollowsTenRedirects) {
    FakeVideoSite site;
    track(site).body = FakeVideoSite::events_track();
    track(site).content_type = "application/json";
    set_player(site, [](Json& answer) { first_track(answer)["baseUrl"] = "https://www.youtube.com/hop/9"; });
    site.start();

    const auto result = fetch_youtube_transcript(LINK, site_options(site));

    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->segments, (std::vector<Segment>{{0, "Hello world"}, {2000, "second line"}}));
    EXPECT_EQ(site.requests().size(), 2u + 10u + 1u);
}

// Escaped tags are decoded and then removed, and "\r\n" with the spaces around it folds to one
// space; an escaped "<" that opens no tag stays as text.
TEST(DirectFetch, ReadsBodiesAfterAByteOrderMarkAndFoldsWhiteSpaceInEachLine) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string name;
        std::string body;
        std::vector<Segment> segments;
    } cases[] = {
        {"XML", bom + "<transcript><text start=\"1\">bezels, \r\nso</text><text start=\"2\">&lt;i&gt;a&lt;/i&gt; &#38; b"
                      "</text></transcript>",
         {{1000, "bezels, so"}, {2000, "a & b"}}},
        {"XML after white space", bom + "\r\n <transcript><text start=\"1\">x</text></transcript>", {{1000, "x"}}},
        {"XML whose escaped \"<\" opens no tag",
         "<transcript><text start=\"1\">x&lt;y</text><text start=\"2\">is a &lt;b and b &gt; c?</text></transcript>",
         {{1000, "x<y"}, {2000, "is a <b and b > c?"}}},
        {"JSON events", bom + R"({"events":[{"tStartMs":5,"segs":[{"utf8":"bezels, \r\n"},{"utf8":" so"}]}]})",
         {{5, "bezels, so"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVideoSite site;
        track(site).body = c.body;
        site.start();

        const auto result = fetch_youtube_transcript(LINK, site_options(site));

        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->segments, c.segments);
    }
}

TEST(DirectFetch, FallsBackForMissingDetailsAndRepairsInvalidUtf8) {
    FakeVideoSite site;
    set_player(site, [](Json& answer) {
        answer["videoDetails"] = {{"lengthSeconds", 212}, {"shortDescription", "0:00 A\n0:10 B\n0:20 C"}};
        first_track(answer).erase("languageCode");
        first_track(answer).erase("kind");
    });
    // Page data that holds no chapters: the description's are used.
    site.watch_page.body = FakeVideoSite::watch_page_html(
        R"("INNERTUBE_API_KEY":"")", R"({"contents":{"chapters":[{"chapterRenderer":{"timeRangeStartMillis":"0"}}]}})");
    track(site).body = "<transcript><text start=\"1.5\">caf\xC3 ok</text></transcript>";
    site.start();

    const auto result = fetch_youtube_transcript(LINK, site_options(site));

    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->title, translate_key("note.untitled"));
    EXPECT_EQ(result->channel, translate_key("note.unknown_channel"));
    EXPECT_EQ(result->length_seconds, 0u);
    EXPECT_EQ(result->language, "?");
    EXPECT_FALSE(result->auto_generated);
    EXPECT_EQ(result->segments, (std::vector<Segment>{{1500, "caf\xEF\xBF\xBD ok"}}));
    EXPECT_EQ(result->chapters, (std::vector<Chapter>{{0, "A"}, {10000, "B"}, {20000, "C"}}));
    // An empty key is still a key: the player request goes out with it.
    EXPECT_EQ(site.requests().at(1).target, "/youtubei/v1/player?key=");
}

TEST(FetchTranscript, WithoutABridgeFetchesDirectlyAndPassesErrorsOn) {
    FakeVideoSite site;
    site.start();
    const DirectFetchOptions options = site_options(site);

    // A null bridge means a direct fetch, recorded as fetch.direct and not as a fallback.
    const auto fetched = fetch_transcript(LINK, nullptr, options);
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(fetched->fetched_by, keyed("fetch.direct"));
    EXPECT_FALSE(fetched->fell_back);
    EXPECT_EQ(fetched->transcript.video_id, FakeVideoSite::VIDEO_ID);

    const auto failed = fetch_transcript("not a link", nullptr, options);
    ASSERT_FALSE(failed);
    // A bad link is passed on unchanged as a permanent error.
    EXPECT_EQ(failed.error(), (JobError{keyed("err.transcript.not_a_link"), true}));

    // The reason is carried as an argument of fetch.direct_because.
    EXPECT_EQ(fetched_by_text("because"), KeyedText("fetch.direct_because").with_arg("reason", "because").to_string());
}

TEST(PlayerRequest, BodyIsCompactWithMembersInByteOrder) {
    // The body must match the fake's bytes exactly, so member order and spacing matter.
    EXPECT_EQ(player_request_body(FakeVideoSite::VIDEO_ID), FakeVideoSite::PLAYER_BODY);
}

TEST(QuotedValueAfter, TakesTheTextUpToTheNextQuote) {
    // The value must start right after the marker and end at the next quote; an empty value is
    // still a value, while a missing closing quote or a space after the colon gives nothing.
    EXPECT_EQ(quoted_value_after(R"(x"INNERTUBE_API_KEY":"abc","y")", API_KEY_MARKER), "abc");
    EXPECT_EQ(quoted_value_after(R"("INNERTUBE_API_KEY":"")", API_KEY_MARKER), "");
    EXPECT_EQ(quoted_value_after(R"("INNERTUBE_API_KEY":"abc)", API_KEY_MARKER), std::nullopt);
    EXPECT_EQ(quoted_value_after(R"("INNERTUBE_API_KEY": "abc")", API_KEY_MARKER), std::nullopt);
}

}  // namespace
}  // namespace tallowen
