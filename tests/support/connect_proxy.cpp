/*
 * Runs the proxy on two kinds of thread. The acceptor gives each connection its own tunnel thread,
 * which reads a CONNECT head, records the target, maps the host to a loopback port and copies
 * bytes both ways. Every wait also watches the read end of a stop pipe. The destructor writes one
 * byte that is never read, so the pipe stays readable and wakes every thread; it then joins the
 * acceptor before the tunnels the acceptor started.
 */
#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <string_view>

namespace tallowen::testing {
namespace {

// The largest head accepted. The size is checked before each read, so a head can pass this by up
// to one 512-byte read before serve gives up.
constexpr std::size_t MAX_HEAD = 8192;

// Sends until everything is written or the peer fails, and reports no error. MSG_NOSIGNAL keeps a
// closed peer from raising SIGPIPE.
void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Answers -1 instead of throwing, so serve can turn a failed connection into a 403.
int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies bytes both ways until either side closes or the proxy stops.
void pipe_both_ways(int a, int b, int stop) {
    std::array<char, 16384> buffer{};
    std::array<pollfd, 3> fds{{{a, POLLIN, 0}, {b, POLLIN, 0}, {stop, POLLIN, 0}}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) return;
        // The stop pipe is checked first, so a stop ends the tunnel even when data is waiting.
        if (fds[2].revents != 0) return;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t got = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
            // Either side closing or failing ends both directions. serve then closes the upstream
            // socket, and the tunnel thread closes the client.
            if (got <= 0) return;
            send_all(fds[1 - i].fd, {buffer.data(), static_cast<std::size_t>(got)});
        }
    }
}

}  // namespace

ConnectProxy::ConnectProxy(std::map<std::string, int> ports_by_host) : ports_by_host_(std::move(ports_by_host)) {
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("proxy: pipe");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Binding with port 0 lets the kernel choose a free port; getsockname reads the chosen port
    // back into port_.
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("proxy: listen");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
    (void)!::write(stop_pipe_[1], "x", 1);
    acceptor_.join();
    for (std::thread& tunnel : tunnels_) tunnel.join();
    for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]}) ::close(fd);
}

std::vector<std::string> ConnectProxy::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

void ConnectProxy::accept_loop() {
    std::array<pollfd, 2> fds{{{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}}};
    // Ends when poll fails or the stop pipe becomes readable. A failed accept is skipped.
    while (::poll(fds.data(), fds.size(), -1) >= 0 && fds[1].revents == 0) {
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // The destructor joins tunnels_ only after the acceptor has ended, so no thread is added
        // while it joins them.
        std::lock_guard lock(mutex_);
        tunnels_.emplace_back([this, client] {
            serve(client);
            ::close(client);
        });
    }
}

void ConnectProxy::serve(int client) {
    // The request head: "CONNECT host:port HTTP/1.1" and its headers.
    std::string head;
    std::array<pollfd, 2> fds{{{client, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}}};
    while (head.find("\r\n\r\n") == std::string::npos) {
        // Gives up without a reply on a head over MAX_HEAD, on ten seconds without data, on a
        // stop, or on a closed connection.
        if (head.size() > MAX_HEAD || ::poll(fds.data(), fds.size(), 10000) <= 0 || fds[1].revents != 0) return;
        char c[512];
        const ssize_t got = ::recv(client, c, sizeof c, 0);
        if (got <= 0) return;
        head.append(c, static_cast<std::size_t>(got));
    }
    const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
    if (!line.starts_with("CONNECT ")) {
        send_all(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    const std::string_view target = line.substr(8, line.find(' ', 8) - 8);
    {
        std::lock_guard lock(mutex_);
        // Recorded before the host is checked, so refused hosts also appear in asked().
        asked_.emplace_back(target);
    }
    const std::string host(target.substr(0, target.rfind(':')));
    const auto found = ports_by_host_.find(host);
    const int upstream = found == ports_by_host_.end() ? -1 : connect_loopback(found->second);
    if (upstream < 0) {
        send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    // Bytes the client sent after the head (none from curl, which waits).
    if (const auto end = head.find("\r\n\r\n") + 4; end < head.size()) send_all(upstream, head.substr(end));
    pipe_both_ways(client, upstream, stop_pipe_[0]);
    ::close(upstream);
}

}  // namespace tallowen::testing
