/*
 * Helpers for tests of a loopback HTTP server. They find a run of free ports, send exact bytes in
 * raw exchanges, and drive a connection step by step through HandDrivenClient. FakeExtension is an
 * httplib client that sends the pairing code as a bearer token. It can also answer jobs on its own
 * thread: it polls /job, hands each job to the test's callback and posts any non-empty answer to
 * /result. This continues until stop() joins the thread, which the destructor also does.
 */
#include "support/fake_extension.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <random>
#include <stdexcept>

namespace tallowen::testing {
namespace {

using namespace std::chrono_literals;

bool can_bind(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Throws instead of answering -1, so a HandDrivenClient or a raw exchange fails at once when
// nothing listens.
int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("connect");
    }
    return fd;
}

}  // namespace

BridgePorts free_bridge_ports(std::uint16_t count) {
    // Below the system's ephemeral ports, where other tests' servers land.
    std::mt19937 random(std::random_device{}());
    // The base leaves room for the whole run below 32000. For count 3 it is at most 31997, and the
    // run is first to first + 2. Up to 100 random bases are tried before the search throws.
    std::uniform_int_distribution<int> base(20000, 32000 - count);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto first = static_cast<std::uint16_t>(base(random));
        bool free = true;
        for (std::uint16_t i = 0; i < count && free; ++i) free = can_bind(static_cast<std::uint16_t>(first + i));
        if (free) return {first, static_cast<std::uint16_t>(first + count - 1)};
    }
    throw std::runtime_error("no free run of loopback ports");
}

BridgeTimings quick_timings() {
    return {.poll_hold = 300ms, .connected_window = 3s, .answer_timeout = 3s};
}

// Reading is preferred while both reading and sending are possible, and POLLOUT is asked for only
// while bytes remain unsent. The reply so far is returned when the server closes, when poll
// reports neither readable nor writable, or when the deadline passes.
std::string raw_exchange(std::uint16_t port, std::string_view request, std::chrono::milliseconds timeout) {
    const int fd = connect_loopback(port);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string reply;
    std::size_t sent = 0;
    char buffer[16384];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd watched{fd, short(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
        if (::poll(&watched, 1, 50) <= 0) continue;
        if (watched.revents & POLLIN) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(got));
        } else if (watched.revents & POLLOUT) {
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n < 0) break;
            sent += static_cast<std::size_t>(n);
        } else {
            break;
        }
    }
    ::close(fd);
    return reply;
}

std::string raw_request(std::string_view method, std::string_view target, std::uint16_t port,
                        const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body) {
    std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    bool has_host = false;
    for (const auto& [name, value] : headers) {
        if (name == "Host") has_host = true;
        request += name + ": " + value + "\r\n";
    }
    if (!has_host) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request += body;
    return request;
}

// Answers the three digits after "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404. It answers 0
// when the reply starts otherwise or is shorter than 12 bytes.
int reply_status(std::string_view reply) {
    if (!reply.starts_with("HTTP/1.1 ") || reply.size() < 12) return 0;
    return std::stoi(std::string(reply.substr(9, 3)));
}

std::string gzip(std::string_view text) {
    z_stream stream{};
    // Window bits of 15 + 16 ask zlib for a gzip header and trailer instead of its own.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives an upper bound on the output, so one Z_FINISH call can end the stream;
    // the string is then cut to total_out.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int done = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (done != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

HandDrivenClient::HandDrivenClient(std::uint16_t port) : fd_(connect_loopback(port)) {}

HandDrivenClient::~HandDrivenClient() { close(); }

void HandDrivenClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Waits for data until the deadline. It answers false only when the server closed or recv failed,
// and true both after a read and after a wait that found nothing.
bool HandDrivenClient::read_some(std::string& out, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watched{fd_, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return true;
    char buffer[16384];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(got));
    return true;
}

// Stops once the collected reply holds text, at the deadline, or when the server closes. The reply
// is returned in every case, so callers check it for text.
std::string HandDrivenClient::read_until(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string reply;
    while (reply.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           read_some(reply, deadline)) {
    }
    return reply;
}

std::string HandDrivenClient::read_until_closed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string reply;
    while (std::chrono::steady_clock::now() < deadline && read_some(reply, deadline)) {
    }
    return reply;
}

// The do loop reads at least once, even with a zero timeout. Bytes that arrive are dropped; only a
// close counts.
bool HandDrivenClient::closed_by_server(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string dropped;
    do {
        if (!read_some(dropped, deadline)) return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// std::exchange sets fd_ to -1 first, so a second close, including the destructor's, does nothing.
void HandDrivenClient::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

FakeExtension::FakeExtension(std::uint16_t port, std::string pairing_code)
    : port_(port), pairing_code_(std::move(pairing_code)) {}

FakeExtension::~FakeExtension() { stop(); }

httplib::Client FakeExtension::client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_default_headers({{"Authorization", "Bearer " + pairing_code_}});
    client.set_connection_timeout(5s);
    client.set_read_timeout(30s);
    return client;
}

// Sends /hello without the Authorization header that client() adds to every other call.
httplib::Result FakeExtension::greet() {
    httplib::Client anonymous("127.0.0.1", port_);
    return anonymous.Get("/hello");
}

httplib::Result FakeExtension::status() { return client().Get("/status"); }

// Gives nothing when the request fails, when the status is not 200, or when the body is not JSON.
std::optional<Json> FakeExtension::poll() {
    auto answer = client().Get("/job");
    if (!answer || answer->status != 200) return std::nullopt;
    auto job = read_json(answer->body);
    if (!job) return std::nullopt;
    return *job;
}

httplib::Result FakeExtension::post_result(const std::string& body) {
    return client().Post("/result", body, "application/json");
}

httplib::Result FakeExtension::send_link(const std::string& url, std::string_view mode) {
    return client().Post("/link", dump_compact(Json{{"url", url}, {"mode", std::string(mode)}}), "application/json");
}

// Starts the single thread kept in thread_. jobs_taken_ counts every job taken, and an empty
// string from answer posts nothing, which leaves that job unanswered.
void FakeExtension::answer_jobs(std::function<std::string(const Json& job)> answer) {
    thread_ = std::thread([this, answer = std::move(answer)] {
        while (!stopping_) {
            auto job = poll();
            if (!job) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            ++jobs_taken_;
            const std::string body = answer(*job);
            if (!body.empty()) (void)post_result(body);
        }
    });
}

// The thread checks stopping_ only between polls, so stop waits for the request and answer already
// under way.
void FakeExtension::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

// The transcript JSON is spliced in as it stands, unparsed. The job id goes through dump_compact,
// so a numeric id stays a number.
std::string transcript_result(const Json& job, const std::string& transcript_json) {
    return R"({"job_id":)" + dump_compact(job.at("job_id")) + R"(,"ok":true,"transcript":)" + transcript_json + "}";
}

// Builds the failure reply through Json, so the error text is escaped.
std::string error_result(const Json& job, const std::string& error) {
    return dump_compact(Json{{"job_id", job.at("job_id")}, {"ok", false}, {"error", error}});
}

}  // namespace tallowen::testing
