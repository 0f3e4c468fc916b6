#include "captions/bridge_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <thread>

#include <httplib.h>

#include "captions/bridge_routes.h"

namespace tallowen {
namespace {

using Clock = std::chrono::steady_clock;

// Linux keeps thread names to 15 bytes.
constexpr const char* SERVER_THREAD_NAME = "tallowen-bridge";
constexpr const char* WORKER_THREAD_NAME = "bridge-request";

// The request line and headers together.
constexpr std::size_t HEAD_BYTES_LIMIT = 64 * 1024;
// A body as sent: room for chunk framing and compression overhead around the
// decoded limit, not for a flood.
constexpr std::size_t RAW_BODY_BYTES_LIMIT = 2 * MAX_BRIDGE_BODY_BYTES + 64 * 1024;
// What a lingering close reads and drops at most.
constexpr std::size_t LINGER_BYTES_LIMIT = 16 * 1024 * 1024;
// Connections the system queues before the server takes them. The library
// asks for 5, and a burst of polls beyond that would wait a second for the
// client to try again.
constexpr int LISTEN_BACKLOG = 128;

// Every route is handled here, whatever the path.
const std::string ANY_PATH = R"([\s\S]*)";

int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits for `events` on the socket until the deadline; false on time-out or error.
bool wait_for(int sock, short events, Clock::time_point deadline) {
    while (true) {
        pollfd fd{sock, events, 0};
        const int ready = ::poll(&fd, 1, milliseconds_until(deadline));
        if (ready > 0) return true;
        if (ready == 0 && Clock::now() >= deadline) return false;
        if (ready < 0 && errno != EINTR) return false;
    }
}

void address_of(int sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length)
                         : ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    if (got != 0 || address.ss_family != AF_INET) return;
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) ip = text;
    port = ntohs(in.sin_port);
}

// One connection as the library reads and writes it: reads end at the
// request's deadline and within its byte limits (first the head, then the
// body), writes wait at most the write time-out.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int sock, const BridgeServerOptions& options)
        : sock_(sock),
          read_deadline_(Clock::now() + options.request_read_limit),
          write_timeout_(options.write_timeout),
          limit_(HEAD_BYTES_LIMIT) {}

    // The head has been read: the body's limit starts here.
    void head_read() { limit_ = consumed_ + RAW_BODY_BYTES_LIMIT; }

    bool is_readable() const override {
        return begin_ < end_ || wait_for(sock_, POLLIN, read_deadline_);
    }

    bool is_writable() const override { return wait_for(sock_, POLLOUT, Clock::now() + write_timeout_); }

    ssize_t read(char* ptr, size_t size) override {
        if (consumed_ >= limit_) return -1;
        if (begin_ == end_) {
            if (!wait_for(sock_, POLLIN, read_deadline_)) return -1;
            ssize_t got;
            do got = ::recv(sock_, buffer_, sizeof buffer_, 0);
            while (got < 0 && errno == EINTR);
            if (got <= 0) return got;
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const std::size_t n = std::min({size, end_ - begin_, limit_ - consumed_});
        std::memcpy(ptr, buffer_ + begin_, n);
        begin_ += n;
        consumed_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t sent;
        do sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    int sock_;
    Clock::time_point read_deadline_;
    std::chrono::milliseconds write_timeout_;
    std::size_t consumed_ = 0;
    std::size_t limit_;
    char buffer_[4096];
    std::size_t begin_ = 0, end_ = 0;
};

// Half-closes, then reads and drops what the client still sends for a short
// while: closing with unread bytes would reset the connection, and the
// client could lose the reply.
void linger_and_close(int sock, std::chrono::milliseconds linger) {
    ::shutdown(sock, SHUT_WR);
    const auto deadline = Clock::now() + linger;
    char scratch[16 * 1024];
    for (std::size_t dropped = 0; dropped < LINGER_BYTES_LIMIT && wait_for(sock, POLLIN, deadline);) {
        const ssize_t got = ::recv(sock, scratch, sizeof scratch, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        dropped += static_cast<std::size_t>(got);
    }
    ::close(sock);
}

std::string read_failure(int status) {
    if (status == 415) return "the body's content encoding is not supported";
    return "the body broke off or could not be decoded";
}

// The request as the routes take it. The body is read only if a route asks:
// at most MAX_BRIDGE_BODY_BYTES after decoding, the rest left unread.
BridgeRequest bridge_request(const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader* reader) {
    BridgeRequest request{req.method, req.target, {}, {}};
    request.headers.reserve(req.headers.size());
    for (const auto& [name, value] : req.headers) request.headers.push_back({name, value});
    if (!reader) return request;
    request.read_body = [&req, &res, reader]() -> std::expected<std::string, std::string> {
        if (req.is_multipart_form_data()) return std::unexpected(std::string("multipart bodies are not taken"));
        std::string body;
        bool cut = false;
        const bool whole = (*reader)([&](const char* data, size_t length) {
            const std::size_t room = MAX_BRIDGE_BODY_BYTES - body.size();
            if (length > room) {
                body.append(data, room);
                cut = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (cut || whole) return body;
        return std::unexpected(read_failure(res.status));
    };
    return request;
}

void send_reply(const BridgeReply& reply, httplib::Response& res) {
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
}

// The library's server with connections handled the bridge's way: one
// request per connection, read within the stream's limits, then a lingering
// close.
class LoopbackServer final : public httplib::Server {
public:
    explicit LoopbackServer(const BridgeServerOptions& options) : options_(options) {}

    // Once bound: a longer queue of waiting connections.
    void widen_backlog() { ::listen(svr_sock_, LISTEN_BACKLOG); }
    // Gives the port back when the server will never run.
    void close_unused() {
        if (const socket_t sock = svr_sock_.exchange(INVALID_SOCKET); sock != INVALID_SOCKET) ::close(sock);
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        thread_local bool named = (pthread_setname_np(pthread_self(), WORKER_THREAD_NAME), true);
        (void)named;
        const int on = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ConnectionStream stream(sock, options_);
        bool closed = false;
        const bool served = process_request(stream, true, closed, [&stream](httplib::Request&) { stream.head_read(); });
        linger_and_close(sock, options_.linger);
        return served;
    }

    BridgeServerOptions options_;
};

// Only SO_REUSEADDR, so that a restart can bind again while old connections
// linger in TIME_WAIT; never SO_REUSEPORT, which would let another socket
// bind the same port beside this one. On Linux a listening socket's port is
// then its own.
void exclusive_socket_options(socket_t sock) {
    const int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

}  // namespace

std::optional<BridgePorts> parse_bridge_ports(std::string_view text) {
    auto port = [](std::string_view digits) -> std::optional<std::uint16_t> {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535)
            return std::nullopt;
        return static_cast<std::uint16_t>(value);
    };
    const auto dash = text.find('-');
    const auto first = port(text.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : port(text.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    return BridgePorts{*first, *last};
}

struct BridgeServer::Running {
    explicit Running(const BridgeServerOptions& server_options) : options(server_options), server(server_options) {}

    BridgeServerOptions options;
    LoopbackServer server;
    std::shared_ptr<Bridge> bridge;
    std::uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> loop_ended = false;

    void route(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        send_reply(route_bridge_request(*bridge, bridge_request(req, res, reader)), res);
    }
};

std::unique_ptr<BridgeServer> BridgeServer::start(const BridgeServerOptions& options) {
    auto running = std::make_unique<Running>(options);
    LoopbackServer& server = running->server;
    server.set_socket_options(exclusive_socket_options);
    const std::size_t workers = options.workers;
    server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };

    Running* self = running.get();
    // Requests without a body are routed before the library looks for
    // handlers; those that may carry one get a reader, so the body is read
    // only when a route asks for it.
    server.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE")
            return httplib::Server::HandlerResponse::Unhandled;
        self->route(req, res, nullptr);
        return httplib::Server::HandlerResponse::Handled;
    });
    auto with_body = [self](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        self->route(req, res, &reader);
    };
    server.Post(ANY_PATH, with_body);
    server.Put(ANY_PATH, with_body);
    server.Patch(ANY_PATH, with_body);
    server.Delete(ANY_PATH, with_body);
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        send_reply({500, error_json("the request could not be handled")}, res);
    });

    for (std::uint32_t port = options.ports.first; port <= options.ports.last && running->port == 0; ++port)
        if (server.bind_to_port("127.0.0.1", static_cast<int>(port))) running->port = static_cast<std::uint16_t>(port);
    if (running->port == 0) return nullptr;
    server.widen_backlog();

    running->bridge = std::make_shared<Bridge>(running->port, options.timings);
    try {
        running->thread = std::thread([self] {
            pthread_setname_np(pthread_self(), SERVER_THREAD_NAME);
            try {
                self->server.listen_after_bind();
            } catch (...) {
                // The workers could not be started: the bridge is then only not listening.
            }
            self->loop_ended = true;
            self->bridge->server_stopped();
        });
    } catch (const std::system_error&) {
        server.close_unused();
        return nullptr;
    }
    return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(running)));
}

BridgeServer::BridgeServer(std::unique_ptr<Running> running) : running_(std::move(running)) {}

BridgeServer::~BridgeServer() { stop(); }

const std::shared_ptr<Bridge>& BridgeServer::bridge() const { return running_->bridge; }

std::uint16_t BridgeServer::port() const { return running_->port; }

void BridgeServer::stop() {
    if (!running_->thread.joinable()) return;
    // Held polls end first, so the workers are free to finish.
    running_->bridge->server_stopped();
    // The library ignores a stop that comes before its loop has begun.
    while (!running_->server.is_running() && !running_->loop_ended) std::this_thread::yield();
    running_->server.stop();
    running_->thread.join();
}

}  // namespace tallowen
