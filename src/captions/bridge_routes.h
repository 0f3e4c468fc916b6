#pragma once
// The bridge's routes as one function from a request to its reply, with no
// server library in it: the server (bridge_server.h) turns what arrives into
// a BridgeRequest and sends back the BridgeReply, and tests walk the routes
// as a table without a socket.
//
//   GET  /hello    greeting; the only route without the pairing code
//   GET  /status   the bridge's status
//   GET  /job      long poll: the next caption job, or 204 when none came
//   POST /link     a link the user sent from the browser, for the queue
//   POST /result   the extension's answer to a job
//
// Every request must name this computer's loopback address and the bridge's
// port as its Host, so that a web page cannot reach the bridge through a name
// that resolves to 127.0.0.1 (DNS rebinding); and no reply carries a
// cross-origin header, so a page's script can never send the pairing header.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captions/bridge.h"
#include "captions/bridge_records.h"
#include "core/http.h"

namespace tallowen {

// Bodies are read up to this many bytes after any decoding; the rest is not read.
inline constexpr std::size_t MAX_BRIDGE_BODY_BYTES = 8 * 1024 * 1024;
// The longest link the extension may send, after trimming.
inline constexpr std::size_t MAX_SENT_LINK_BYTES = 2048;

inline constexpr std::string_view GREETING_BODY = R"({"app":"tallowen","protocol":1})";
inline constexpr std::string_view ACCEPTED_BODY = R"({"accepted":true})";
inline constexpr std::string_view BAD_CODE_BODY = R"({"error":"bad or missing pairing code"})";
inline constexpr std::string_view NO_ENDPOINT_BODY = R"({"error":"no such endpoint"})";
inline constexpr std::string_view BAD_HOST_BODY = R"({"error":"bad host"})";

// Reads the request's body when a route needs it: the bytes (cut at
// MAX_BRIDGE_BODY_BYTES), or the text of the read's failure.
using BodyReader = std::function<std::expected<std::string, std::string>()>;

struct BridgeRequest {
    std::string method;
    std::string target;  // path and query, as sent
    std::vector<HttpHeader> headers;
    BodyReader read_body;  // unset: the request has no body
    ClientGone client_gone;  // unset: the client is taken to stay
};

// Every reply is JSON (an empty body for 204).
struct BridgeReply {
    int status = 200;
    std::string body;

    bool operator==(const BridgeReply&) const = default;
};

// Blocks for the length of a long poll on GET /job, and while the link
// handler runs on POST /link.
[[nodiscard]] BridgeReply route_bridge_request(Bridge& bridge, const BridgeRequest& request);

// The refusal a request gets from its method, target and headers alone: a
// foreign Host (403), no pairing code (401), a method and path that name no
// route (404). None: its route may read the body. The server asks this
// before it invites a body with 100 Continue.
[[nodiscard]] std::optional<BridgeReply> refusal_on_head(const Bridge& bridge, const BridgeRequest& request);

// Exactly one Host header, "127.0.0.1:<port>" or "localhost:<port>".
[[nodiscard]] bool is_loopback_host(const BridgeRequest& request, std::uint16_t port);
// Some Authorization header (name in any case) whose value, trimmed, is
// "Bearer " and the code; compared in constant time.
[[nodiscard]] bool is_paired(const BridgeRequest& request, std::string_view pairing_code);
// The trimmed web link and its mode, or why it is refused ("bad_link", 400).
[[nodiscard]] std::expected<SentLink, LinkRefusal> check_sent_link(std::string_view body);
// Checks the link and hands it to the bridge's link handler; none: taken.
[[nodiscard]] std::optional<LinkRefusal> handle_sent_link(Bridge& bridge, std::string_view body);

}  // namespace tallowen
