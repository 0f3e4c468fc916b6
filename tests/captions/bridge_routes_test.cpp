#include "captions/bridge_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/json.h"

namespace tallowen {

void PrintTo(const BridgeReply& reply, std::ostream* out) { *out << reply.status << " " << reply.body; }

namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;

constexpr std::uint16_t PORT = 47805;
const std::string HOST = "127.0.0.1:47805";
const std::string CODE = "0123456789abcdef01234567";
const std::string BEARER = "Bearer " + CODE;

// A body the route may read, or a read that fails with the text.
struct Body {
    std::expected<std::string, std::string> read;
};

BridgeRequest request(std::string method, std::string target, std::vector<HttpHeader> headers,
                      std::optional<Body> body = std::nullopt, int* reads = nullptr) {
    BridgeRequest built{std::move(method), std::move(target), std::move(headers), {}, {}};
    if (body)
        built.read_body = [read = body->read, reads] {
            if (reads) ++*reads;
            return read;
        };
    return built;
}

// Host and pairing code, then any more headers.
std::vector<HttpHeader> paired(std::vector<HttpHeader> more = {}) {
    std::vector<HttpHeader> headers = {{"Host", HOST}, {"Authorization", BEARER}};
    headers.insert(headers.end(), more.begin(), more.end());
    return headers;
}

std::string link_body(std::string url, std::string mode = "captions") {
    return dump_compact(Json{{"url", std::move(url)}, {"mode", std::move(mode)}});
}

std::string refusal(std::string message, std::string reason = "bad_link") {
    return refusal_json({std::move(message), std::move(reason), 0});
}

class BridgeRoutes : public ::testing::Test {
protected:
    BridgeRoutes() {
        bridge.restore_pairing_code(CODE);
        bridge.set_link_handler([this](const std::string& link, Mode mode) -> std::optional<LinkRefusal> {
            handed.emplace_back(link, mode);
            if (link.ends_with("refuse")) return LinkRefusal{"choose a model first", "no_model", 409};
            return std::nullopt;
        });
    }

    BridgeReply route(const BridgeRequest& request) { return route_bridge_request(bridge, request); }

    Bridge bridge{PORT, {.poll_hold = 50ms, .connected_window = 1s, .answer_timeout = 1s}};
    std::vector<std::pair<std::string, Mode>> handed;
};

TEST_F(BridgeRoutes, AnswerEachRouteAndEveryFailureWithItsStatusAndBody) {
    const std::string status_body = status_json(bridge.snapshot());
    const std::string long_link = "https://youtu.be/" + std::string(2048 - 17, 'a');
    struct Case {
        std::string name;
        BridgeRequest request;
        BridgeReply reply;
    } cases[] = {
        {"greeting without a code", request("GET", "/hello", {{"Host", HOST}}), {200, std::string(GREETING_BODY)}},
        {"greeting with a query", request("GET", "/hello?v=1", {{"Host", HOST}}), {200, std::string(GREETING_BODY)}},
        {"greeting to localhost", request("GET", "/hello", {{"host", "LocalHost:47805"}}),
         {200, std::string(GREETING_BODY)}},
        {"status", request("GET", "/status", paired()), {200, status_body}},
        {"status with a query", request("GET", "/status?x=1", paired()), {200, status_body}},
        {"unknown path without the code", request("GET", "/nothing", {{"Host", HOST}}), {401, std::string(BAD_CODE_BODY)}},
        {"unknown path with the code", request("GET", "/nothing", paired()), {404, std::string(NO_ENDPOINT_BODY)}},
        {"a path compared exactly", request("GET", "/Status", paired()), {404, std::string(NO_ENDPOINT_BODY)}},
        {"OPTIONS without the code", request("OPTIONS", "/link", {{"Host", HOST}}), {401, std::string(BAD_CODE_BODY)}},
        {"OPTIONS with the code", request("OPTIONS", "/link", paired()), {404, std::string(NO_ENDPOINT_BODY)}},
        {"POST to a GET route", request("POST", "/status", paired(), Body{"{}"}), {404, std::string(NO_ENDPOINT_BODY)}},
        {"an unknown method without the code", request("FOO", "/status", {{"Host", HOST}}), {401, std::string(BAD_CODE_BODY)}},
        {"an unknown method with the code", request("FOO", "/status", paired()), {404, std::string(NO_ENDPOINT_BODY)}},
        {"a lower-case method", request("get", "/hello", {{"Host", HOST}}), {401, std::string(BAD_CODE_BODY)}},
        {"PUT to a POST route", request("PUT", "/result", paired(), Body{"{}"}), {404, std::string(NO_ENDPOINT_BODY)}},
        // The Host check.
        {"a foreign host", request("GET", "/hello", {{"Host", "evil.example:47805"}}), {403, std::string(BAD_HOST_BODY)}},
        {"a rebinding name", request("GET", "/status", {{"Host", "127.0.0.1.nip.io:47805"}, {"Authorization", BEARER}}),
         {403, std::string(BAD_HOST_BODY)}},
        {"another port", request("GET", "/hello", {{"Host", "127.0.0.1:47806"}}), {403, std::string(BAD_HOST_BODY)}},
        {"no port", request("GET", "/hello", {{"Host", "127.0.0.1"}}), {403, std::string(BAD_HOST_BODY)}},
        {"no host", request("GET", "/hello", {}), {403, std::string(BAD_HOST_BODY)}},
        {"two hosts", request("GET", "/hello", {{"Host", HOST}, {"Host", "evil.example"}}),
         {403, std::string(BAD_HOST_BODY)}},
        // Pairing variants.
        {"no code", request("GET", "/status", {{"Host", HOST}}), {401, std::string(BAD_CODE_BODY)}},
        {"a lower-case header name", request("GET", "/status", {{"Host", HOST}, {"authorization", BEARER}}),
         {200, status_body}},
        {"a lower-case scheme", request("GET", "/status", {{"Host", HOST}, {"Authorization", "bearer " + CODE}}),
         {401, std::string(BAD_CODE_BODY)}},
        {"spaces around the value", request("GET", "/status", {{"Host", HOST}, {"Authorization", "  " + BEARER + " "}}),
         {200, status_body}},
        {"two spaces after Bearer", request("GET", "/status", {{"Host", HOST}, {"Authorization", "Bearer  " + CODE}}),
         {401, std::string(BAD_CODE_BODY)}},
        {"the code alone", request("GET", "/status", {{"Host", HOST}, {"Authorization", CODE}}),
         {401, std::string(BAD_CODE_BODY)}},
        {"a code in capitals", request("GET", "/status", {{"Host", HOST}, {"Authorization", "Bearer 0123456789ABCDEF01234567"}}),
         {401, std::string(BAD_CODE_BODY)}},
        {"a code one short", request("GET", "/status", {{"Host", HOST}, {"Authorization", BEARER.substr(0, 30)}}),
         {401, std::string(BAD_CODE_BODY)}},
        {"the right one second", request("GET", "/status", {{"Host", HOST}, {"Authorization", "Bearer x"}, {"Authorization", BEARER}}),
         {200, status_body}},
        // Links.
        {"a captions link", request("POST", "/link", paired(), Body{link_body("https://youtu.be/dQw4w9WgXcQ")}),
         {202, std::string(ACCEPTED_BODY)}},
        {"a link of 2048 bytes", request("POST", "/link", paired(), Body{link_body(long_link)}),
         {202, std::string(ACCEPTED_BODY)}},
        {"a link of 2049 bytes", request("POST", "/link", paired(), Body{link_body(long_link + "a")}),
         {400, refusal("the link is too long")}},
        {"an empty link", request("POST", "/link", paired(), Body{link_body(" \t ")}), {400, refusal("no link was sent")}},
        {"another scheme", request("POST", "/link", paired(), Body{link_body("ftp://youtu.be/dQw4w9WgXcQ")}),
         {400, refusal("only a web link (https://...) can be sent")}},
        {"a bare video id", request("POST", "/link", paired(), Body{link_body("dQw4w9WgXcQ")}),
         {400, refusal("only a web link (https://...) can be sent")}},
        {"a link holding NUL", request("POST", "/link", paired(), Body{link_body(std::string("https://youtu.be/dQw4w9WgXcQ\0x", 30))}),
         {400, refusal("the link holds a control character")}},
        {"a link holding ESC", request("POST", "/link", paired(), Body{link_body("https://youtu.be/\x1b[2JdQw4w9WgXcQ")}),
         {400, refusal("the link holds a control character")}},
        {"a link holding a tab", request("POST", "/link", paired(), Body{link_body("https://youtu.be/dQw4w9WgXcQ\tx")}),
         {400, refusal("the link holds a control character")}},
        {"a link holding DEL", request("POST", "/link", paired(), Body{link_body("https://youtu.be/dQw4w9WgXcQ\x7f")}),
         {400, refusal("the link holds a control character")}},
        {"a link holding a C1 control", request("POST", "/link", paired(), Body{link_body("https://youtu.be/\xc2\x9b" "dQw4w9WgXcQ")}),
         {400, refusal("the link holds a control character")}},
        {"refused by the handler", request("POST", "/link", paired(), Body{link_body("https://x/refuse", "distill")}),
         {409, refusal("choose a model first", "no_model")}},
        {"an unreadable link body", request("POST", "/link", paired(), Body{std::unexpected("it broke off")}),
         {400, refusal("unreadable body: it broke off")}},
        {"a link with no body", request("POST", "/link", paired()),
         {400, refusal("link is not valid JSON: EOF while parsing a value at line 1 column 1")}},
        // Results.
        {"a result for a job never issued", request("POST", "/result", paired(), Body{R"({"job_id":"j99","ok":false})"}),
         {400, error_json("no one is waiting for job j99 - it timed out or never existed")}},
        {"a result followed by more", request("POST", "/result", paired(), Body{R"({"job_id":"j1","ok":false} {})"}),
         {400, error_json("result is not valid JSON: trailing characters at line 1 column 28")}},
        {"a repeated key", request("POST", "/result", paired(), Body{R"({"job_id":"j1","ok":true,"ok":false})"}),
         {400, error_json("result is not valid JSON: duplicate field `ok` at line 1 column 26")}},
        {"an unreadable result body", request("POST", "/result", paired(), Body{std::unexpected("it broke off")}),
         {400, error_json("unreadable body: it broke off")}},
    };
    for (const auto& c : cases) EXPECT_EQ(route(c.request), c.reply) << c.name;
    EXPECT_EQ(handed, (std::vector<std::pair<std::string, Mode>>{{"https://youtu.be/dQw4w9WgXcQ", Mode::captions},
                                                                 {long_link, Mode::captions},
                                                                 {"https://x/refuse", Mode::distill}}));
}

TEST_F(BridgeRoutes, HandTheTrimmedLinkWithItsCapitalsKept) {
    const auto reply = route(request("POST", "/link", paired(), Body{link_body("  HTTPS://YouTu.be/dQw4w9WgXcQ \n", "distill")}));
    EXPECT_EQ(reply.status, 202);
    EXPECT_EQ(handed, (std::vector<std::pair<std::string, Mode>>{{"HTTPS://YouTu.be/dQw4w9WgXcQ", Mode::distill}}));
}

TEST_F(BridgeRoutes, RefuseMalformedLinksWithTheReadersMessage) {
    const auto capital = route(request("POST", "/link", paired(), Body{link_body("https://youtu.be/x", "Distill")}));
    EXPECT_EQ(capital.status, 400);
    EXPECT_THAT(capital.body,
                StartsWith(R"({"error":"link is not valid JSON: unknown variant `Distill`, expected `captions` or `distill` at line 1 column )"));
    EXPECT_THAT(capital.body, ::testing::EndsWith(R"(","reason":"bad_link"})"));

    const std::string deep = R"({"url":"https://youtu.be/x","mode":"captions","x":)" + std::string(500, '[') +
                             std::string(500, ']') + "}";
    const auto nested = route(request("POST", "/link", paired(), Body{deep}));
    EXPECT_EQ(nested.status, 400);
    EXPECT_THAT(nested.body, StartsWith(R"({"error":"link is not valid JSON: recursion limit exceeded at line 1)"));

    const auto twice = route(request("POST", "/link", paired(),
                                     Body{R"({"url":"https://a/","url":"https://b/","mode":"captions"})"}));
    EXPECT_EQ(twice.status, 400);
    EXPECT_THAT(twice.body, StartsWith(R"({"error":"link is not valid JSON: duplicate field `url`)"));
    EXPECT_TRUE(handed.empty());
}

TEST_F(BridgeRoutes, RefuseLinksBeforeStartUpHasInstalledTheHandler) {
    Bridge starting(PORT);
    starting.restore_pairing_code(CODE);
    const auto reply = route_bridge_request(
        starting, request("POST", "/link", paired(), Body{link_body("https://youtu.be/dQw4w9WgXcQ")}));
    EXPECT_EQ(reply, (BridgeReply{503, refusal("Tallowen is still starting; try again", "starting")}));
}

TEST_F(BridgeRoutes, ReadNoBodyBeforeTheHostAndThePairingCodeAreChecked) {
    int reads = 0;
    const std::string body = link_body("https://youtu.be/dQw4w9WgXcQ");
    EXPECT_EQ(route(request("POST", "/link", {{"Host", HOST}}, Body{body}, &reads)).status, 401);
    EXPECT_EQ(route(request("POST", "/link", {{"Host", "evil.example"}, {"Authorization", BEARER}}, Body{body}, &reads)).status,
              403);
    EXPECT_EQ(route(request("POST", "/elsewhere", paired(), Body{body}, &reads)).status, 404);
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(route(request("POST", "/link", paired(), Body{body}, &reads)).status, 202);
    EXPECT_EQ(reads, 1);
}

TEST_F(BridgeRoutes, AnswerAPollThatGotNoJobWithAnEmpty204) {
    EXPECT_EQ(route(request("GET", "/job", paired())), (BridgeReply{204, ""}));
    EXPECT_TRUE(bridge.is_extension_connected());
}

TEST_F(BridgeRoutes, HandAJobToAPollAndTakeItsResult) {
    auto fetch = std::async(std::launch::async, [this] { return bridge.fetch_via_extension("dQw4w9WgXcQ", "https://youtu.be/dQw4w9WgXcQ"); });
    BridgeReply job;
    do job = route(request("GET", "/job", paired()));
    while (job.status == 204);
    EXPECT_EQ(job, (BridgeReply{200, R"({"job_id":"j1","video_id":"dQw4w9WgXcQ","url":"https://youtu.be/dQw4w9WgXcQ"})"}));

    const std::string result = R"({"job_id":"j1","ok":true,"transcript":{"video_id":"other","title":"T","channel":"C",)"
                               R"("length_seconds":9,"language":"en","auto_generated":false,"segments":[[0,"hi"]]}})";
    EXPECT_EQ(route(request("POST", "/result", paired(), Body{result})), (BridgeReply{200, std::string(ACCEPTED_BODY)}));
    auto transcript = fetch.get();
    ASSERT_TRUE(transcript) << transcript.error();
    EXPECT_EQ(transcript->video_id, "dQw4w9WgXcQ");
    EXPECT_EQ(transcript->segments, (std::vector<Segment>{{0, "hi"}}));
}

}  // namespace
}  // namespace tallowen
