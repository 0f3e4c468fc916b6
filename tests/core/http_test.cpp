#include "core/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/tls_peer.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::PlainPeer;
using testing::RawConnection;
using testing::RawPeer;
using testing::TlsPeer;
using testing::UnusedPort;

constexpr std::string_view SECRET = "sk-test-SECRET-0123456789";

HttpRequest get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    request.limits.connect = 2000ms;
    request.limits.stall = 2s;
    request.limits.overall = 5000ms;
    return request;
}

// What a provider request looks like: the key in a header, text in the body.
HttpRequest secret_post(std::string url) {
    HttpRequest request = get(std::move(url));
    request.method = HttpMethod::post;
    request.headers = {{"Authorization", "Bearer " + std::string(SECRET)}, {"Content-Type", "application/json"}};
    request.body = R"({"input":")" + std::string(SECRET) + R"("})";
    return request;
}

HttpRequest secret_get(std::string url) {
    HttpRequest request = get(std::move(url));
    request.headers = {{"X-Goog-Api-Key", std::string(SECRET)}};
    return request;
}

void expect_failure(const std::expected<HttpResponse, HttpFailure>& result, HttpFailureKind kind, bool timed_out,
                    bool permanent, std::string_view words, const std::string& url) {
    ASSERT_FALSE(result) << "status " << result->status;
    const HttpFailure& failure = result.error();
    EXPECT_EQ(failure.kind, kind) << failure.description;
    EXPECT_EQ(failure.timed_out, timed_out) << failure.description;
    EXPECT_EQ(is_permanent(failure), permanent) << failure.description;
    EXPECT_THAT(failure.description, StartsWith(std::string(words) + " for url (" + url + "): "));
    EXPECT_THAT(failure.description, Not(HasSubstr("SECRET")));
}

TEST(HttpClient, AnswersStatusHeadersAndBodyOverTls) {
    TlsPeer peer;
    peer.server().Get("/watch", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Probe", "yes");
        res.set_content("video " + req.get_param_value("v"), "text/html");
    });
    peer.start();
    HttpClient client(peer.client_options());

    auto response = client.send(get("https://www.youtube.com/watch?v=abc"));
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "video abc");
    EXPECT_EQ(response->header("x-PROBE"), "yes");
    EXPECT_EQ(response->header("X-Missing"), std::nullopt);
    EXPECT_FALSE(response->stopped);
}

TEST(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
    std::string seen;
    std::string body;
    {
        RawPeer peer(RawPeer::Transport::tls, [&seen](RawConnection& c) {
            if (!c.start_tls()) return;
            seen = c.read_request();
            (void)c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        });
        HttpClient client(peer.client_options({"api.anthropic.com"}));

        HttpRequest request = get("https://api.anthropic.com/v1/messages?beta=true");
        request.method = HttpMethod::post;
        request.headers = {{"x-api-key", "key-1"}, {"Content-Type", "application/json"}, {"X-Empty", ""}};
        // Large enough that libcurl would first ask for "100 Continue".
        request.body = R"({"model":"m","input":")" + std::string(1100 * 1024, 'w') + R"("})";
        body = request.body;
        auto response = client.send(request);
        ASSERT_TRUE(response) << response.error().description;
        EXPECT_EQ(response->body, "ok");
    }
    const auto head_end = seen.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    const std::string head = seen.substr(0, head_end + 2);
    EXPECT_THAT(head, StartsWith("POST /v1/messages?beta=true HTTP/1.1\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nHost: api.anthropic.com\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nx-api-key: key-1\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nContent-Type: application/json\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nX-Empty:\r\n"));
    EXPECT_THAT(head, Not(HasSubstr("Expect:")));
    EXPECT_TRUE(seen.substr(head_end + 4) == body) << "the body arrived altered";
}

TEST(HttpClient, ErrorStatusesAreAnswersNotFailures) {
    TlsPeer peer;
    peer.server().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        res.set_content("detail " + std::string(req.matches[1]), "text/plain");
    });
    peer.start();
    HttpClient client(peer.client_options());

    for (long status : {404L, 429L, 503L}) {
        auto response = client.send(get("https://www.youtube.com/status/" + std::to_string(status)));
        ASSERT_TRUE(response) << status << ": " << response.error().description;
        EXPECT_EQ(response->status, status);
        EXPECT_EQ(response->body, "detail " + std::to_string(status));
    }
}

TEST(HttpClient, FollowsRedirectsAndKeepsOnlyTheFinalAnswersHeaders) {
    TlsPeer peer;
    peer.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Hop", "1");
        res.set_redirect("https://www.youtube.com/new");
    });
    peer.server().Get("/new", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("arrived", "text/plain");
    });
    peer.start();
    HttpClient client(peer.client_options());

    auto response = client.send(get("https://www.youtube.com/old"));
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "arrived");
    EXPECT_EQ(response->header("X-Hop"), std::nullopt);
}

TEST(HttpClient, ARequestThatKeepsItsSecretGetsTheRedirectAsItsAnswer) {
    TlsPeer peer;
    std::atomic<int> arrivals = 0;
    peer.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "https://www.youtube.com/new");
    });
    peer.server().Get("/new", [&arrivals](const httplib::Request&, httplib::Response& res) {
        ++arrivals;
        res.set_content("arrived", "text/plain");
    });
    peer.start();
    HttpClient client(peer.client_options());

    HttpRequest request = secret_get("https://www.youtube.com/old");
    request.follow_redirects = false;
    auto response = client.send(request);
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->status, 307);
    EXPECT_EQ(response->header("Location"), "https://www.youtube.com/new");
    EXPECT_EQ(arrivals, 0);
}

TEST(HttpClient, RedirectLoopsAndRedirectsToPlainHttpFailAsRedirects) {
    TlsPeer peer;
    peer.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    peer.server().Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://www.youtube.com/plain");
    });
    peer.server().Get("/to-ollama", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://localhost:11434/api/tags");
    });
    peer.start();
    HttpClient client(peer.client_options());

    const std::pair<const char*, const char*> cases[] = {
        {"https://www.youtube.com/loop", "https://www.youtube.com/loop"},
        {"https://www.youtube.com/to-http", "http://www.youtube.com/plain"},
        {"https://www.youtube.com/to-ollama", "http://localhost:11434/api/tags"},
    };
    for (const auto& [url, failing_url] : cases) {
        SCOPED_TRACE(url);
        expect_failure(client.send(secret_get(url)), HttpFailureKind::redirect, false, true,
                       "error following redirect", failing_url);
    }
}

TEST(HttpClient, StalledAnswersTimeOutAndAreWorthRetrying) {
    TlsPeer peer;
    // Headers and part of the body, then nothing.
    peer.server().Post("/stalled-body", [&peer](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(100, "application/octet-stream",
                                 [&peer](std::size_t, std::size_t, httplib::DataSink& sink) {
                                     sink.write("partial", 7);
                                     peer.wait_for_stop(10s);
                                     return false;
                                 });
    });
    // No answer at all.
    peer.server().Post("/silent", [&peer](const httplib::Request&, httplib::Response& res) {
        peer.wait_for_stop(10s);
        res.set_content("late", "text/plain");
    });
    peer.start();
    HttpClient client(peer.client_options());

    const std::tuple<const char*, HttpFailureKind, const char*> cases[] = {
        {"https://api.openai.com/stalled-body", HttpFailureKind::body, "request or response body error"},
        {"https://api.openai.com/silent", HttpFailureKind::send, "error sending request"},
    };
    for (const auto& [url, kind, words] : cases) {
        SCOPED_TRACE(url);
        HttpRequest request = secret_post(url);
        request.limits.stall = 1s;
        expect_failure(client.send(request), kind, true, false, words, url);
    }
}

TEST(HttpClient, OverallLimitEndsASlowTrickle) {
    TlsPeer peer;
    peer.server().Get("/trickle", [&peer](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&peer](std::size_t, httplib::DataSink& sink) {
            // Fast enough for the stall limit, never finished.
            while (!peer.wait_for_stop(100ms))
                if (!sink.write("x", 1)) return false;
            return false;
        });
    });
    peer.start();
    HttpClient client(peer.client_options());

    HttpRequest request = get("https://www.youtube.com/trickle");
    request.limits.overall = 1000ms;
    expect_failure(client.send(request), HttpFailureKind::body, true, false, "request or response body error",
                   request.url);
}

TEST(HttpClient, HangUpsAreWorthRetrying) {
    const auto hang_up_in_handshake = [](RawConnection&) {};
    const auto hang_up_before_answer = [](RawConnection& c) {
        if (c.start_tls()) (void)c.read_request();
    };
    const auto hang_up_mid_body = [](RawConnection& c) {
        if (!c.start_tls()) return;
        (void)c.read_request();
        (void)c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part of it");
    };
    const auto plain_hang_up_before_answer = [](RawConnection& c) { (void)c.read_request(); };
    const auto plain_hang_up_mid_body = [](RawConnection& c) {
        (void)c.read_request();
        (void)c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part of it");
    };
    struct Case {
        const char* name;
        RawPeer::Transport transport;
        RawPeer::Script script;
        const char* url;
        HttpFailureKind kind;
        const char* words;
    };
    const Case cases[] = {
        {"TLS handshake", RawPeer::Transport::tls, hang_up_in_handshake, "https://www.youtube.com/watch?v=a",
         HttpFailureKind::connect, "error sending request"},
        {"TLS before answer", RawPeer::Transport::tls, hang_up_before_answer, "https://www.youtube.com/watch?v=a",
         HttpFailureKind::send, "error sending request"},
        {"TLS mid-body", RawPeer::Transport::tls, hang_up_mid_body, "https://www.youtube.com/watch?v=a",
         HttpFailureKind::body, "request or response body error"},
        {"plain before answer", RawPeer::Transport::plain, plain_hang_up_before_answer,
         "http://localhost:11434/api/tags", HttpFailureKind::send, "error sending request"},
        {"plain mid-body", RawPeer::Transport::plain, plain_hang_up_mid_body, "http://localhost:11434/api/tags",
         HttpFailureKind::body, "request or response body error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer(c.transport, c.script);
        HttpClient client(peer.client_options({"www.youtube.com", "localhost"}));
        expect_failure(client.send(secret_post(c.url)), c.kind, false, false, c.words, c.url);
    }
}

TEST(HttpClient, AFailureAfterTheStatusLineKeepsTheStatus) {
    for (long status : {200L, 503L}) {
        RawPeer peer(RawPeer::Transport::tls, [status](RawConnection& c) {
            if (!c.start_tls()) return;
            (void)c.read_request();
            (void)c.write("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 100\r\n\r\npart");
        });
        HttpClient client(peer.client_options({"www.youtube.com"}));
        auto response = client.send(get("https://www.youtube.com/watch?v=a"));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().status, status);
    }
    UnusedPort port;
    HttpClient client({{"www.youtube.com:443:127.0.0.1:" + std::to_string(port.port())}, testing::test_ca_file()});
    auto refused = client.send(get("https://www.youtube.com/watch?v=a"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 0);
}

TEST(HttpClient, RefusedConnectionIsAConnectFailureWorthRetrying) {
    UnusedPort port;
    HttpClient client({{"www.youtube.com:443:127.0.0.1:" + std::to_string(port.port())}, testing::test_ca_file()});
    const std::string url = "https://www.youtube.com/watch?v=abc";
    const auto result = client.send(secret_post(url));
    expect_failure(result, HttpFailureKind::connect, false, false, "error sending request", url);
    EXPECT_EQ(result.error().connect, HttpConnectFailure::refused);
}

TEST(HttpClient, ANameThatCannotBeLookedUpReadsAsNoConnection) {
    // The .invalid domain never resolves (RFC 6761).
    HttpClient client({{"www.youtube.com:443:tallowen.invalid:443"}, testing::test_ca_file()});
    const std::string url = "https://www.youtube.com/watch?v=abc";
    const auto result = client.send(get(url));
    expect_failure(result, HttpFailureKind::connect, false, false, "error sending request", url);
    EXPECT_EQ(result.error().connect, HttpConnectFailure::offline);
}

TEST(HttpClient, UntrustedCertificatesFailBeforeTheRequestIsSent) {
    TlsPeer peer;
    std::atomic<int> served{0};
    peer.server().Post("/v1/responses", [&served](const httplib::Request&, httplib::Response& res) {
        ++served;
        res.set_content("should not be read", "text/plain");
    });
    peer.start();

    struct Case {
        const char* name;
        HttpClientOptions options;
        std::string url;
    };
    // Without the test CA the chain is unknown; with it, a host the
    // certificate does not name is still refused.
    const Case cases[] = {
        {"unknown CA", {{peer.connect_to("api.openai.com")}, ""}, "https://api.openai.com/v1/responses"},
        {"name not on certificate", peer.client_options({"api.example.test"}), "https://api.example.test/v1/responses"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client(c.options);
        const auto result = client.send(secret_post(c.url));
        expect_failure(result, HttpFailureKind::connect, false, false, "error sending request", c.url);
        EXPECT_EQ(result.error().connect, HttpConnectFailure::insecure);
    }
    EXPECT_EQ(served.load(), 0);
}

TEST(HttpClient, PlainHttpOnlyReachesTheLocalOllamaServer) {
    PlainPeer ollama;
    ollama.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"models":[]})", "application/json");
    });
    ollama.start();
    HttpClient ollama_client(ollama.client_options());
    for (const char* url : {"http://localhost:11434/api/tags", "http://127.0.0.1:11434/api/tags"}) {
        auto response = ollama_client.send(get(url));
        ASSERT_TRUE(response) << url << ": " << response.error().description;
        EXPECT_EQ(response->body, R"({"models":[]})");
    }

    // Everything else is refused before any connection is made, even where a
    // mapping would lead somewhere.
    RawPeer anywhere(RawPeer::Transport::plain, [](RawConnection& c) {
        (void)c.read_request();
        (void)c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    HttpClientOptions options;
    for (const char* target : {"www.youtube.com:80", "localhost:80", "localhost:11435", "127.0.0.1:8080"})
        options.connect_to.push_back(std::string(target) + ":127.0.0.1:" + std::to_string(anywhere.port()));
    HttpClient client(options);
    for (const char* url : {
             "http://www.youtube.com/watch?v=abc",
             "http://localhost/api/tags",
             "http://localhost:11435/api/tags",
             "http://127.0.0.1:8080/",
             "http://localhost:11434@www.youtube.com/",
             "ftp://www.youtube.com/file",
             "file:///etc/hostname",
             "www.youtube.com/watch?v=abc",
             "",
         }) {
        SCOPED_TRACE(url);
        expect_failure(client.send(secret_post(url)), HttpFailureKind::builder, false, true, "builder error", url);
    }
    EXPECT_EQ(anywhere.connections(), 0);
}

TEST(HttpClient, HeadersThatCouldSmuggleLinesAreRefused) {
    RawPeer anywhere(RawPeer::Transport::tls, [](RawConnection&) {});
    HttpClient client(anywhere.client_options({"www.youtube.com"}));
    const std::string url = "https://www.youtube.com/youtubei/v1/player";
    for (const HttpHeader& header : std::initializer_list<HttpHeader>{
             {"X-Goog-Api-Key", std::string(SECRET) + "\r\nX-Injected: 1"},
             {"X-Goog-Api-Key", std::string(SECRET) + "\n"},
             {"X-Goog-Api-Key", std::string(SECRET) + "\x1b[2J"},
             {"X-Goog-Api-Key", std::string(SECRET) + "\x7f"},
             {"X-Goog-Api-Key", std::string(SECRET) + std::string(1, '\0')},
             {"Bad Name", std::string(SECRET)},
             {"", std::string(SECRET)},
         }) {
        HttpRequest request = secret_post(url);
        request.headers.push_back(header);
        expect_failure(client.send(request), HttpFailureKind::builder, false, true, "builder error", url);
    }
    EXPECT_EQ(anywhere.connections(), 0);
}

TEST(HttpClient, BodiesOverTheCapOrUndecodableAreDecodeFailures) {
    TlsPeer peer;
    peer.server().Get("/sized", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(2000, 'x'), "application/octet-stream");
    });
    peer.server().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
            sink.write(std::string(1000, 'x').data(), 1000);
            sink.write(std::string(1000, 'y').data(), 1000);
            sink.done();
            return true;
        });
    });
    // Small on the wire, 2000 bytes once unpacked.
    peer.server().Get("/compressed", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(2000, 'z'), "text/plain");
    });
    peer.start();
    HttpClient client(peer.client_options());

    for (const char* path : {"/sized", "/chunked", "/compressed"}) {
        SCOPED_TRACE(path);
        const std::string url = std::string("https://www.youtube.com") + path;
        HttpRequest request = get(url);
        request.limits.max_body_bytes = 1999;
        expect_failure(client.send(request), HttpFailureKind::decode, false, true, "error decoding response body",
                       url);
        request.limits.max_body_bytes = 2000;
        auto response = client.send(request);
        ASSERT_TRUE(response) << response.error().description;
        EXPECT_EQ(response->body.size(), 2000u);
    }

    RawPeer liar(RawPeer::Transport::tls, [](RawConnection& c) {
        if (!c.start_tls()) return;
        (void)c.read_request();
        (void)c.write("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 12\r\n\r\nnot gzipped!");
    });
    HttpClient liar_client(liar.client_options({"www.youtube.com"}));
    const std::string url = "https://www.youtube.com/api/timedtext?v=abc";
    expect_failure(liar_client.send(get(url)), HttpFailureKind::decode, false, true, "error decoding response body",
                   url);
}

TEST(HttpClient, CookiesStayWithTheClientThatReceivedThem) {
    TlsPeer peer;
    peer.server().Get("/set", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Set-Cookie", req.get_param_value("name") + "=" + req.get_param_value("value") +
                                     "; Path=/; Secure; HttpOnly");
        res.set_content("set", "text/plain");
    });
    peer.server().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    peer.start();
    HttpClient client(peer.client_options());

    ASSERT_TRUE(client.send(get("https://www.youtube.com/set?name=VISITOR&value=abc123")));
    auto echoed = client.send(get("https://www.youtube.com/echo"));
    ASSERT_TRUE(echoed) << echoed.error().description;
    EXPECT_EQ(echoed->body, "VISITOR=abc123");

    auto fresh = client.with_new_cookie_jar().send(get("https://www.youtube.com/echo"));
    ASSERT_TRUE(fresh) << fresh.error().description;
    EXPECT_EQ(fresh->body, "");
    auto other = HttpClient(peer.client_options()).send(get("https://www.youtube.com/echo"));
    ASSERT_TRUE(other) << other.error().description;
    EXPECT_EQ(other->body, "");
}

TEST(HttpClient, OneJarServesRequestsOnSeveralThreads) {
    TlsPeer peer;
    peer.server().Get("/set", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Set-Cookie", req.get_param_value("name") + "=" + req.get_param_value("value") + "; Path=/");
        res.set_content("set", "text/plain");
    });
    peer.server().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    peer.start();
    const HttpClient client(peer.client_options());

    constexpr int THREADS = 4;
    constexpr int ROUNDS = 6;
    std::vector<std::string> last_echo(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                const std::string query = "name=t" + std::to_string(t) + "&value=" + std::to_string(round);
                if (!client.send(get("https://www.youtube.com/set?" + query))) return;
                if (auto echoed = client.send(get("https://www.youtube.com/echo"))) last_echo[t] = echoed->body;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) {
        // Every thread sees its own latest cookie; the others' may come along.
        EXPECT_THAT(last_echo[t], HasSubstr("t" + std::to_string(t) + "=" + std::to_string(ROUNDS - 1))) << t;
    }
}

// Lets the server wait until the client has seen each piece, so the test
// proves pieces arrive while the answer is still being written.
struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    int lines = 0;

    void add(int n) {
        {
            std::lock_guard lock(mutex);
            lines += n;
        }
        changed.notify_all();
    }
    bool wait_for(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 2s, [&] { return lines >= n; });
    }
};

TEST(HttpClient, StreamsABodyInPiecesAsItArrives) {
    PlainPeer ollama;
    Progress progress;
    ollama.server().Post("/api/pull", [&progress](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/x-ndjson", [&progress](std::size_t, httplib::DataSink& sink) {
            for (int line = 1; line <= 3; ++line) {
                const std::string text = R"({"status":"step )" + std::to_string(line) + "\"}\n";
                sink.write(text.data(), text.size());
                if (!progress.wait_for(line)) {
                    sink.write("not streamed\n", 13);
                    break;
                }
            }
            sink.done();
            return true;
        });
    });
    ollama.start();
    HttpClient client(ollama.client_options());

    std::string seen;
    HttpRequest request = secret_post("http://localhost:11434/api/pull");
    request.limits.max_body_bytes = 0;
    request.on_body = [&](std::string_view chunk) {
        seen.append(chunk);
        progress.add(static_cast<int>(std::ranges::count(chunk, '\n')));
        return true;
    };
    auto response = client.send(request);
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->status, 200);
    EXPECT_FALSE(response->stopped);
    EXPECT_EQ(response->body, "");
    EXPECT_EQ(seen, "{\"status\":\"step 1\"}\n{\"status\":\"step 2\"}\n{\"status\":\"step 3\"}\n");
}

TEST(HttpClient, TheBodySinkCanStopTheTransfer) {
    PlainPeer ollama;
    ollama.server().Post("/api/pull", [&ollama](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/x-ndjson", [&ollama](std::size_t, httplib::DataSink& sink) {
            sink.write("{\"status\":\"first\"}\n", 19);
            ollama.wait_for_stop(10s);  // the rest would come much later
            sink.write("{\"status\":\"later\"}\n", 19);
            sink.done();
            return true;
        });
    });
    ollama.start();
    HttpClient client(ollama.client_options());

    std::string seen;
    HttpRequest request = get("http://127.0.0.1:11434/api/pull");
    request.method = HttpMethod::post;
    request.on_body = [&](std::string_view chunk) {
        seen.append(chunk);
        return false;
    };
    auto response = client.send(request);
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_TRUE(response->stopped);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(seen, "{\"status\":\"first\"}\n");
}

TEST(HttpClient, ErrorAnswersAreCollectedEvenWhenStreaming) {
    PlainPeer ollama;
    ollama.server().Post("/api/pull", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(R"({"error":"model not found"})", "application/json");
    });
    ollama.start();
    HttpClient client(ollama.client_options());

    bool called = false;
    HttpRequest request = get("http://localhost:11434/api/pull");
    request.method = HttpMethod::post;
    request.on_body = [&](std::string_view) { return called = true; };
    auto response = client.send(request);
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, R"({"error":"model not found"})");
    EXPECT_FALSE(called);
}

TEST(HttpClient, OnlyACollectedBodyCountsAgainstTheCap) {
    PlainPeer ollama;
    ollama.server().Post("/api/pull", [](const httplib::Request& req, httplib::Response& res) {
        res.status = req.body == "refuse" ? 500 : 200;
        res.set_content(std::string(5000, 'x'), "application/x-ndjson");
    });
    ollama.start();
    HttpClient client(ollama.client_options());

    HttpRequest request = get("http://localhost:11434/api/pull");
    request.method = HttpMethod::post;
    request.limits.max_body_bytes = 1000;
    std::size_t streamed = 0;
    request.on_body = [&](std::string_view chunk) {
        streamed += chunk.size();
        return true;
    };
    auto response = client.send(request);
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(streamed, 5000u);

    request.body = "refuse";
    auto refused = client.send(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpFailureKind::decode) << refused.error().description;
    EXPECT_EQ(refused.error().status, 500);
}

}  // namespace
}  // namespace tallowen
