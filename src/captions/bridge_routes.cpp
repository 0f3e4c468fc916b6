/*
 * Maps each bridge request to a reply. refusal_on_head checks the Host and the pairing code before
 * any body is read, and route_bridge_request then dispatches by method and path to the greeting,
 * status, long poll, link and result handlers. A link body is parsed and checked here before the
 * bridge's link handler sees it, while a result body is parsed and handed to the bridge to accept.
 * Every reply is a status and a JSON body.
 */
#include "captions/bridge_routes.h"

#include "core/text.h"

namespace tallowen {
namespace {

// Header names are compared without regard to case; `name` must already be in lower case.
bool is_header(const HttpHeader& header, std::string_view name) { return ascii_lower(header.name) == name; }

// Takes as long for every text of the same length, wherever they differ, so
// the time of a refusal tells nothing about the code.
bool same_in_constant_time(std::string_view a, std::string_view b) {
    // A difference in length returns at once; only texts of equal length are compared byte by
    // byte.
    if (a.size() != b.size()) return false;
    // The volatile accumulator keeps the loop from ending at the first differing byte, so every
    // byte is OR-ed in.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

bool is_web_link(std::string_view link) {
    const std::string head = ascii_lower(link.substr(0, 8));
    return head.starts_with("https://") || head.starts_with("http://");
}

std::expected<std::string, std::string> body_of(const BridgeRequest& request) {
    // A request with no body reader reads as an empty body rather than as a failed read.
    if (!request.read_body) return std::string();
    return request.read_body();
}

BridgeReply refusal_reply(const LinkRefusal& refusal) { return {refusal.reply_status, refusal_json(refusal)}; }

BridgeReply post_link(Bridge& bridge, const BridgeRequest& request) {
    auto body = body_of(request);
    // A failed read is refused as a bad link with status 400, like a link that fails its checks.
    if (!body) return refusal_reply({"unreadable body: " + body.error(), "bad_link", 400});
    if (auto refusal = handle_sent_link(bridge, *body)) return refusal_reply(*refusal);
    return {202, std::string(ACCEPTED_BODY)};
}

BridgeReply post_result(Bridge& bridge, const BridgeRequest& request) {
    auto body = body_of(request);
    if (!body) return {400, error_json("unreadable body: " + body.error())};
    auto result = parse_job_result(*body);
    if (!result) return {400, error_json("result is not valid JSON: " + result.error())};
    // Whatever the bridge refuses is answered with 400 and its own message.
    if (auto accepted = bridge.accept_job_result(*result); !accepted) return {400, error_json(accepted.error())};
    return {200, std::string(ACCEPTED_BODY)};
}

BridgeReply poll(Bridge& bridge, const BridgeRequest& request) {
    // When the wait yields no job, the reply is 204 with an empty body.
    if (auto job = bridge.wait_for_job(request.client_gone)) return {200, job_json(*job)};
    return {204, ""};
}

enum class Route { none, hello, status, job, link, result };

// Method and path compared exactly; a query after the path is ignored.
Route route_of(const BridgeRequest& request) {
    const std::string_view target = request.target;
    // find returns npos when there is no '?', and substr then keeps the whole target.
    // "/status?x=1" routes as "/status".
    const std::string_view path = target.substr(0, target.find('?'));
    const std::string_view method = request.method;
    if (method == "GET" && path == "/hello") return Route::hello;
    if (method == "GET" && path == "/status") return Route::status;
    if (method == "GET" && path == "/job") return Route::job;
    if (method == "POST" && path == "/link") return Route::link;
    if (method == "POST" && path == "/result") return Route::result;
    return Route::none;
}

}  // namespace

bool is_loopback_host(const BridgeRequest& request, std::uint16_t port) {
    const std::string* host = nullptr;
    for (const HttpHeader& header : request.headers) {
        if (!is_header(header, "host")) continue;
        // A second Host header refuses the request, whatever either header says.
        if (host) return false;
        host = &header.value;
    }
    if (!host) return false;
    const std::string named = ascii_lower(*host);
    const std::string suffix = ":" + std::to_string(port);
    // The whole value is compared after lowering, so "LOCALHOST:8080" matches port 8080. A Host
    // without a port, or with another port, does not match.
    return named == "127.0.0.1" + suffix || named == "localhost" + suffix;
}

bool is_paired(const BridgeRequest& request, std::string_view pairing_code) {
    const std::string expected = "Bearer " + std::string(pairing_code);
    bool paired = false;
    // The loop never stops at a match, so every Authorization header is compared.
    for (const HttpHeader& header : request.headers)
        if (is_header(header, "authorization") && same_in_constant_time(trim(header.value), expected)) paired = true;
    return paired;
}

std::expected<SentLink, LinkRefusal> check_sent_link(std::string_view body) {
    auto refused = [](std::string message) { return std::unexpected(LinkRefusal{std::move(message), "bad_link", 400}); };
    auto link = parse_sent_link(body);
    if (!link) return refused("link is not valid JSON: " + link.error());
    // The trimmed link is both what is checked and what is kept.
    const std::string_view url = trim(link->url);
    if (url.empty()) return refused("no link was sent");
    // The checks run in order and the first one that fails names the refusal: a 3000-byte link is
    // refused as too long even if it holds a control character.
    if (url.size() > MAX_SENT_LINK_BYTES) return refused("the link is too long");
    if (has_control_character(url)) return refused("the link holds a control character");
    if (!is_web_link(url)) return refused("only a web link (https://...) can be sent");
    return SentLink{std::string(url), link->mode};
}

std::optional<LinkRefusal> handle_sent_link(Bridge& bridge, std::string_view body) {
    auto link = check_sent_link(body);
    if (!link) return link.error();
    return bridge.hand_over_link(link->url, link->mode);
}

std::optional<BridgeReply> refusal_on_head(const Bridge& bridge, const BridgeRequest& request) {
    if (!is_loopback_host(request, bridge.port())) return BridgeReply{403, std::string(BAD_HOST_BODY)};
    const Route route = route_of(request);
    // The greeting needs a loopback Host but no pairing code. Every other route, and any unknown
    // path, needs the code, so an unpaired client gets 401 rather than 404.
    if (route == Route::hello) return std::nullopt;
    if (!is_paired(request, bridge.pairing_code())) return BridgeReply{401, std::string(BAD_CODE_BODY)};
    if (route == Route::none) return BridgeReply{404, std::string(NO_ENDPOINT_BODY)};
    return std::nullopt;
}

BridgeReply route_bridge_request(Bridge& bridge, const BridgeRequest& request) {
    if (auto refused = refusal_on_head(bridge, request)) return *refused;
    // The route is worked out again after the head check. Route::none is always refused by that
    // check, and the 404 after the switch covers it too.
    switch (route_of(request)) {
        case Route::hello: return {200, std::string(GREETING_BODY)};
        case Route::status: return {200, status_json(bridge.snapshot())};
        case Route::job: return poll(bridge, request);
        case Route::link: return post_link(bridge, request);
        case Route::result: return post_result(bridge, request);
        case Route::none: break;
    }
    return {404, std::string(NO_ENDPOINT_BODY)};
}

}  // namespace tallowen
