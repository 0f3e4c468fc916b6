#include "captions/bridge_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "captions/bridge_routes.h"
#include "captions/fetch_transcript.h"
#include "core/keyed_text.h"
#include "support/fake_extension.h"
#include "support/fake_video_site.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::FakeExtension;
using testing::FakeVideoSite;
using testing::HandDrivenClient;
using testing::eventually;

const std::string LINK = "https://www.youtube.com/watch?v=" + std::string(FakeVideoSite::VIDEO_ID);
const std::string TRANSCRIPT_JSON =
    R"({"video_id":"whatever","title":"From the browser","channel":"C","length_seconds":30,"language":"en",)"
    R"("auto_generated":false,"segments":[[0,"seen  in"],[900,"the browser"]]})";

std::string keyed(const char* key) { return KeyedText(key).to_string(); }

BridgeServerOptions options(BridgeTimings timings = testing::quick_timings()) {
    BridgeServerOptions chosen;
    chosen.ports = testing::free_bridge_ports();
    chosen.timings = timings;
    chosen.request_read_limit = 1s;
    chosen.linger = 200ms;
    return chosen;
}

DirectFetchOptions direct_to(const FakeVideoSite& site) {
    DirectFetchOptions direct;
    direct.client = site.client_options();
    for (HttpLimits* each : {&direct.limits.watch_page, &direct.limits.player, &direct.limits.track}) {
        each->connect = 10s;
        each->stall = 10s;
        each->overall = 30s;
    }
    return direct;
}

void wait_until_connected(const Bridge& bridge) {
    for (int i = 0; i < 6000 && !bridge.is_extension_connected(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(bridge.is_extension_connected());
}

// Records the links the server hands over.
struct LinkLog {
    std::mutex mutex;
    std::vector<std::string> links;

    LinkHandler handler() {
        return [this](const std::string& link, Mode) -> std::optional<LinkRefusal> {
            std::lock_guard lock(mutex);
            links.push_back(link);
            return std::nullopt;
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return links.size();
    }
};

std::string header_block(std::string_view reply) { return std::string(reply.substr(0, reply.find("\r\n\r\n"))); }

std::string body_of(std::string_view reply) {
    const auto at = reply.find("\r\n\r\n");
    return at == std::string_view::npos ? "" : std::string(reply.substr(at + 4));
}

// Every wait of the server far longer than any test, so that what the test
// holds stays held until it lets go.
BridgeServerOptions patient_options() {
    BridgeServerOptions chosen = options({.poll_hold = 60s, .connected_window = 120s, .answer_timeout = 120s});
    chosen.request_read_limit = 60s;
    chosen.head_read_limit = 60s;
    chosen.linger = 60s;
    return chosen;
}

// A poll held on the server's one worker, so that whatever comes next waits.
std::unique_ptr<HandDrivenClient> hold_the_only_worker(const BridgeServer& server) {
    auto poll = std::make_unique<HandDrivenClient>(server.port());
    poll->send(testing::raw_request("GET", "/job", server.port(),
                                    {{"Authorization", "Bearer " + server.bridge()->pairing_code()}}));
    EXPECT_TRUE(eventually([&] { return server.bridge()->held_polls() == 1; }));
    return poll;
}

TEST(BridgeServer, GreetsHandsACaptionJobToTheExtensionAndTakesItsAnswer) {
    auto server = BridgeServer::start(options());
    ASSERT_TRUE(server);
    const auto& bridge = server->bridge();
    FakeExtension extension(server->port(), bridge->pairing_code());

    auto greeting = extension.greet();
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->status, 200);
    EXPECT_EQ(greeting->body, GREETING_BODY);
    EXPECT_EQ(greeting->get_header_value("Content-Type"), "application/json");

    extension.answer_jobs([](const Json& job) {
        EXPECT_EQ(job.at("video_id"), FakeVideoSite::VIDEO_ID);
        EXPECT_EQ(job.at("url"), LINK);
        return testing::transcript_result(job, TRANSCRIPT_JSON);
    });
    wait_until_connected(*bridge);

    // The direct path would fail: nothing listens for it.
    testing::UnusedPort refused;
    auto fetched = fetch_transcript(LINK, bridge, {.client = testing::refused_client_options(refused), .limits = {}});
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(fetched->fetched_by, keyed("fetch.by_extension"));
    EXPECT_FALSE(fetched->fell_back);
    EXPECT_EQ(fetched->transcript.video_id, FakeVideoSite::VIDEO_ID);
    EXPECT_EQ(fetched->transcript.title, "From the browser");
    EXPECT_EQ(fetched->transcript.segments, (std::vector<Segment>{{0, "seen in"}, {900, "the browser"}}));
    EXPECT_EQ(extension.jobs_taken(), 1);

    auto status = extension.status();
    ASSERT_TRUE(status);
    auto snapshot = read_json(status->body);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*snapshot)["port"], server->port());
    EXPECT_EQ((*snapshot)["extension_connected"], true);
}

TEST(BridgeServer, AnExtensionErrorOrSilenceFallsBackToTheDirectFetch) {
    FakeVideoSite site;
    site.start();
    BridgeTimings timings = testing::quick_timings();
    timings.answer_timeout = 500ms;
    auto server = BridgeServer::start(options(timings));
    ASSERT_TRUE(server);
    const auto& bridge = server->bridge();

    struct Case {
        std::string answer;  // what the extension posts; empty: nothing
        std::string reason;
        std::string line;  // on standard error
    } cases[] = {
        {"blocked by the site", "blocked by the site", "tallowen: extension fetch failed, falling back: blocked by the site\n"},
        {"", keyed("err.bridge.no_answer"),
         "tallowen: extension fetch failed, falling back: the browser extension did not answer in time\n"},
    };
    for (const auto& c : cases) {
        FakeExtension extension(server->port(), bridge->pairing_code());
        extension.answer_jobs([&](const Json& job) { return c.answer.empty() ? "" : testing::error_result(job, c.answer); });
        wait_until_connected(*bridge);

        ::testing::internal::CaptureStderr();
        auto fetched = fetch_transcript(LINK, bridge, direct_to(site));
        const std::string printed = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(fetched) << fetched.error().message;
        EXPECT_EQ(fetched->fetched_by, fetched_by_text(c.reason));
        EXPECT_TRUE(fetched->fell_back);
        EXPECT_EQ(fetched->transcript.title, "A fake video");
        EXPECT_EQ(printed, c.line);
        EXPECT_EQ(extension.jobs_taken(), 1);
    }
}

TEST(BridgeServer, WhenBothPathsFailTheDirectErrorIsTheAnswer) {
    FakeVideoSite site;
    site.player.status = 503;
    site.start();
    auto server = BridgeServer::start(options());
    ASSERT_TRUE(server);
    FakeExtension extension(server->port(), server->bridge()->pairing_code());
    extension.answer_jobs([](const Json& job) { return testing::error_result(job, "no"); });
    wait_until_connected(*server->bridge());

    ::testing::internal::CaptureStderr();
    auto failed = fetch_transcript(LINK, server->bridge(), direct_to(site));
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().permanent);
    EXPECT_THAT(failed.error().message, HasSubstr("err.status"));
    EXPECT_THAT(failed.error().message, ::testing::Not(HasSubstr("\"no\"")));
}

TEST(BridgeServer, WithoutARecentPollOrAVideoIdOnlyTheDirectFetchRuns) {
    FakeVideoSite site;
    site.start();
    auto server = BridgeServer::start(options());
    ASSERT_TRUE(server);

    // No extension has polled.
    auto direct = fetch_transcript(LINK, server->bridge(), direct_to(site));
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->fetched_by, keyed("fetch.direct"));
    EXPECT_FALSE(direct->fell_back);

    FakeExtension extension(server->port(), server->bridge()->pairing_code());
    extension.answer_jobs([](const Json& job) { return testing::error_result(job, "should not be asked"); });
    wait_until_connected(*server->bridge());
    auto not_a_link = fetch_transcript("https://example.com/no-video-here", server->bridge(), direct_to(site));
    ASSERT_FALSE(not_a_link);
    EXPECT_EQ(not_a_link.error(), (JobError{keyed("err.transcript.not_a_link"), true}));
    EXPECT_EQ(extension.jobs_taken(), 0);
}

TEST(BridgeServer, RefusesHostileRequestsAndChangesNothing) {
    auto server = BridgeServer::start(options());
    ASSERT_TRUE(server);
    const std::uint16_t port = server->port();
    const std::string code = server->bridge()->pairing_code();
    LinkLog log;
    server->bridge()->set_link_handler(log.handler());
    const std::vector<std::pair<std::string, std::string>> auth = {{"Authorization", "Bearer " + code}};
    auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
        more.insert(more.begin(), auth.begin(), auth.end());
        return more;
    };
    const std::string link_start = R"({"url":"https://youtu.be/dQw4w9WgXcQ","mode":"captions","pad":")";

    struct Case {
        std::string name;
        std::string request;
        int status;
        std::string body_start;
    } cases[] = {
        {"no pairing code", testing::raw_request("POST", "/link", port, {}, link_start + "\"}"), 401,
         std::string(BAD_CODE_BODY)},
        {"a wrong pairing code",
         testing::raw_request("POST", "/link", port, {{"Authorization", "Bearer 000000000000000000000000"}},
                              link_start + "\"}"),
         401, std::string(BAD_CODE_BODY)},
        {"a foreign Host", testing::raw_request("POST", "/link", port, with({{"Host", "attacker.example:" + std::to_string(port)}}),
                                                link_start + "\"}"),
         403, std::string(BAD_HOST_BODY)},
        {"a body of 9 MiB", testing::raw_request("POST", "/link", port, auth, link_start + std::string(9 << 20, 'a') + "\"}"),
         400, R"({"error":"link is not valid JSON: EOF while parsing a string)"},
        {"a gzip body inflating past 8 MiB",
         testing::raw_request("POST", "/link", port, with({{"Content-Encoding", "gzip"}}),
                              testing::gzip(link_start + std::string(64 << 20, 'a') + "\"}")),
         400, R"({"error":"link is not valid JSON: EOF while parsing a string)"},
        {"a chunked body past 8 MiB",
         [&] {
             std::string request = "POST /link HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                   "\r\nAuthorization: Bearer " + code + "\r\nTransfer-Encoding: chunked\r\n\r\n";
             const std::string chunk(1 << 20, 'a');
             char size[16];
             std::snprintf(size, sizeof size, "%zx", link_start.size());
             request += size + ("\r\n" + link_start + "\r\n");
             for (int i = 0; i < 9; ++i) request += "100000\r\n" + chunk + "\r\n";
             return request + "0\r\n\r\n";
         }(),
         400, R"({"error":"link is not valid JSON: EOF while parsing a string)"},
        {"deep JSON",
         testing::raw_request("POST", "/link", port, auth,
                              R"({"url":"https://youtu.be/dQw4w9WgXcQ","mode":"captions","x":)" + std::string(100000, '[') +
                                  std::string(100000, ']') + "}"),
         400, R"({"error":"link is not valid JSON: recursion limit exceeded)"},
        {"a duplicate key",
         testing::raw_request("POST", "/link", port, auth,
                              R"({"url":"https://youtu.be/dQw4w9WgXcQ","mode":"captions","mode":"distill"})"),
         400, R"({"error":"link is not valid JSON: duplicate field `mode`)"},
        {"a result for an unknown job",
         testing::raw_request("POST", "/result", port, auth, R"({"job_id":"j1","ok":true})"), 400,
         R"({"error":"no one is waiting for job j1 - it timed out or never existed"})"},
        {"a multipart body",
         testing::raw_request("POST", "/link", port, with({{"Content-Type", "multipart/form-data; boundary=x"}}),
                              "--x\r\n\r\n{}\r\n--x--\r\n"),
         400, R"({"error":"unreadable body: multipart bodies are not taken")"},
    };
    const BridgeStatus before = server->bridge()->snapshot();
    for (const auto& c : cases) {
        const std::string reply = testing::raw_exchange(port, c.request);
        EXPECT_EQ(testing::reply_status(reply), c.status) << c.name << "\n" << header_block(reply);
        const auto body_at = reply.find("\r\n\r\n");
        ASSERT_NE(body_at, std::string::npos) << c.name;
        EXPECT_THAT(reply.substr(body_at + 4), StartsWith(c.body_start)) << c.name;
    }
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(server->bridge()->snapshot(), before);

    // The server still serves, and takes a link sent the right way, gzip included.
    const std::string good = R"({"url":"https://youtu.be/dQw4w9WgXcQ","mode":"captions"})";
    EXPECT_EQ(testing::reply_status(testing::raw_exchange(
                  port, testing::raw_request("POST", "/link", port, with({{"Content-Encoding", "gzip"}}), testing::gzip(good)))),
              202);
    EXPECT_EQ(log.count(), 1u);
}

TEST(BridgeServer, HoldsFourPollsAndAnswersTheRestOfAFloodAtOnce) {
    BridgeTimings timings = testing::quick_timings();
    timings.poll_hold = 1500ms;
    auto server = BridgeServer::start(options(timings));
    ASSERT_TRUE(server);
    FakeExtension extension(server->port(), server->bridge()->pairing_code());

    std::vector<std::future<std::pair<int, std::chrono::steady_clock::duration>>> polls;
    for (int i = 0; i < 50; ++i)
        polls.push_back(std::async(std::launch::async, [&] {
            const auto started = std::chrono::steady_clock::now();
            httplib::Client client("127.0.0.1", server->port());
            client.set_default_headers({{"Authorization", "Bearer " + server->bridge()->pairing_code()}});
            auto reply = client.Get("/job");
            return std::pair{reply ? reply->status : 0, std::chrono::steady_clock::now() - started};
        }));
    std::this_thread::sleep_for(300ms);
    // The rest of the bridge answers while the flood is on.
    const auto greeted = std::chrono::steady_clock::now();
    auto greeting = extension.greet();
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - greeted, 1s);

    int held = 0;
    for (auto& poll : polls) {
        auto [status, took] = poll.get();
        EXPECT_EQ(status, 204);
        if (took >= 1s) ++held;
    }
    EXPECT_LE(held, static_cast<int>(MAX_HELD_POLLS));
    EXPECT_GE(held, 1);
}

TEST(BridgeServer, ClosesOnASlowClientAndServesOthersMeanwhile) {
    auto server = BridgeServer::start(options());
    ASSERT_TRUE(server);
    const std::uint16_t port = server->port();
    LinkLog log;
    server->bridge()->set_link_handler(log.handler());

    // Sends a link request a byte at a time, far slower than the server allows.
    auto slow = std::async(std::launch::async, [port] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1.0;
        const std::string request = testing::raw_request("POST", "/link", port, {}, R"({"url":"https://youtu.be/dQw4w9WgXcQ","mode":"captions"})");
        const auto started = std::chrono::steady_clock::now();
        for (char c : request) {
            if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(100ms);
            if (std::chrono::steady_clock::now() - started > 20s) break;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ::close(fd);
        return seconds;
    });
    std::this_thread::sleep_for(200ms);
    FakeExtension extension(port, server->bridge()->pairing_code());
    auto greeting = extension.greet();
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->status, 200);

    // Dropped after the request's read limit (1 s here), not after the whole request.
    EXPECT_LT(slow.get(), 5.0);
    EXPECT_EQ(log.count(), 0u);
}

TEST(BridgeServer, ConnectionsThatHoldBackTheirRequestsNeverKeepAFreshOneWaiting) {
    auto server = BridgeServer::start(patient_options());
    ASSERT_TRUE(server);
    const std::uint16_t port = server->port();
    const std::size_t workers = BridgeServerOptions{}.workers;

    // More clients than workers that send part of a head and then nothing.
    std::vector<std::unique_ptr<HandDrivenClient>> silent;
    for (std::size_t i = 0; i < 2 * workers + 8; ++i) {
        silent.push_back(std::make_unique<HandDrivenClient>(port));
        silent.back()->send("GET /hello HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Wait: ");
    }
    ASSERT_TRUE(eventually([&] { return server->waiting_connections() == silent.size(); }));
    // And more that send a whole head, are refused, and never send the body
    // they announced, nor close.
    std::vector<std::unique_ptr<HandDrivenClient>> refused;
    for (std::size_t i = 0; i < workers + 4; ++i) {
        refused.push_back(std::make_unique<HandDrivenClient>(port));
        refused.back()->send("POST /link HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Length: 100000\r\n\r\n{");
    }
    for (auto& client : refused) ASSERT_THAT(client->read_until(BAD_CODE_BODY), StartsWith("HTTP/1.1 401"));

    const auto asked = std::chrono::steady_clock::now();
    auto greeting = FakeExtension(port, "").greet();
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->status, 200);
    EXPECT_LT(took, 1s);
    // The silent ones were still held while the greeting was answered.
    EXPECT_EQ(server->waiting_connections(), silent.size());
}

TEST(BridgeServer, ClosesAConnectionThatSendsNoWholeHeadWhateverTheWorkersDo) {
    BridgeServerOptions chosen = patient_options();
    chosen.workers = 1;
    chosen.head_read_limit = 300ms;
    auto server = BridgeServer::start(chosen);
    ASSERT_TRUE(server);
    const std::uint16_t port = server->port();

    // The only worker holds a poll.
    const auto poll = hold_the_only_worker(*server);

    HandDrivenClient slow(port);
    slow.send("GET /hello HTTP/1.1\r\n");
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(slow.closed_by_server(30s));
    // By the head's limit, long before the request's.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, chosen.request_read_limit / 2);
    EXPECT_EQ(server->waiting_connections(), 0u);
    EXPECT_EQ(server->bridge()->held_polls(), 1u);
}

TEST(BridgeServer, DropsTheConnectionIdleLongestWhenTooManyWait) {
    BridgeServerOptions chosen = patient_options();
    chosen.waiting_connections = 4;
    auto server = BridgeServer::start(chosen);
    ASSERT_TRUE(server);
    const std::uint16_t port = server->port();

    std::vector<std::unique_ptr<HandDrivenClient>> idle;
    for (std::size_t i = 0; i < chosen.waiting_connections; ++i) {
        idle.push_back(std::make_unique<HandDrivenClient>(port));
        ASSERT_TRUE(eventually([&] { return server->waiting_connections() == i + 1; }));
    }
    HandDrivenClient latest(port);
    EXPECT_TRUE(idle[0]->closed_by_server(30s));
    for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(idle[i]->closed_by_server(0ms)) << i;
    EXPECT_EQ(server->waiting_connections(), chosen.waiting_connections);

    // A fresh request still gets in, at most in place of the next idlest.
    auto greeting = FakeExtension(port, "").greet();
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->status, 200);
    EXPECT_FALSE(latest.closed_by_server(0ms));
}

// Whole requests are never dropped for lack of room: past the bound the
// server leaves new connections to the system's queue until a worker is
// free, and every one of them is answered in its turn.
TEST(BridgeServer, AnswersEveryWholeRequestOfABurstThatOutrunsTheWorkers) {
    BridgeServerOptions chosen = patient_options();
    chosen.workers = 1;
    chosen.waiting_connections = 4;
    auto server = BridgeServer::start(chosen);
    ASSERT_TRUE(server);
    const std::uint16_t port = server->port();

    // The only worker holds a poll, so every request of the burst waits.
    const auto poll = hold_the_only_worker(*server);

    std::vector<std::unique_ptr<HandDrivenClient>> burst;
    for (std::size_t i = 0; i < 3 * chosen.waiting_connections; ++i) {
        burst.push_back(std::make_unique<HandDrivenClient>(port));
        burst.back()->send(testing::raw_request("GET", "/hello", port));
    }
    ASSERT_TRUE(eventually([&] { return server->waiting_connections() >= chosen.waiting_connections; }));
    // The poll's client leaves, which frees the worker.
    poll->close();

    for (std::size_t i = 0; i < burst.size(); ++i)
        EXPECT_THAT(burst[i]->read_until(GREETING_BODY), StartsWith("HTTP/1.1 200")) << i;
}

TEST(BridgeServer, HandsAJobToTheLivePollNeverToOneWhoseClientClosed) {
    auto server = BridgeServer::start(patient_options());
    ASSERT_TRUE(server);
    const std::uint16_t port = server->port();
    Bridge& bridge = *server->bridge();
    const std::string poll_request =
        testing::raw_request("GET", "/job", port, {{"Authorization", "Bearer " + bridge.pairing_code()}});

    for (int run = 1; run <= 100; ++run) {
        // The extension reloads mid-poll: its old poll closes beside the new one.
        HandDrivenClient closed(port);
        closed.send(poll_request);
        ASSERT_TRUE(eventually([&] { return bridge.held_polls() == 1; })) << run;
        HandDrivenClient live(port);
        live.send(poll_request);
        ASSERT_TRUE(eventually([&] { return bridge.held_polls() == 2; })) << run;
        closed.close();
        ASSERT_TRUE(eventually([&] { return bridge.held_polls() == 1; })) << run;

        auto fetch = std::async(std::launch::async, [&] { return bridge.fetch_via_extension("dQw4w9WgXcQ", LINK); });
        const std::string reply = live.read_until_closed();
        ASSERT_EQ(testing::reply_status(reply), 200) << run << "\n" << reply;
        const std::string id = "j" + std::to_string(run);
        EXPECT_EQ(body_of(reply), job_json({id, "dQw4w9WgXcQ", LINK})) << run;
        ASSERT_TRUE(bridge.accept_job_result({id, false, std::nullopt, "answered"})) << run;
        EXPECT_EQ(fetch.get().error(), "answered") << run;
    }
}

TEST(BridgeServer, AnswersAnyMethodAsTheRoutesDo) {
    auto server = BridgeServer::start(options());
    ASSERT_TRUE(server);
    const std::uint16_t port = server->port();
    const std::vector<std::pair<std::string, std::string>> paired = {
        {"Authorization", "Bearer " + server->bridge()->pairing_code()}};
    struct Case {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string_view body;
    } cases[] = {
        {"FOO", "/status", paired, 404, NO_ENDPOINT_BODY},
        {"FOO", "/status", {}, 401, BAD_CODE_BODY},
        {"get", "/hello", {}, 401, BAD_CODE_BODY},
        {"get", "/status", paired, 404, NO_ENDPOINT_BODY},
        {"FOO", "/hello", {{"Host", "evil.example"}}, 403, BAD_HOST_BODY},
        {"OPTIONS", "/link", paired, 404, NO_ENDPOINT_BODY},
        {"PROPFIND", "/link", paired, 404, NO_ENDPOINT_BODY},
    };
    for (const auto& c : cases) {
        const std::string reply =
            testing::raw_exchange(port, testing::raw_request(c.method, c.path, port, c.headers, c.method == "PROPFIND" ? "<x/>" : ""));
        const std::string name = c.method + " " + c.path;
        EXPECT_EQ(testing::reply_status(reply), c.status) << name << "\n" << reply;
        EXPECT_THAT(header_block(reply), HasSubstr("Content-Type: application/json")) << name;
        EXPECT_EQ(body_of(reply), c.body) << name;
    }
}

TEST(BridgeServer, ASecondBridgeOnTheSameRangeTakesAnotherPortAndNoSocketSharesOne) {
    BridgeServerOptions chosen = options();
    chosen.ports.last = chosen.ports.first + 1;
    auto first = BridgeServer::start(chosen);
    auto second = BridgeServer::start(chosen);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first->port(), second->port());
    EXPECT_EQ(BridgeServer::start(chosen), nullptr);

    // A socket that asks to share the port is turned away too.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(first->port());
    EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST(BridgePorts, ReadAsARangeOrOnePort) {
    EXPECT_EQ(parse_bridge_ports("47800-47809"), (BridgePorts{47800, 47809}));
    EXPECT_EQ(parse_bridge_ports("20000"), (BridgePorts{20000, 20000}));
    for (std::string_view text : {"", "-", "0-10", "10-9", "1-65536", "a-b", "1-2-3", " 1-2", "1 -2"})
        EXPECT_EQ(parse_bridge_ports(text), std::nullopt) << text;
}

TEST(BridgeServer, RepliesAreJsonWithoutCrossOriginHeaders) {
    auto server = BridgeServer::start(options());
    ASSERT_TRUE(server);
    const std::uint16_t port = server->port();
    const std::string code = server->bridge()->pairing_code();
    for (const auto& request :
         {testing::raw_request("GET", "/hello", port, {{"Origin", "https://evil.example"}}),
          testing::raw_request("OPTIONS", "/link", port,
                               {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"},
                                {"Access-Control-Request-Headers", "authorization"}}),
          testing::raw_request("GET", "/job", port, {{"Authorization", "Bearer " + code}})}) {
        const std::string head = header_block(testing::raw_exchange(port, request));
        EXPECT_THAT(head, HasSubstr("Content-Type: application/json")) << head;
        EXPECT_THAT(head, ::testing::Not(HasSubstr("Access-Control"))) << head;
    }
}

TEST(BridgeServer, InvitesOnlyABodyItWillReadAndRefusesTheRestFirst) {
    auto server = BridgeServer::start(options());
    ASSERT_TRUE(server);
    const std::uint16_t port = server->port();
    const std::pair<std::string, std::string> code = {"Authorization", "Bearer " + server->bridge()->pairing_code()};
    const std::pair<std::string, std::string> expect = {"Expect", "100-continue"};
    const std::pair<std::string, std::string> length = {"Content-Length", "26"};
    LinkLog log;
    server->bridge()->set_link_handler(log.handler());

    // The body is never sent: a refusal must come without it.
    struct Case {
        std::string name;
        std::string head;
        int status;
    } cases[] = {
        {"no pairing code", testing::raw_request("POST", "/link", port, {expect, length}), 401},
        {"a foreign host", testing::raw_request("POST", "/link", port, {code, expect, length, {"Host", "evil.example"}}), 403},
        {"no such route", testing::raw_request("POST", "/links", port, {code, expect, length}), 404},
        {"an unknown method", testing::raw_request("FOO", "/link", port, {code, expect, length}), 404},
    };
    for (const auto& c : cases) {
        HandDrivenClient client(port);
        client.send(c.head);
        const std::string reply = client.read_until_closed();
        EXPECT_EQ(testing::reply_status(reply), c.status) << c.name << "\n" << reply;
        EXPECT_THAT(reply, ::testing::Not(HasSubstr("100 Continue"))) << c.name;
    }
    EXPECT_EQ(log.count(), 0u);

    // With the code, the body is invited, then read.
    HandDrivenClient client(port);
    client.send(testing::raw_request("POST", "/result", port, {code, expect, length}));
    EXPECT_EQ(client.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send(R"({"job_id":"j7","ok":false})");
    const std::string reply = client.read_until_closed();
    EXPECT_EQ(testing::reply_status(reply), 400) << reply;
    EXPECT_EQ(body_of(reply), R"({"error":"no one is waiting for job j7 - it timed out or never existed"})");
}

TEST(BridgeServer, SaysItNoLongerListensOnceStopped) {
    auto server = BridgeServer::start(options());
    ASSERT_TRUE(server);
    const auto bridge = server->bridge();
    const std::uint16_t port = server->port();
    EXPECT_TRUE(bridge->snapshot().listening);
    server->stop();
    EXPECT_FALSE(bridge->snapshot().listening);
    EXPECT_THROW((void)testing::raw_exchange(port, testing::raw_request("GET", "/hello", port)), std::runtime_error);
}

TEST(BridgeServer, ItsThreadNamesFitLinux) {
    auto server = BridgeServer::start(options());
    ASSERT_TRUE(server);
    FakeExtension extension(server->port(), server->bridge()->pairing_code());
    ASSERT_TRUE(extension.greet());
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    EXPECT_TRUE(names.contains("tallowen-bridge"));
    EXPECT_TRUE(names.contains("bridge-request"));
}

}  // namespace
}  // namespace tallowen
