/*
 * Fetches one video's transcript in three requests on one client. The watch page gives the API
 * key; a JSON post to the player interface gives playability, details and the caption tracks; then
 * the chosen track's URL gives the caption body. fetch_text maps each request's failures to that
 * request's RequestErrors keys. Faults in what the site answered, such as a missing key, no track
 * or no segments, are permanent. Both the page and the parsed player answer are kept to the end
 * because find_chapters reads both.
 */
#include "captions/youtube_fetch.h"

#include "captions/caption_text.h"
#include "captions/caption_track.h"
#include "captions/chapters.h"
#include "core/json_member.h"
#include "captions/timed_text.h"
#include "captions/unsigned_number.h"
#include "captions/video_id.h"
#include "core/keyed_text.h"
#include "core/text.h"
#include "i18n/catalogs.h"

namespace tallowen {
namespace {

constexpr std::string_view ACCEPT_LANGUAGE = "en-US,en;q=0.9";
constexpr std::string_view CONSENT_COOKIE = "CONSENT=YES+cb; SOCS=CAI";
// How much of a caption body that gave no segments the error quotes, in characters.
constexpr std::size_t BODY_HEAD_CHARACTERS = 200;

// The keys one request's failures are reported with.
struct RequestErrors {
    std::string_view no_answer;   // nothing usable came back
    std::string_view unreadable;  // the answer came but its body broke, was too large or made no sense
    std::string_view status;      // the answer's status refused the request...
    std::string_view refused;     // ...and what that means
    bool (*is_refusal)(long status);
};

// Only the watch page counts a 1xx or 3xx status as a refusal. The player and track requests
// refuse only 400–599, so a 304 there goes on to the body checks.
constexpr RequestErrors WATCH_PAGE_ERRORS{
    "err.transcript.watch_page_fetch", "err.transcript.watch_page_read", "err.transcript.watch_page",
    "err.transcript.page_refused", [](long status) { return status < 200 || status > 299; }};
constexpr RequestErrors PLAYER_ERRORS{
    "err.transcript.player_request", "err.transcript.player_unparsable", "err.transcript.player_api",
    "err.transcript.player_refused", [](long status) { return status >= 400 && status <= 599; }};
constexpr RequestErrors TRACK_ERRORS{
    "err.transcript.caption_fetch_failed", "err.transcript.caption_read", "err.transcript.caption_fetch",
    "err.transcript.caption_refused", [](long status) { return status >= 400 && status <= 599; }};

std::string keyed(std::string_view key) { return KeyedText(std::string(key)).to_string(); }

JobError permanent(const KeyedText& text) { return {text.to_string(), true}; }

std::string site_url(std::string_view path_and_query) {
    return "https://" + std::string(VIDEO_SITE_HOST) + std::string(path_and_query);
}

HttpRequest watch_page_request(std::string_view video_id, const HttpLimits& limits) {
    HttpRequest request;
    // The id needs no encoding, because parse_video_id only returns ids made of letters, digits,
    // '-' and '_'.
    request.url = site_url("/watch?v=" + std::string(video_id));
    request.headers = {{"User-Agent", std::string(BROWSER_USER_AGENT)},
                       {"Accept-Language", std::string(ACCEPT_LANGUAGE)},
                       {"Cookie", std::string(CONSENT_COOKIE)}};
    request.limits = limits;
    return request;
}

HttpRequest player_request(std::string_view video_id, std::string_view api_key, const HttpLimits& limits) {
    HttpRequest request;
    request.method = HttpMethod::post;
    // The key is copied from the page as it stood, so it is percent-encoded before it goes into
    // the query.
    request.url = site_url("/youtubei/v1/player?key=" + percent_encode(api_key));
    request.headers = {{"User-Agent", std::string(ANDROID_USER_AGENT)},
                       {"Accept-Language", std::string(ACCEPT_LANGUAGE)},
                       {"Content-Type", "application/json"}};
    request.body = player_request_body(video_id);
    request.limits = limits;
    return request;
}

HttpRequest track_request(std::string url, const HttpLimits& limits) {
    HttpRequest request;
    request.url = std::move(url);
    request.headers = {{"User-Agent", std::string(BROWSER_USER_AGENT)},
                       {"Accept-Language", std::string(ACCEPT_LANGUAGE)}};
    request.limits = limits;
    return request;
}

// Sends one request and answers its body as valid UTF-8, or the error of
// the request's own kind. A refusing status wins over a body that broke
// after it.
std::expected<std::string, JobError> fetch_text(const HttpClient& client, const HttpRequest& request,
                                                const RequestErrors& errors) {
    // A failed send is sorted three ways: a refusing status, a failure after an answer began, or
    // no answer at all.
    auto answer = client.send(request);
    if (!answer) {
        const HttpFailure& failure = answer.error();
        // Status 0 means no status was read. A 404 whose body then broke therefore reports the
        // status, not the broken body.
        if (const long status = failure.status; status != 0 && errors.is_refusal(status))
            return std::unexpected(status_error(keyed(errors.status), status, keyed(errors.refused)));
        // Body and decode failures mean the server did answer, so they take the unreadable key
        // rather than no_answer.
        const bool answered = failure.kind == HttpFailureKind::body || failure.kind == HttpFailureKind::decode;
        return std::unexpected(transport_error(keyed(answered ? errors.unreadable : errors.no_answer), failure));
    }
    if (errors.is_refusal(answer->status))
        return std::unexpected(status_error(keyed(errors.status), answer->status, keyed(errors.refused)));
    // Invalid UTF-8 is repaired, not refused, so a few bad bytes never fail the request.
    if (is_valid_utf8(answer->body)) return std::move(answer->body);
    return repair_utf8(answer->body);
}

bool is_https(std::string_view url) { return ascii_lower(url.substr(0, 8)) == "https://"; }

}  // namespace

// With marker `key="`, the text `key="ab" x` gives "ab". Only the first occurrence of the marker
// is looked at.
std::optional<std::string_view> quoted_value_after(std::string_view text, std::string_view marker) {
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const auto begin = at + marker.size();
    const auto end = text.find('"', begin);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(begin, end - begin);
}

std::string player_request_body(std::string_view video_id) {
    Json body = Json::object();
    // The client fields repeat ANDROID_USER_AGENT and ANDROID_CLIENT_VERSION, so the body agrees
    // with the User-Agent header sent with it.
    body["context"]["client"] = {
        {"androidSdkVersion", 30},
        {"clientName", "ANDROID"},
        {"clientVersion", std::string(ANDROID_CLIENT_VERSION)},
        {"hl", "en"},
        {"userAgent", std::string(ANDROID_USER_AGENT)},
    };
    body["videoId"] = std::string(video_id);
    return dump_compact(body);
}

// A null pointer becomes the permanent no_usable_track error; any other pointer passes through
// unchanged.
std::expected<const Json*, JobError> require_track(const Json* track) {
    if (track == nullptr) return std::unexpected(permanent(KeyedText("err.transcript.no_usable_track")));
    return track;
}

std::expected<std::string, JobError> require_track_url(const std::string* url) {
    if (url == nullptr) return std::unexpected(permanent(KeyedText("err.transcript.track_no_url")));
    return *url;
}

std::expected<Transcript, JobError> fetch_youtube_transcript(std::string_view link, const DirectFetchOptions& options) {
    const auto video_id = parse_video_id(link);
    // Text with no id in any recognised form fails before a request is sent.
    if (!video_id) return std::unexpected(permanent(KeyedText("err.transcript.not_a_link")));
    // One client per call: the cookies the site sets go with this call's later requests only.
    const HttpClient client(options.client);

    auto page = fetch_text(client, watch_page_request(*video_id, options.limits.watch_page), WATCH_PAGE_ERRORS);
    if (!page) return std::unexpected(std::move(page.error()));
    // The view points into *page, which stays alive to the end of the call.
    const auto api_key = quoted_value_after(*page, API_KEY_MARKER);
    if (!api_key) return std::unexpected(permanent(KeyedText("err.transcript.no_api_key")));

    const HttpRequest player_call = player_request(*video_id, *api_key, options.limits.player);
    auto player_text = fetch_text(client, player_call, PLAYER_ERRORS);
    if (!player_text) return std::unexpected(std::move(player_text.error()));
    JsonReadOptions site_json;
    // The site's answer may repeat a member name, and here that does not fail the read.
    site_json.reject_duplicate_keys = false;
    auto player = read_json(*player_text, site_json);
    if (!player) {
        // A body that is not JSON is reported as a decode failure of the player request, with the
        // URL and the parser's message in its description.
        HttpFailure not_json;
        not_json.kind = HttpFailureKind::decode;
        not_json.description = "error decoding response body for url (" + player_call.url + "): " + player.error();
        return std::unexpected(transport_error(keyed(PLAYER_ERRORS.unreadable), not_json));
    }
    player_text->clear();

    const Json* playability = member(*player, "playabilityStatus");
    const std::string* status = string_member(playability, "status");
    // A missing playabilityStatus or status, or any status but "OK", is permanent. A missing
    // status is reported as "?" and a missing reason as empty.
    if (status == nullptr || *status != "OK") {
        const std::string* reason = string_member(playability, "reason");
        return std::unexpected(permanent(KeyedText("err.transcript.not_playable")
                                             .with_arg("status", status != nullptr ? *status : "?")
                                             .with_arg("reason", reason != nullptr ? *reason : "")));
    }

    Transcript transcript;
    transcript.video_id = *video_id;
    const Json* details = member(*player, "videoDetails");
    const std::string* title = string_member(details, "title");
    // Missing details do not fail the fetch: title and channel fall back to translated
    // placeholders.
    transcript.title = title != nullptr ? *title : translate_key("note.untitled");
    const std::string* author = string_member(details, "author");
    transcript.channel = author != nullptr ? *author : translate_key("note.unknown_channel");
    const std::string* length = string_member(details, "lengthSeconds");
    // A missing or non-numeric length, such as "12s", gives 0.
    transcript.length_seconds = length != nullptr ? parse_unsigned(*length).value_or(0) : 0;

    const Json* renderer = member(member(*player, "captions"), "playerCaptionsTracklistRenderer");
    const Json* tracks = member(renderer, "captionTracks");
    // No captions member, or a track list that is not an array, gives no_captions. This is kept
    // apart from a list in which no track is chosen.
    if (tracks == nullptr || !tracks->is_array())
        return std::unexpected(permanent(KeyedText("err.transcript.no_captions")));
    auto track = require_track(choose_caption_track(*renderer));
    if (!track) return std::unexpected(std::move(track.error()));
    const std::string* language = string_member(*track, "languageCode");
    transcript.language = language != nullptr ? *language : "?";
    transcript.auto_generated = is_auto_generated(**track);
    auto track_url = require_track_url(string_member(*track, "baseUrl"));
    if (!track_url) return std::unexpected(std::move(track_url.error()));

    // The URL comes from the site's answer: only https is followed, never a
    // local file or a plain-http service on this machine.
    if (!is_https(*track_url)) {
        // This is reported as a builder failure under the track's no_answer key, since no request
        // is made.
        HttpFailure refused;
        refused.kind = HttpFailureKind::builder;
        refused.description = "builder error for url (" + *track_url + "): caption tracks are fetched over https only";
        return std::unexpected(transport_error(keyed(TRACK_ERRORS.no_answer), refused));
    }
    auto body = fetch_text(client, track_request(std::move(*track_url), options.limits.track), TRACK_ERRORS);
    if (!body) return std::unexpected(std::move(body.error()));

    // A byte order mark is no text: it must not send an XML body to the JSON parser.
    const std::string_view trimmed = trim(skip_byte_order_marks(*body));
    if (trimmed.empty()) return std::unexpected(permanent(KeyedText("err.transcript.caption_empty")));
    // The first non-blank character picks the parser: '<' means timed-text XML, anything else JSON
    // events. Each parser gets the untrimmed body, since both skip a byte order mark themselves.
    if (trimmed.front() == '<') {
        transcript.segments = parse_timedtext_xml(*body);
    } else {
        auto segments = parse_caption_events_json(*body);
        // Only a body that is not one JSON value fails here, and the parser's error becomes
        // permanent.
        if (!segments) return std::unexpected(permanent(segments.error()));
        transcript.segments = std::move(*segments);
    }
    // Both parsers can return no segments without failing, so emptiness is checked once for both.
    // The error quotes the first 200 characters of the body.
    if (transcript.segments.empty())
        return std::unexpected(permanent(KeyedText("err.transcript.zero_segments")
                                             .with_arg("head", first_characters(*body, BODY_HEAD_CHARACTERS))));

    // Chapters are looked up last, from the watch page and the player answer, and nothing in this
    // step fails the fetch.
    transcript.chapters = find_chapters(*page, *player);
    return transcript;
}

}  // namespace tallowen
