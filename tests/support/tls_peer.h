#pragma once
// Loopback peers for tests: real servers on 127.0.0.1 speaking real TLS with
// a throw-away CA, so network code is tested with the program's own URLs
// (https://www.youtube.com/...) that the client's CONNECT_TO mapping sends
// here. Nothing leaves the machine.
//
//   TlsPeer peer;
//   peer.server().Get("/watch", [](const httplib::Request&, httplib::Response& res) {...});
//   peer.start();
//   HttpClient client(peer.client_options());

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/http.h"

namespace tallowen::testing {

// Host names the test server certificate covers unless a peer asks for more.
[[nodiscard]] const std::vector<std::string>& default_peer_names();

// The Host header a request came with, its port left out; empty when none.
[[nodiscard]] std::string host_of(const httplib::Request& request);

// The PEM file of the test CA: made once per process, removed at exit.
[[nodiscard]] const std::string& test_ca_file();

// Lets a handler hold its answer back until the peer shuts down, so a test
// about stalls never waits for a sleeping handler.
class StopSignal {
public:
    void raise();
    // True once raised; false when `limit` passed first.
    bool wait_for(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool raised_ = false;
};

// An httplib server on 127.0.0.1 and an ephemeral port, on a thread of its
// own. Register handlers on server(), then start(); the destructor wakes
// every handler waiting in wait_for_stop() and stops the server.
class LoopbackPeer {
public:
    virtual ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    // Only before start().
    [[nodiscard]] httplib::Server& server() { return *server_; }
    void start();

    [[nodiscard]] int port() const { return port_; }
    // "host:<url port>:127.0.0.1:<port>"; the URL port is 443 for TLS peers
    // and 11434 (the Ollama port) for plain ones unless given.
    [[nodiscard]] std::string connect_to(std::string_view host) const;
    [[nodiscard]] std::string connect_to(std::string_view host, int url_port) const;
    // Maps the hosts (by default every name this peer answers for) here and,
    // for TLS peers, trusts the test CA.
    [[nodiscard]] HttpClientOptions client_options() const;
    [[nodiscard]] HttpClientOptions client_options(const std::vector<std::string>& hosts) const;

    // For handlers: true as soon as the peer is shutting down, false after `limit`.
    bool wait_for_stop(std::chrono::milliseconds limit) const { return stop_.wait_for(limit); }

protected:
    // `port` 0 lets the system pick one.
    LoopbackPeer(std::unique_ptr<httplib::Server> server, int url_port, std::vector<std::string> names, bool tls,
                 int port = 0);

private:
    std::unique_ptr<httplib::Server> server_;
    int url_port_;
    std::vector<std::string> names_;
    bool tls_;
    int port_ = 0;
    StopSignal stop_;
    std::thread thread_;
};

// An HTTPS peer whose certificate covers default_peer_names() and `extra_names`.
class TlsPeer : public LoopbackPeer {
public:
    explicit TlsPeer(const std::vector<std::string>& extra_names = {});
};

// A plain-HTTP peer standing in for the local Ollama server
// (http://localhost:11434 and http://127.0.0.1:11434 are mapped here). A
// given port lets a test stop the server and start it again where the
// client's mapping still points.
class PlainPeer : public LoopbackPeer {
public:
    explicit PlainPeer(int port = 0);
};

// One accepted connection of a RawPeer; closed abruptly (no TLS close_notify)
// when the script returns.
class RawConnection {
public:
    RawConnection(int fd, SSL_CTX* tls, const StopSignal& stop);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // TLS peers only: completes the handshake; false when it failed.
    bool start_tls();
    // Reads the request head and, when it has a Content-Length, the body
    // (less on a hang-up or after five seconds).
    std::string read_request();
    bool write(std::string_view bytes);
    bool wait_for_stop(std::chrono::milliseconds limit) const { return stop_.wait_for(limit); }

private:
    long read_some(char* buffer, int size);

    int fd_;
    SSL_CTX* tls_;
    SSL* ssl_ = nullptr;
    const StopSignal& stop_;
};

// A listener that scripts each connection byte by byte, for what a proper
// server never does: hanging up in the handshake, before the answer, or in
// the middle of a body. Connections are served one after the other.
class RawPeer {
public:
    enum class Transport { plain, tls };
    using Script = std::function<void(RawConnection&)>;

    RawPeer(Transport transport, Script script);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // As LoopbackPeer: URL port 443 for TLS, 11434 for plain.
    [[nodiscard]] std::string connect_to(std::string_view host) const;
    [[nodiscard]] HttpClientOptions client_options(const std::vector<std::string>& hosts) const;
    [[nodiscard]] int connections() const { return connections_.load(); }

private:
    void run();

    Transport transport_;
    Script script_;
    int listen_fd_ = -1;
    int port_ = 0;
    SSL_CTX* tls_ = nullptr;
    std::atomic<int> connections_{0};
    StopSignal stop_;
    std::thread thread_;
};

// A loopback port that is bound but never listened on: connecting is refused.
class UnusedPort {
public:
    UnusedPort();
    ~UnusedPort();
    UnusedPort(const UnusedPort&) = delete;
    UnusedPort& operator=(const UnusedPort&) = delete;

    [[nodiscard]] int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A client whose requests for the program's own hosts all go to `refusing`:
// a fetch that can never leave the machine.
[[nodiscard]] HttpClientOptions refused_client_options(const UnusedPort& refusing);

}  // namespace tallowen::testing
