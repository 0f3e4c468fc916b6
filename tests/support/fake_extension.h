#pragma once
// The browser extension's side of the bridge for tests: a client on loopback
// that greets, polls for caption jobs, posts their answers and sends links,
// as the real extension does; plus raw connections for requests no
// well-behaved client would send.
//
//   FakeExtension extension(server->port(), server->bridge()->pairing_code());
//   extension.answer_jobs([](const Json& job) { return result_for(job); });
//   ... fetch_transcript(link, server->bridge(), ...) ...

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "captions/bridge_server.h"
#include "core/json.h"

namespace tallowen::testing {

// Waits until `ready` holds, as the bridge's state changes on its own
// threads; it comes soon, the deadline only bounds a failure.
template <typename Ready>
[[nodiscard]] bool eventually(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A run of `count` loopback ports that were all free a moment ago.
[[nodiscard]] BridgePorts free_bridge_ports(std::uint16_t count = 10);

// Short durations for tests; a test that needs one longer sets it.
[[nodiscard]] BridgeTimings quick_timings();

// Sends `request` as it stands on a new connection to 127.0.0.1:port and
// answers all that comes back until the server closes or `timeout` passes.
[[nodiscard]] std::string raw_exchange(std::uint16_t port, std::string_view request,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A whole HTTP/1.1 request: the method, target, headers and body given, a
// Host naming 127.0.0.1 and the port unless `headers` carry one, and
// Content-Length when there is a body.
[[nodiscard]] std::string raw_request(std::string_view method, std::string_view target, std::uint16_t port,
                                      const std::vector<std::pair<std::string, std::string>>& headers = {},
                                      std::string_view body = {});

// The status code of a raw reply's status line; 0 when there is none.
[[nodiscard]] int reply_status(std::string_view reply);

// Bytes of a gzip stream holding `text`.
[[nodiscard]] std::string gzip(std::string_view text);

// A loopback connection driven by hand, for clients that send part of a
// request, wait, or leave: each step happens when the test says.
class HandDrivenClient {
public:
    explicit HandDrivenClient(std::uint16_t port);
    HandDrivenClient(const HandDrivenClient&) = delete;
    HandDrivenClient& operator=(const HandDrivenClient&) = delete;
    ~HandDrivenClient();

    void send(std::string_view bytes);
    // What arrives until `text` has come, the server closes, or `timeout` passes.
    [[nodiscard]] std::string read_until(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // What arrives until the server closes, or `timeout` passes.
    [[nodiscard]] std::string read_until_closed(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Whether the server closed or reset the connection within `timeout`;
    // what it sent before is read and dropped.
    [[nodiscard]] bool closed_by_server(std::chrono::milliseconds timeout);
    void close();

private:
    // False once the server has closed; `out` gets what arrived.
    bool read_some(std::string& out, std::chrono::steady_clock::time_point deadline);

    int fd_;
};

class FakeExtension {
public:
    FakeExtension(std::uint16_t port, std::string pairing_code);
    FakeExtension(const FakeExtension&) = delete;
    FakeExtension& operator=(const FakeExtension&) = delete;
    ~FakeExtension();

    // GET /hello without the code.
    [[nodiscard]] httplib::Result greet();
    [[nodiscard]] httplib::Result status();
    // GET /job: the job, or none on 204 (or any failure).
    [[nodiscard]] std::optional<Json> poll();
    [[nodiscard]] httplib::Result post_result(const std::string& body);
    [[nodiscard]] httplib::Result send_link(const std::string& url, std::string_view mode);

    // Polls on a thread of its own, again as soon as each poll ends, and
    // posts `answer`(job) for every job it takes; an empty answer posts
    // nothing (the extension goes silent on that job). Until stop().
    void answer_jobs(std::function<std::string(const Json& job)> answer);
    void stop();

    [[nodiscard]] int jobs_taken() const { return jobs_taken_; }

private:
    [[nodiscard]] httplib::Client client() const;

    std::uint16_t port_;
    std::string pairing_code_;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> jobs_taken_ = 0;
    std::thread thread_;
};

// An answer posted for a job: `ok` with the transcript's JSON, or not ok with an error.
[[nodiscard]] std::string transcript_result(const Json& job, const std::string& transcript_json);
[[nodiscard]] std::string error_result(const Json& job, const std::string& error);

}  // namespace tallowen::testing
