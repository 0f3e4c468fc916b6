#include "captions/bridge_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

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
// Connections closing after their reply at once; one more closes the oldest
// of them without waiting, so a flood cannot use up the descriptors.
constexpr std::size_t MAX_LINGERING = 256;
// Connections the system queues before the server takes them. The library
// asks for 5, and a burst of polls beyond that would wait a second for the
// client to try again.
constexpr int LISTEN_BACKLOG = 128;
// When the system has no descriptor for another connection, accepting waits
// this long before it is tried again.
constexpr auto ACCEPT_PAUSE = std::chrono::milliseconds(100);
constexpr std::size_t READ_CHUNK = 16 * 1024;

// The methods the library parses. It answers any other with a bare 400.
constexpr std::string_view LIBRARY_METHODS[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};

// Every route is handled here, whatever the path.
const std::string ANY_PATH = R"([\s\S]*)";

// The connection this worker thread is serving, whose client a long poll
// watches.
thread_local int served_socket = -1;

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

constexpr short HUNG_UP = POLLRDHUP | POLLHUP | POLLERR;

// The client has closed its side, or the connection broke.
bool client_hung_up(int sock) {
    pollfd fd{sock, POLLRDHUP, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & HUNG_UP);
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

// A connection from its accept until a worker takes its request.
struct Connection {
    int sock = -1;
    Clock::time_point accepted;
    Clock::time_point last_byte;  // the accept until a byte comes
    std::string bytes;  // what has arrived: the head, and perhaps the start of the body
    std::size_t line_start = 0;  // where the head's next line begins
    bool request_line_read = false;
    std::string method;  // a method unknown to the library, which is shown GET; else empty
};

// Whether the head has arrived whole, read as the library reads it: a line
// ends at a line feed, and the first line after the request line that is a
// bare CR LF closes the head.
bool head_complete(Connection& connection) {
    const std::string& bytes = connection.bytes;
    while (true) {
        const std::size_t feed = bytes.find('\n', connection.line_start);
        if (feed == std::string::npos) return false;
        const bool blank =
            connection.request_line_read && feed == connection.line_start + 1 && bytes[connection.line_start] == '\r';
        connection.request_line_read = true;
        connection.line_start = feed + 1;
        if (blank) return true;
    }
}

// The library parses only the methods it knows; the routes answer every
// method. So the library is shown any other one as GET, which it hands to
// the routes without reading a body, and the routes get its own name back.
void show_method_to_library(Connection& connection) {
    const std::size_t space = connection.bytes.find(' ');
    if (space == 0 || space == std::string::npos || space > connection.bytes.find('\n')) return;
    const std::string_view method(connection.bytes.data(), space);
    if (std::ranges::find(LIBRARY_METHODS, method) != std::end(LIBRARY_METHODS)) return;
    connection.method = std::string(method);
    connection.bytes.replace(0, space, "GET");
}

// One connection as the library reads and writes it: first the bytes that
// arrived with the head, then the socket. Reads end at the request's
// deadline, counted from the accept, and within its byte limits (first the
// head, then the body); writes wait at most the write time-out.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(Connection& connection, const BridgeServerOptions& options)
        : sock_(connection.sock),
          buffer_(std::move(connection.bytes)),
          read_deadline_(connection.accepted + options.request_read_limit),
          write_timeout_(options.write_timeout),
          limit_(HEAD_BYTES_LIMIT) {}

    // The head has been read: the body's limit starts here.
    void head_read() { limit_ = consumed_ + RAW_BODY_BYTES_LIMIT; }

    bool is_readable() const override {
        return begin_ < buffer_.size() || wait_for(sock_, POLLIN, read_deadline_);
    }

    bool is_writable() const override { return wait_for(sock_, POLLOUT, Clock::now() + write_timeout_); }

    ssize_t read(char* ptr, size_t size) override {
        if (consumed_ >= limit_) return -1;
        if (begin_ == buffer_.size()) {
            begin_ = 0;
            buffer_.clear();
            if (!wait_for(sock_, POLLIN, read_deadline_)) return -1;
            buffer_.resize(READ_CHUNK);
            ssize_t got;
            do got = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
            while (got < 0 && errno == EINTR);
            buffer_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            if (got <= 0) return got;
        }
        const std::size_t n = std::min({size, buffer_.size() - begin_, limit_ - consumed_});
        std::memcpy(ptr, buffer_.data() + begin_, n);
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
    std::string buffer_;
    std::size_t begin_ = 0;
    Clock::time_point read_deadline_;
    std::chrono::milliseconds write_timeout_;
    std::size_t consumed_ = 0;
    std::size_t limit_;
};

std::string read_failure(int status) {
    if (status == 415) return "the body's content encoding is not supported";
    return "the body broke off or could not be decoded";
}

// The request as the routes take it. The body is read only if a route asks:
// at most MAX_BRIDGE_BODY_BYTES after decoding, the rest left unread.
BridgeRequest bridge_request(const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader* reader) {
    BridgeRequest request{req.method, req.target, {}, {}, {}};
    request.headers.reserve(req.headers.size());
    for (const auto& [name, value] : req.headers) request.headers.push_back({name, value});
    if (const int sock = served_socket; sock >= 0) request.client_gone = [sock] { return client_hung_up(sock); };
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

// The library's request handling, fed one whole head at a time.
class LoopbackServer final : public httplib::Server {
public:
    // Reads the rest of the request, routes it and sends the reply.
    void serve(Connection& connection, const BridgeServerOptions& options) {
        const int on = 1;
        ::setsockopt(connection.sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        served_socket = connection.sock;
        ConnectionStream stream(connection, options);
        bool closed = false;
        (void)process_request(stream, true, closed, [&](httplib::Request& req) {
            stream.head_read();
            if (!connection.method.empty()) req.method = connection.method;
        });
        served_socket = -1;
    }
};

// Only SO_REUSEADDR, so that a restart can bind again while old connections
// linger in TIME_WAIT; never SO_REUSEPORT, which would let another socket
// bind the same port beside this one. On Linux a listening socket's port is
// then its own. Non-blocking, so that accepting stops when none is waiting.
int listen_on(std::uint16_t port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock < 0) return -1;
    const int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(sock, LISTEN_BACKLOG) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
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
    explicit Running(const BridgeServerOptions& server_options) : options(server_options) {}
    ~Running() { shut_down(); }

    BridgeServerOptions options;
    LoopbackServer server;
    std::shared_ptr<Bridge> bridge;
    std::uint16_t port = 0;
    int listener = -1;
    int wake = -1;  // an event counter that interrupts the server thread's wait
    std::thread thread;
    std::vector<std::thread> workers;

    // A connection whose reply was sent, read and dropped until it closes.
    struct Closing {
        int sock;
        Clock::time_point until;
        std::size_t dropped = 0;
    };
    // The server thread's own; it changes `arriving` under the lock only.
    std::list<Connection> arriving;  // heads not yet whole, in the order accepted
    std::deque<Closing> lingering;  // oldest first
    std::set<int> hung_up;  // sockets being served whose client has gone, already told
    Clock::time_point accept_again;

    // Shared by the server thread and the workers.
    mutable std::mutex lock;
    std::condition_variable ready_changed;
    std::deque<Connection> ready;  // whole heads waiting for a worker, oldest first
    std::size_t arriving_count = 0;
    std::vector<int> in_service;  // taken by a worker
    std::vector<int> served;  // replied to, for the server thread to close
    bool stopping = false;

    void poke() const {
        const std::uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    }

    std::chrono::milliseconds head_limit() const { return std::min(options.head_read_limit, options.request_read_limit); }

    void route(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        send_reply(route_bridge_request(*bridge, bridge_request(req, res, reader)), res);
    }

    // The count is told before the socket closes, so that whoever sees the
    // close sees the count without it.
    void drop(std::list<Connection>::iterator connection) {
        const int sock = connection->sock;
        {
            std::lock_guard guard(lock);
            arriving.erase(connection);
            arriving_count = arriving.size();
        }
        ::close(sock);
    }

    // Whole heads wait for a worker up to the bound; past it, new
    // connections are left in the system's queue until a worker takes one,
    // so a burst of requests is answered in turn and none is dropped.
    bool room_for_whole_heads() const {
        std::lock_guard guard(lock);
        return ready.size() < options.waiting_connections;
    }

    // A new connection waits for its head, unless the head came with it.
    // Past the bound, the head still arriving that has been idle longest goes.
    void admit(int sock, Clock::time_point now) {
        {
            std::lock_guard guard(lock);
            arriving.push_back({.sock = sock, .accepted = now, .last_byte = now, .bytes = {}, .method = {}});
            arriving_count = arriving.size();
        }
        read_head(std::prev(arriving.end()), now);
        if (arriving.size() > options.waiting_connections)
            drop(std::ranges::min_element(arriving, {}, &Connection::last_byte));
    }

    void accept_waiting(Clock::time_point now) {
        while (room_for_whole_heads()) {
            const int sock = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (sock < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Out of descriptors or memory: try again shortly.
                if (errno != EAGAIN && errno != EWOULDBLOCK) accept_again = now + ACCEPT_PAUSE;
                return;
            }
            admit(sock, now);
        }
    }

    // Reads what arrived; a whole head goes to the workers.
    void read_head(std::list<Connection>::iterator connection, Clock::time_point now) {
        char chunk[READ_CHUNK];
        const ssize_t got = ::recv(connection->sock, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (got <= 0) return drop(connection);
        connection->bytes.append(chunk, static_cast<std::size_t>(got));
        connection->last_byte = now;
        if (!head_complete(*connection)) {
            if (connection->bytes.size() > HEAD_BYTES_LIMIT) drop(connection);
            return;
        }
        if (connection->line_start > HEAD_BYTES_LIMIT) return drop(connection);
        show_method_to_library(*connection);
        {
            std::lock_guard guard(lock);
            ready.push_back(std::move(*connection));
            arriving.erase(connection);
            arriving_count = arriving.size();
        }
        ready_changed.notify_one();
    }

    void linger(int sock, Clock::time_point now) {
        if (lingering.size() == MAX_LINGERING) {
            ::close(lingering.front().sock);
            lingering.pop_front();
        }
        lingering.push_back({sock, now + options.linger});
    }

    // False once the lingering connection is done with.
    bool drain(Closing& closing) {
        char scratch[READ_CHUNK];
        const ssize_t got = ::recv(closing.sock, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        if (got <= 0) return false;
        closing.dropped += static_cast<std::size_t>(got);
        return closing.dropped < LINGER_BYTES_LIMIT;
    }

    // Heads not whole by their limit, and connections lingering long enough.
    void close_overdue(Clock::time_point now) {
        for (auto c = arriving.begin(); c != arriving.end();) {
            const auto next = std::next(c);
            if (now >= c->accepted + head_limit()) drop(c);
            c = next;
        }
        while (!lingering.empty() && now >= lingering.front().until) {
            ::close(lingering.front().sock);
            lingering.pop_front();
        }
    }

    // The server thread: accepts, reads heads, watches the connections being
    // served for their client hanging up, and closes those replied to.
    void run() {
        pthread_setname_np(pthread_self(), SERVER_THREAD_NAME);
        std::vector<pollfd> watched;
        std::vector<int> serving;
        while (true) {
            {
                std::lock_guard guard(lock);
                if (stopping) break;
                const auto now = Clock::now();
                for (int sock : served) {
                    hung_up.erase(sock);
                    linger(sock, now);
                }
                served.clear();
                serving = in_service;
            }
            const auto now = Clock::now();
            close_overdue(now);

            Clock::time_point wake_at = now + std::chrono::hours(1);
            watched.clear();
            watched.push_back({wake, POLLIN, 0});
            watched.push_back({now >= accept_again && room_for_whole_heads() ? listener : -1, POLLIN, 0});
            if (now < accept_again) wake_at = accept_again;
            for (const Connection& c : arriving) {
                watched.push_back({c.sock, POLLIN, 0});
                wake_at = std::min(wake_at, c.accepted + head_limit());
            }
            for (const Closing& c : lingering) {
                watched.push_back({c.sock, POLLIN, 0});
                wake_at = std::min(wake_at, c.until);
            }
            for (int sock : serving)
                if (!hung_up.contains(sock)) watched.push_back({sock, POLLRDHUP, 0});
            if (::poll(watched.data(), watched.size(), milliseconds_until(wake_at)) < 0 && errno != EINTR) break;

            const auto woke = Clock::now();
            if (watched[0].revents & POLLIN) {
                std::uint64_t count;
                (void)!::read(wake, &count, sizeof count);
            }
            std::size_t at = 2;
            for (auto c = arriving.begin(); c != arriving.end(); ++at) {
                const auto next = std::next(c);
                if (watched[at].revents) read_head(c, woke);
                c = next;
            }
            std::erase_if(lingering, [&](Closing& c) {
                const bool done = watched[at++].revents && !drain(c);
                if (done) ::close(c.sock);
                return done;
            });
            bool someone_left = false;
            for (; at < watched.size(); ++at)
                if (watched[at].revents & HUNG_UP) {
                    hung_up.insert(watched[at].fd);
                    someone_left = true;
                }
            if (someone_left) bridge->wake_held_polls();
            // After the reads, so a connection that just sent a byte is not
            // taken for the one idle longest.
            if (watched[1].revents & POLLIN) accept_waiting(woke);
        }
        for (const Connection& c : arriving) ::close(c.sock);
        for (const Closing& c : lingering) ::close(c.sock);
        arriving.clear();
        lingering.clear();
        bridge->server_stopped();
    }

    // A worker: serves the whole heads in the order they came.
    void work() {
        pthread_setname_np(pthread_self(), WORKER_THREAD_NAME);
        std::unique_lock guard(lock);
        while (true) {
            ready_changed.wait(guard, [this] { return stopping || !ready.empty(); });
            if (stopping) return;
            Connection connection = std::move(ready.front());
            ready.pop_front();
            in_service.push_back(connection.sock);
            guard.unlock();
            poke();
            server.serve(connection, options);
            ::shutdown(connection.sock, SHUT_WR);
            guard.lock();
            std::erase(in_service, connection.sock);
            served.push_back(connection.sock);
            poke();
        }
    }

    // Ends held polls first, so that the workers are free to finish.
    void shut_down() {
        if (bridge) bridge->server_stopped();
        {
            std::lock_guard guard(lock);
            stopping = true;
        }
        ready_changed.notify_all();
        if (wake >= 0) poke();
        if (thread.joinable()) thread.join();
        for (std::thread& worker : workers) worker.join();
        workers.clear();
        for (const Connection& c : ready) ::close(c.sock);
        for (int sock : served) ::close(sock);
        ready.clear();
        served.clear();
        for (int* fd : {&listener, &wake})
            if (*fd >= 0) ::close(std::exchange(*fd, -1));
    }
};

std::unique_ptr<BridgeServer> BridgeServer::start(const BridgeServerOptions& options) {
    auto running = std::make_unique<Running>(options);
    LoopbackServer& server = running->server;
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
    // A client that waits to be invited to send its body is refused first
    // when its head alone refuses it.
    server.set_expect_100_continue_handler([self](const httplib::Request& req, httplib::Response& res) {
        const auto refused = refusal_on_head(*self->bridge, bridge_request(req, res, nullptr));
        if (!refused) return 100;
        send_reply(*refused, res);
        return refused->status;
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        send_reply({500, error_json("the request could not be handled")}, res);
    });

    for (std::uint32_t port = options.ports.first; port <= options.ports.last && running->port == 0; ++port)
        if ((running->listener = listen_on(static_cast<std::uint16_t>(port))) >= 0)
            running->port = static_cast<std::uint16_t>(port);
    if (running->port == 0) return nullptr;
    running->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (running->wake < 0) return nullptr;

    running->bridge = std::make_shared<Bridge>(running->port, options.timings);
    try {
        for (std::size_t i = 0; i < std::max<std::size_t>(options.workers, 1); ++i)
            running->workers.emplace_back([self] { self->work(); });
        running->thread = std::thread([self] { self->run(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(running)));
}

BridgeServer::BridgeServer(std::unique_ptr<Running> running) : running_(std::move(running)) {}

BridgeServer::~BridgeServer() = default;

const std::shared_ptr<Bridge>& BridgeServer::bridge() const { return running_->bridge; }

std::uint16_t BridgeServer::port() const { return running_->port; }

std::size_t BridgeServer::waiting_connections() const {
    std::lock_guard guard(running_->lock);
    return running_->arriving_count + running_->ready.size();
}

void BridgeServer::stop() { running_->shut_down(); }

}  // namespace tallowen
